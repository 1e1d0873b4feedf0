// The screen operations every part of the program draws and reads keys with:
// the video BIOS, the keyboard BIOS and the few DOS services around them.
// Rows and columns count from 0 at the top left; only their low byte reaches
// the BIOS. Texts are NUL-terminated code page 437 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivo {

// Directions of scroll_window, as the BIOS numbers its two functions.
constexpr std::int16_t scroll_up = 6;
constexpr std::int16_t scroll_down = 7;

// Reads the video mode and chooses video_segment from it; reads startup_attr.
void probe_video_mode();
// The full probe: video_segment, bios_columns, startup_attr; returns the last
// text row, 24, 27, 43 or 49.
std::int16_t detect_screen();
// 0 without an EGA or VGA, 1 for an EGA, 2 for a VGA; with an EGA or better
// it chooses video_segment from the adapter's monochrome flag.
std::int16_t detect_adapter();

void set_cursor(std::int16_t row, std::int16_t column);
void get_cursor(std::int16_t *row, std::int16_t *column);
// Blanks rows 0 to last_row, columns 0 to columns - 1, in startup_attr and
// puts the cursor at the top left corner.
void clear_screen(std::int16_t last_row, std::int16_t columns);
// Scrolls the rectangle by lines in the direction, blanking the lines that
// come in with the attribute; 0 lines blanks it whole.
void scroll_window(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                   std::int16_t lines, std::int16_t direction, std::int16_t attribute);
void fill_window(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                 std::int16_t attribute);
// Writes the character count times from the cursor on; the cursor stays.
void put_chars(std::uint8_t character, std::int16_t count, std::int16_t attribute);
// Blanks the rectangle in fill_attribute and frames it with single lines.
void draw_box(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
              std::int16_t fill_attribute, std::int16_t frame_attribute);
// Makes the cursor invisible; returns the shape it had (start line << 8 | end line).
std::uint16_t hide_cursor();
void set_cursor_shape(std::uint16_t shape);

// Waits for a key press; returns its scan code (0 to 255). A terminal that
// cannot show the screen gives Esc, and screen_unusable() tells why.
std::int16_t read_key();
// true once the screen was to be shown on a terminal that cannot show it.
bool screen_unusable();
// Tells the terminal which attribute the cursor bar is drawn in: one without
// colours shows it in reverse video whatever its colours.
void screen_set_bar_attribute(std::int16_t attribute);
// true while the terminal is too small for the screen (a notice shows instead).
bool screen_too_small();
// true while the terminal is one row short of the screen: its last row is
// not seen, and a program writes nothing there.
bool screen_bottom_row_hidden();
// true once anything has been drawn: DOS output then lands on the screen.
bool screen_in_use();
// The DOS system date; the year has four digits.
void get_date(std::int16_t *day, std::int16_t *month, std::int16_t *year);
// The length of the named file; 0 when it cannot be opened or is empty.
std::uint32_t file_size(const char *name);

// Writes the text at the cursor through the BIOS, one character at a time;
// the cursor ends just after it. The column does not wrap.
void bios_write(std::int16_t attribute, const char *text);
// bios_write when use_bios is non-zero, else straight into video memory,
// where a text that runs past the last column goes on in the next row.
void write_text(std::int16_t use_bios, std::int16_t attribute, const char *text);
// Writes the text on the row centred within the width.
void write_centred(std::int16_t row, std::int16_t width, std::int16_t use_bios, std::int16_t attribute,
                   const char *text);

// Lower-cases the letters A to Z of a text in place.
void lower_case_line(char *text);

// The list screen.
// Rows 0 and 1 and the separator; works out listed_path first when
// title_ready is clear.
void draw_title_bar();
// On a terminal without the bottom row: the code page 437 name shown on the
// title row in place of the hint, right-aligned; the path before it gives up
// its start when it leaves less than 20 columns, and a name still too long
// is cut in its middle. nullptr or "" brings the hint back. The row is
// redrawn only when the name changes; a new listing clears it.
void show_title_name(const char *name);
// Blanks both list columns and writes the visible entries.
void draw_list();
// Formats the entry at current_index for space_mode and writes it at the cursor.
void write_entry_line(std::int16_t attribute);
// The separator between the two list columns, column 39 of rows 2 to L - 4.
void draw_separator();
// The separator, then draw_list.
void redraw_list_area();
// One past the last entry of a window that starts at top: end_index for it.
std::int16_t window_end(std::int16_t top);

// Message boxes over the list: rows 12 to 14, columns 5 to 75, the text in
// highlight_attr; a text longer than the 67 columns of a row is broken at
// blanks onto up to three rows, and the box reaches down to row 16. Each waits for a key and returns its scan code; the caller
// redraws what the box covers.
std::int16_t message_box(const char *text);
// The text before, the name and the text after; a name too long for the box
// is shortened with "...": from its start (its end, where a file's own name
// is, stays), or in its middle when keep_start.
std::int16_t message_box_with(const char *before, const char *name, const char *after, bool keep_start);
// out := name, or when it is longer than room characters its start and end
// (with keep_start) or its end alone, with "..." for what is left out.
void fit_name(const char *name, std::size_t room, bool keep_start, char *out);

// The summary area and the help pages.
// Prepares the nine quick-help texts, once at start-up.
void prepare_quick_help();
// Blanks the summary area and writes the lines of summary_page.
void draw_summary();
// Shows the help pages until a key that does not page; redraws the separator.
void show_help();

}  // namespace zivo
