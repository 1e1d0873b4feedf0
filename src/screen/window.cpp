/*
 * Turns the screen calls of the program, made with signed 16-bit positions, into BIOS video calls,
 * and builds clearing, filling and framed boxes on them. Clearing and filling both go through
 * scroll_window with 0 lines, which the BIOS takes as blanking the whole window. put_chars takes
 * no position, so draw_box sets the cursor before each call.
 */
#include "platform/video.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// Keeps the low eight bits: 0 to 255 pass unchanged, while -1 would become 255.
constexpr std::uint8_t low(std::int16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Bit 5 of the high byte, the cursor's start line, switches the cursor off.
constexpr std::uint16_t invisible_shape = 0x2000;

}  // namespace

void set_cursor(std::int16_t row, std::int16_t column) { bios_set_cursor(low(row), low(column)); }

void get_cursor(std::int16_t *row, std::int16_t *column) {
    std::uint8_t r, c;
    std::uint16_t shape;
    bios_get_cursor(&r, &c, &shape);
    *row = r;
    *column = c;
}

// Takes the last row as an index but the columns as a count, hence the minus 1.
void clear_screen(std::int16_t last_row, std::int16_t columns) {
    scroll_window(0, 0, last_row, static_cast<std::int16_t>(columns - 1), 0, scroll_up, startup_attr);
    set_cursor(0, 0);
}

void scroll_window(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                   std::int16_t lines, std::int16_t direction, std::int16_t attribute) {
    // Any direction other than scroll_down scrolls up.
    if (direction == scroll_down)
        bios_scroll_down(low(lines), low(attribute), low(top), low(left), low(bottom), low(right));
    else
        bios_scroll_up(low(lines), low(attribute), low(top), low(left), low(bottom), low(right));
}

void fill_window(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                 std::int16_t attribute) {
    scroll_window(top, left, bottom, right, 0, scroll_up, attribute);
}

void put_chars(std::uint8_t character, std::int16_t count, std::int16_t attribute) {
    // Without this test a count of -1 would turn into 65535 in the unsigned argument.
    if (count > 0) bios_write_char(character, low(attribute), static_cast<std::uint16_t>(count));
}

void draw_box(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
              std::int16_t fill_attribute, std::int16_t frame_attribute) {
    // The fill covers the border cells too, so the frame has to be drawn after it.
    fill_window(top, left, bottom, right, fill_attribute);
    // The cells between the corners: left 15 and right 65 give 49.
    const std::int16_t inner = static_cast<std::int16_t>(right - left - 1);
    set_cursor(top, static_cast<std::int16_t>(left + 1));
    put_chars(196, inner, frame_attribute);
    set_cursor(bottom, static_cast<std::int16_t>(left + 1));
    put_chars(196, inner, frame_attribute);
    set_cursor(top, left);
    put_chars(218, 1, frame_attribute);
    set_cursor(top, right);
    put_chars(191, 1, frame_attribute);
    set_cursor(bottom, left);
    put_chars(192, 1, frame_attribute);
    set_cursor(bottom, right);
    put_chars(217, 1, frame_attribute);
    // Leaves out the top and bottom rows, where the sides would overwrite the corners.
    for (std::int16_t row = static_cast<std::int16_t>(top + 1); row < bottom; ++row) {
        set_cursor(row, left);
        put_chars(179, 1, frame_attribute);
        set_cursor(row, right);
        put_chars(179, 1, frame_attribute);
    }
}

// Returns the shape found before hiding, for the caller to hand to set_cursor_shape later.
std::uint16_t hide_cursor() {
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    bios_set_cursor_shape(invisible_shape);
    return shape;
}

void set_cursor_shape(std::uint16_t shape) { bios_set_cursor_shape(shape); }

}  // namespace zivo
