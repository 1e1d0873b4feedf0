#include "platform/video.h"

#include <algorithm>
#include <iterator>

#include "platform/terminal.h"

namespace zivo {

namespace {

constexpr std::uint16_t blank_cell = 0x0720;
constexpr std::uint16_t usual_cursor_shape = 0x0607;

std::uint16_t shown_memory[video_memory_cells];
std::uint16_t unseen_memory[video_memory_cells];
bool ready = false;
int mode_rows = 25;
int cursor_row = 0;
int cursor_column = 0;
std::uint16_t cursor_shape = usual_cursor_shape;
bool drawn = false;

void ensure_ready() {
    if (!ready) video_reset();
}

bool on_screen(int row, int column) {
    return row >= 0 && row < mode_rows && column >= 0 && column < video_columns;
}

std::uint16_t &cell(int row, int column) { return shown_memory[row * video_columns + column]; }

void scroll(bool up, int lines, std::uint8_t attribute, int top, int left, int bottom, int right) {
    ensure_ready();
    bottom = std::min(bottom, mode_rows - 1);
    right = std::min(right, video_columns - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    const std::uint16_t fill = static_cast<std::uint16_t>(attribute << 8 | ' ');
    for (int i = 0; i < height; ++i) {
        const int row = up ? top + i : bottom - i;
        const int from = up ? row + lines : row - lines;
        const bool inside = up ? from <= bottom : from >= top;
        for (int column = left; column <= right; ++column)
            cell(row, column) = inside ? cell(from, column) : fill;
    }
    drawn = true;
}

}  // namespace

std::uint16_t *video_memory(std::uint16_t segment) {
    ensure_ready();
    // Direct writes change memory without a call; take them as drawn.
    drawn = true;
    return segment == colour_segment ? shown_memory : unseen_memory;
}

int video_rows() {
    ensure_ready();
    return mode_rows;
}

const std::uint16_t *video_shown_cells() {
    ensure_ready();
    return shown_memory;
}

bool video_drawn() { return drawn; }

void video_reset() {
    std::fill(std::begin(shown_memory), std::end(shown_memory), blank_cell);
    int rows = 25;
    int columns = 80;
    terminal_size(&rows, &columns);
    mode_rows = 25;
    for (int candidate : {50, 44, 28}) {
        if (rows >= candidate) {
            mode_rows = candidate;
            break;
        }
    }
    cursor_row = 0;
    cursor_column = 0;
    cursor_shape = usual_cursor_shape;
    ready = true;
    drawn = false;
}

void bios_get_video_mode(std::uint8_t *mode, std::uint8_t *columns) {
    ensure_ready();
    *mode = 3;
    *columns = video_columns;
}

bool bios_ega_information(std::uint8_t *monochrome) {
    *monochrome = 0;
    return true;
}

bool bios_display_combination() { return true; }

std::uint8_t bios_font_rows() { return static_cast<std::uint8_t>(video_rows() - 1); }

void bios_set_cursor(std::uint8_t row, std::uint8_t column) {
    ensure_ready();
    cursor_row = row;
    cursor_column = column;
}

void bios_get_cursor(std::uint8_t *row, std::uint8_t *column, std::uint16_t *shape) {
    ensure_ready();
    *row = static_cast<std::uint8_t>(cursor_row);
    *column = static_cast<std::uint8_t>(cursor_column);
    *shape = cursor_shape;
}

void bios_set_cursor_shape(std::uint16_t shape) {
    ensure_ready();
    cursor_shape = shape;
}

void bios_scroll_up(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                    std::uint8_t bottom, std::uint8_t right) {
    scroll(true, lines, attribute, top, left, bottom, right);
}

void bios_scroll_down(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                      std::uint8_t bottom, std::uint8_t right) {
    scroll(false, lines, attribute, top, left, bottom, right);
}

void bios_write_char(std::uint8_t character, std::uint8_t attribute, std::uint16_t count) {
    ensure_ready();
    if (!on_screen(cursor_row, cursor_column)) return;
    const int end = std::min(video_columns, cursor_column + static_cast<int>(count));
    for (int column = cursor_column; column < end; ++column)
        cell(cursor_row, column) = static_cast<std::uint16_t>(attribute << 8 | character);
    drawn = true;
}

void bios_read_char(std::uint8_t *character, std::uint8_t *attribute) {
    ensure_ready();
    const std::uint16_t value =
        on_screen(cursor_row, cursor_column) ? cell(cursor_row, cursor_column) : blank_cell;
    *character = static_cast<std::uint8_t>(value & 0xFF);
    *attribute = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace zivo
