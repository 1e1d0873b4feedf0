/*
 * Sets up a headless text screen 80 columns wide and reads it back as 16-bit cells, the character
 * in the low byte and the attribute in the high one. The setup functions write the program's own
 * globals, so a test calls one of them before it draws or reads. The readers by row and column go
 * through cell, while snapshot copies the whole screen for first_difference to compare.
 */
#include "screen_cells.h"

#include <cstdio>

#include "platform/terminal/terminal.h"
#include "zivo.h"

namespace zivo::test {

void use_screen(int rows) {
    terminal_use_headless(rows, 80);
    video_segment = colour_segment;
    bios_columns = 80;
}

void use_list_screen(int rows, std::int16_t normal, std::int16_t highlight, std::int16_t frame) {
    // The reset has to come first, or it would undo the colours and list bounds set below.
    reset_state();
    use_screen(rows);
    settings.normal_attr = normal;
    settings.highlight_attr = highlight;
    settings.frame_attr = frame;
    screen_last_row = static_cast<std::int16_t>(rows - 1);
    // With 25 rows the last row is 24 and the capacity is 2 * (24 - 5) = 38.
    list_capacity = static_cast<std::int16_t>(2 * (screen_last_row - 5));
    end_index = list_capacity;
}

std::uint16_t cell(int row, int column) { return video_shown_cells()[row * video_columns + column]; }

std::uint8_t character_at(int row, int column) { return static_cast<std::uint8_t>(cell(row, column) & 0xFF); }

std::uint8_t attribute_at(int row, int column) { return static_cast<std::uint8_t>(cell(row, column) >> 8); }

std::string row_text(int row, int from, int to) {
    std::string text;
    for (int column = from; column < to; ++column) text += static_cast<char>(character_at(row, column));
    return text;
}

bool all_in(int row, int from, int to, std::uint8_t attribute) {
    for (int column = from; column < to; ++column)
        if (attribute_at(row, column) != attribute) return false;
    return true;
}

std::vector<std::uint16_t> snapshot() {
    return std::vector<std::uint16_t>(video_shown_cells(),
                                      video_shown_cells() + video_rows() * video_columns);
}

std::string first_difference(const std::vector<std::uint16_t> &a, const std::vector<std::uint16_t> &b) {
    // The loop below indexes b by a's size, so unequal sizes must end here.
    if (a.size() != b.size()) return "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "row %zu column %zu: %04x vs %04x", i / video_columns,
                          i % video_columns, a[i], b[i]);
            return text;
        }
    return "";
}

std::uint16_t scribble_cell(int row, int column) {
    // Row 2, column 3 gives attribute 42h and letter 'a' + 17 = 'r', so the cell is 4272h.
    return static_cast<std::uint16_t>(((0x40 + row % 8) << 8) | ('a' + (row * 7 + column) % 26));
}

void scribble() {
    std::uint16_t *cells = video_memory(colour_segment);
    for (int row = 0; row < video_rows(); ++row)
        for (int column = 0; column < video_columns; ++column)
            cells[row * video_columns + column] = scribble_cell(row, column);
}

bool untouched(int row, int from, int to) {
    for (int column = from; column < to; ++column)
        if (cell(row, column) != scribble_cell(row, column)) return false;
    return true;
}

}  // namespace zivo::test
