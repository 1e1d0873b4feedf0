// The emulated PC video adapter: a VGA in colour text mode 3 with 80 columns
// and the largest of 50, 44, 28 and 25 rows that fits the terminal when it is
// first used (a terminal one row short of a mode fits it), and the video BIOS
// calls on it. Rows and columns count from 0
// at the top left corner; only display page 0 exists.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivo {

constexpr int video_columns = 80;
constexpr int video_max_rows = 50;
constexpr std::size_t video_memory_cells = 16384;  // the 32 KiB window at B800h
constexpr std::uint16_t colour_segment = 0xB800;
constexpr std::uint16_t monochrome_segment = 0xB000;

// Text video memory of a segment as cells of attribute << 8 | character.
// B800h is the memory that the screen shows; any other segment is memory
// that nothing shows. Both hold video_memory_cells cells.
std::uint16_t *video_memory(std::uint16_t segment);

// The number of text rows of the mode (25, 28, 44 or 50).
int video_rows();

// The cells the screen shows, for the terminal to present.
const std::uint16_t *video_shown_cells();

// true once anything has been written to the shown memory since the reset;
// cursor moves and shapes do not count.
bool video_drawn();

// true while the bottom row holds text that a write put there after the top
// row was last written (output that reached the bottom, a message); writing
// the top row again, as a whole new screen does, or blanking the bottom row
// ends it.
bool video_bottom_row_in_use();

// INT 10h 0Fh: the video mode (3) and the columns (80).
void bios_get_video_mode(std::uint8_t *mode, std::uint8_t *columns);

// INT 10h 12h/10h: false when no EGA or better answers; else the monochrome
// flag (0 colour).
bool bios_ega_information(std::uint8_t *monochrome);

// INT 10h 1Ah/00h: true when the display combination call answers (a VGA).
bool bios_display_combination();

// INT 10h 11h/30h: the number of text rows minus one.
std::uint8_t bios_font_rows();

// INT 10h 02h and 03h: the cursor position of page 0 and its shape (start
// scan line << 8 | end scan line; bit 5 of the start line hides it).
void bios_set_cursor(std::uint8_t row, std::uint8_t column);
void bios_get_cursor(std::uint8_t *row, std::uint8_t *column, std::uint16_t *shape);

// INT 10h 01h: sets the cursor shape.
void bios_set_cursor_shape(std::uint16_t shape);

// INT 10h 06h and 07h: scrolls the rectangle up or down by lines, blanking the
// lines that come in with the attribute; 0 lines, or more than the
// rectangle's height, blanks it whole. Corners outside the screen are clipped.
void bios_scroll_up(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                    std::uint8_t bottom, std::uint8_t right);
void bios_scroll_down(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top, std::uint8_t left,
                      std::uint8_t bottom, std::uint8_t right);

// INT 10h 09h: writes the character count times from the cursor in the
// attribute, up to the end of the row; the cursor does not move. Nothing is
// written while the cursor stands outside the screen.
void bios_write_char(std::uint8_t character, std::uint8_t attribute, std::uint16_t count);

// INT 10h 13h, mode 0: writes the bytes of a text in the attribute from the
// cursor on, each as 09h would, up to the end of the row; the cursor does not
// move. Nothing is written while the cursor stands outside the screen.
void bios_write_string(const char *text, std::size_t length, std::uint8_t attribute);

// INT 10h 08h: the character and attribute under the cursor (blank and 7
// outside the screen).
void bios_read_char(std::uint8_t *character, std::uint8_t *attribute);

// Starts the adapter afresh: every cell blank in attribute 7, the cursor at
// the top left in its usual shape, the mode rows taken from the terminal now.
void video_reset();

}  // namespace zivo
