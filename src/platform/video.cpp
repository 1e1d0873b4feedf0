/*
 * Keeps a PC text screen in memory and offers BIOS-like calls that write, scroll and read it at a
 * single cursor. Each cell has the character in its low byte and the attribute in its high byte.
 * Nothing is sent to the terminal here: the drawing code fetches the cells and the cursor from it.
 * Writes also track whether the bottom row holds text, which decides the rows that a terminal one
 * row short shows. The screen is set up by video_reset, at the latest when a call first needs it.
 */
#include "platform/video.h"

#include <algorithm>
#include <iterator>

#include "platform/terminal/terminal.h"

namespace zivo {

namespace {

// A space (0x20) in attribute 7, light grey on black.
constexpr std::uint16_t blank_cell = 0x0720;
constexpr std::uint16_t usual_cursor_shape = 0x0607;

std::uint16_t shown_memory[video_memory_cells];
// Memory for any segment but the colour one: writes there work and change nothing on the screen.
std::uint16_t unseen_memory[video_memory_cells];
bool ready = false;
int mode_rows = 25;
int cursor_row = 0;
int cursor_column = 0;
std::uint16_t cursor_shape = usual_cursor_shape;
// Set by every write and by handing out the memory; tty::end uses it to tell whether there is a
// screen worth showing.
bool drawn = false;

// Text on the bottom row that a write put there after the top row was last
// written; rows 0 and the bottom as they were when last looked at, so that
// writes straight into the memory are seen too.
bool bottom_written = false;
// Set when the colour memory is handed out and cleared by the next check of the bottom row. Later
// writes through an old pointer are looked for only once video_memory is called again.
bool written_directly = false;
std::uint16_t top_seen[video_columns];
std::uint16_t bottom_seen[video_columns];

void ensure_ready() {
    if (!ready) video_reset();
}

bool on_screen(int row, int column) {
    return row >= 0 && row < mode_rows && column >= 0 && column < video_columns;
}

// Does not check its arguments; callers clip to the screen or ask on_screen first.
std::uint16_t &cell(int row, int column) { return shown_memory[row * video_columns + column]; }

bool blank(std::uint16_t value) {
    const std::uint8_t character = static_cast<std::uint8_t>(value & 0xFF);
    // Code 0 and code 0xFF look empty in code page 437 just as a space does. The attribute does
    // not count, so a coloured bar of spaces is blank.
    return character == ' ' || character == 0 || character == 0xFF;
}

bool row_blank(int row) {
    for (int column = 0; column < video_columns; ++column)
        if (!blank(cell(row, column))) return false;
    return true;
}

bool row_equals(int row, const std::uint16_t *seen) {
    // Compares whole cells, so a change of colour alone counts as a change.
    return std::equal(seen, seen + video_columns, &cell(row, 0));
}

void look_at_edges() {
    std::copy_n(&cell(0, 0), video_columns, top_seen);
    std::copy_n(&cell(mode_rows - 1, 0), video_columns, bottom_seen);
}

// After a BIOS write to rows top to bottom: text put on the bottom row is in
// use until the top row is written again or the bottom row is blank.
void note_rows_written(int top, int bottom, bool text_on_bottom) {
    const int last = mode_rows - 1;
    // In the 25-row mode last is 24. Text written to row 24 sets the mark, and a write to row 0
    // alone clears it; a write across both is judged by what the bottom row then holds.
    if (top <= last && bottom >= last) {
        if (row_blank(last))
            bottom_written = false;
        else if (text_on_bottom)
            bottom_written = true;
    } else if (top == 0) {
        bottom_written = false;
    }
    // Keeps the copies up to date, so that this write is not later taken for a direct one.
    if (top == 0 || bottom >= last) look_at_edges();
}

void scroll(bool up, int lines, std::uint8_t attribute, int top, int left, int bottom, int right) {
    ensure_ready();
    bottom = std::min(bottom, mode_rows - 1);
    right = std::min(right, video_columns - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    // As in the BIOS, 0 lines clears the whole window; so does a count beyond its height.
    if (lines == 0 || lines > height) lines = height;
    const std::uint16_t fill = static_cast<std::uint16_t>(attribute << 8 | ' ');
    for (int i = 0; i < height; ++i) {
        // Rows are filled from the side the text moves to, so each is read before it is
        // overwritten. Up by 2 in rows 0 to 4: row 0 takes row 2, row 2 takes row 4, and rows 3
        // and 4 are filled.
        const int row = up ? top + i : bottom - i;
        const int from = up ? row + lines : row - lines;
        const bool inside = up ? from <= bottom : from >= top;
        for (int column = left; column <= right; ++column)
            cell(row, column) = inside ? cell(from, column) : fill;
    }
    drawn = true;
    note_rows_written(top, bottom, !row_blank(mode_rows - 1));
}

}  // namespace

std::uint16_t *video_memory(std::uint16_t segment) {
    ensure_ready();
    // Direct writes change memory without a call; take them as drawn.
    drawn = true;
    if (segment == colour_segment) written_directly = true;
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

bool video_bottom_row_in_use() {
    ensure_ready();
    const int last = mode_rows - 1;
    if (written_directly) {
        // Which edge the direct writes reached: the bottom row decides, as a
        // message written there comes after the screen it is written over.
        if (!row_equals(last, bottom_seen))
            bottom_written = true;
        else if (!row_equals(0, top_seen))
            bottom_written = false;
        written_directly = false;
        look_at_edges();
    }
    // Direct writes may have blanked the row since the mark was set.
    if (bottom_written && row_blank(last)) bottom_written = false;
    return bottom_written;
}

void video_reset() {
    std::fill(std::begin(shown_memory), std::end(shown_memory), blank_cell);
    int rows = 25;
    int columns = 80;
    terminal_size(&rows, &columns);
    mode_rows = 25;
    // A terminal one row short of a mode shows it without its bottom row.
    for (int candidate : {50, 44, 28}) {
        // The tallest mode that fits wins: 49 rows give 50, 43 give 44, 42 give 28, and anything
        // below 27 gives 25.
        if (rows >= candidate - 1) {
            mode_rows = candidate;
            break;
        }
    }
    cursor_row = 0;
    cursor_column = 0;
    cursor_shape = usual_cursor_shape;
    ready = true;
    drawn = false;
    bottom_written = false;
    written_directly = false;
    // Comes after the fill and the choice of mode, as it copies the bottom row of that mode.
    look_at_edges();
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

// The BIOS gives the number of the last row, 24 for 25 rows.
std::uint8_t bios_font_rows() { return static_cast<std::uint8_t>(video_rows() - 1); }

void bios_set_cursor(std::uint8_t row, std::uint8_t column) {
    ensure_ready();
    // Stored without a check: with the cursor off the screen, writes do nothing and a read gives a
    // blank cell.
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
    // The count stops at the end of the row instead of wrapping, and the cursor stays where it is.
    const int end = std::min(video_columns, cursor_column + static_cast<int>(count));
    for (int column = cursor_column; column < end; ++column)
        cell(cursor_row, column) = static_cast<std::uint16_t>(attribute << 8 | character);
    drawn = true;
    note_rows_written(cursor_row, cursor_row, !blank(character));
}

void bios_write_string(const char *text, std::size_t length, std::uint8_t attribute) {
    ensure_ready();
    if (!on_screen(cursor_row, cursor_column)) return;
    // The length is limited to one row before it becomes an int, so a huge one cannot overflow.
    // Text past the right edge is cut, and the cursor does not move.
    const int end = std::min(video_columns,
                             cursor_column + static_cast<int>(std::min<std::size_t>(length, video_columns)));
    bool text_put = false;
    for (int column = cursor_column; column < end; ++column) {
        const auto character = static_cast<std::uint8_t>(text[column - cursor_column]);
        cell(cursor_row, column) = static_cast<std::uint16_t>(attribute << 8 | character);
        // One visible character is enough to count as text; a string of spaces does not put the
        // bottom row in use.
        text_put = text_put || !blank(character);
    }
    drawn = true;
    note_rows_written(cursor_row, cursor_row, text_put);
}

void bios_read_char(std::uint8_t *character, std::uint8_t *attribute) {
    ensure_ready();
    const std::uint16_t value =
        on_screen(cursor_row, cursor_column) ? cell(cursor_row, cursor_column) : blank_cell;
    *character = static_cast<std::uint8_t>(value & 0xFF);
    *attribute = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace zivo
