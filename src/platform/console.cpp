/*
 * Reads typed lines and writes text through BIOS-style cursor and cell calls, and draws the
 * command box over the program's screen. A line is read key by key, echoed at the cursor and
 * erased cell by cell. Standard output goes either to the real stream or through a teletype that
 * wraps and scrolls. The box keeps its text in lines that the command_box functions share;
 * command_box_say adds to them, breaks them into rows again and redraws the whole box.
 */
#include "platform/console.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cstring>

#include "platform/keyboard.h"
#include "platform/terminal/terminal.h"
#include "platform/text_mode.h"
#include "platform/video.h"

namespace zivo {

namespace {

void cursor(int *row, int *column) {
    std::uint8_t r, c;
    std::uint16_t shape;
    bios_get_cursor(&r, &c, &shape);
    *row = r;
    *column = c;
}

// Writes a character at the cursor in the colour already there.
void echo(std::uint8_t character) {
    std::uint8_t old_character, attribute;
    bios_read_char(&old_character, &attribute);
    bios_write_char(character, attribute, 1);
}

void step_forward() {
    int row, column;
    cursor(&row, &column);
    if (++column >= video_columns) {
        column = 0;
        ++row;
    }
    bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

// Undoes step_forward, over a wrap too: from column 0 it goes to the last column of the row above,
// and at the top left corner it stays.
void step_back() {
    int row, column;
    cursor(&row, &column);
    if (column > 0) {
        --column;
    } else if (row > 0) {
        --row;
        column = video_columns - 1;
    }
    bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

void erase_last() {
    // Step first: the cursor stands one past the last character, and the blank must land on that
    // character.
    step_back();
    echo(' ');
}

void teletype(char c) {
    int row, column;
    cursor(&row, &column);
    const int last_row = video_rows() - 1;
    if (c == '\r') {
        column = 0;
    } else if (c == '\n') {
        ++row;
    } else if (c == '\b') {
        if (column > 0) --column;
    } else {
        bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
        std::uint8_t old_character, attribute;
        bios_read_char(&old_character, &attribute);
        bios_write_char(static_cast<std::uint8_t>(c), attribute, 1);
        if (++column >= video_columns) {
            column = 0;
            ++row;
        }
    }
    // One character moves down at most one row, so a scroll by one line brings the cursor back
    // onto the screen; the row that comes in is blank in attribute 7.
    if (row > last_row) {
        bios_scroll_up(1, 0x07, 0, 0, static_cast<std::uint8_t>(last_row), video_columns - 1);
        row = last_row;
    }
    bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

}  // namespace

std::size_t dos_read_line(char *buffer, std::size_t size) {
    std::size_t length = 0;
    if (size == 0) return 0;
    for (;;) {
        const std::uint16_t key = bios_read_key();
        const std::uint8_t scan = static_cast<std::uint8_t>(key >> 8);
        const std::uint8_t character = static_cast<std::uint8_t>(key & 0xFF);
        if (scan == scan_enter) break;
        if (scan == scan_backspace) {
            if (length > 0) {
                --length;
                erase_last();
            }
        } else if (scan == scan_escape) {
            while (length > 0) {
                --length;
                erase_last();
            }
            // With no more keys to come the line ends here, empty.
            if (terminal_lost()) break;
        } else if (character >= 0x20 && character != 0x7F && length + 1 < size) {
            // One byte is kept for the NUL: with size 4, a fourth character finds length 3, 3 + 1
            // < 4 fails, and it is neither echoed nor stored.
            echo(character);
            buffer[length++] = static_cast<char>(character);
            step_forward();
        }
    }
    buffer[length] = '\0';
    return length;
}

void dos_write_stderr(const char *text) { write_all(STDERR_FILENO, text, std::strlen(text)); }

void dos_write_stdout(const char *text) {
    if (!terminal_shows_stdout() || (!terminal_started() && !video_drawn())) {
        write_all(STDOUT_FILENO, text, std::strlen(text));
        return;
    }
    for (; *text != '\0'; ++text) {
        if (*text == '\n') teletype('\r');
        teletype(*text);
    }
}

// ---- The command box.


namespace {

// The rows of the program's own question box, which it covers.
constexpr int box_top = 13;
constexpr int box_left = 5;
constexpr int box_right = 75;
constexpr int text_column = 7;
constexpr std::size_t line_room = 67;  // columns 7 to 73

std::uint8_t fill_attribute = 7;
std::uint8_t text_attribute = 14;
std::uint8_t frame_attribute = 15;
int hold_time_ms = 0;

std::vector<std::string> lines;
bool line_open = false;

// The line broken at blanks into rows of the box.
void add_rows(const std::string &line, std::vector<std::string> &rows) {
    std::size_t start = 0;
    do {
        std::size_t length = line.size() - start;
        if (length > line_room) {
            // A blank just past the room counts as a break, so a word may end in the last of the
            // 67 columns. A line of 70 whose one blank is at index 60 gives a row of 60 and, that
            // blank skipped, a row of 9.
            length = line_room;
            while (length > 0 && line[start + length] != ' ') --length;
            if (length == 0) length = line_room;
        }
        const bool broken = start + length < line.size();
        rows.push_back(line.substr(start, length));
        start += length;
        if (broken)
            while (start < line.size() && line[start] == ' ') ++start;
    } while (start < line.size());
}

void put(int row, int column, std::uint8_t character, std::uint16_t count) {
    bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
    bios_write_char(character, frame_attribute, count);
}

void draw() {
    std::vector<std::string> rows;
    for (const std::string &line : lines) add_rows(line, rows);
    // The box ends above the bottom row, which a terminal one row short hides.
    const int most = std::max(1, video_rows() - 2 - (box_top + 1));
    // With 25 screen rows most is 9: text on rows 14 to 22, the bottom frame on 23, row 24 left
    // free.
    if (rows.size() > static_cast<std::size_t>(most)) rows.erase(rows.begin(), rows.end() - most);
    const int bottom = box_top + 1 + static_cast<int>(rows.size());
    // Scrolling by 0 lines blanks the whole rectangle, the BIOS way to clear a window, so frame
    // and text must come after it.
    bios_scroll_up(0, fill_attribute, box_top, box_left, static_cast<std::uint8_t>(bottom), box_right);
    const std::uint16_t inner = box_right - box_left - 1;
    put(box_top, box_left + 1, 196, inner);
    put(bottom, box_left + 1, 196, inner);
    put(box_top, box_left, 218, 1);
    put(box_top, box_right, 191, 1);
    put(bottom, box_left, 192, 1);
    put(bottom, box_right, 217, 1);
    for (int row = box_top + 1; row < bottom; ++row) {
        put(row, box_left, 179, 1);
        put(row, box_right, 179, 1);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bios_set_cursor(static_cast<std::uint8_t>(box_top + 1 + i), text_column);
        bios_write_string(rows[i].data(), rows[i].size(), text_attribute);
    }
    // A full row of 67 puts the cursor on column 74, the last one inside the frame.
    const std::size_t end = std::min(rows.back().size(), line_room);
    bios_set_cursor(static_cast<std::uint8_t>(bottom - 1), static_cast<std::uint8_t>(text_column + end));
}

}  // namespace

void set_command_box_style(std::uint8_t fill, std::uint8_t text, std::uint8_t frame, int hold_ms) {
    fill_attribute = fill;
    text_attribute = text;
    frame_attribute = frame;
    hold_time_ms = hold_ms;
}

void command_box_clear() {
    lines.clear();
    line_open = false;
}

void command_box_say(const std::string &text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            if (!line_open) lines.emplace_back();
            lines.back() += text.substr(start, end - start);
            line_open = true;
        }
        // For "a\nb" the line feed closes "a" and "b" stays open, so a later "c" makes it "bc". A
        // line feed on its own adds no empty line.
        if (end < text.size()) line_open = false;
        start = end + 1;
    }
    // Text of line feeds alone can leave the box empty, and draw needs at least one row to place
    // the cursor after.
    if (lines.empty()) return;
    draw();
    terminal_present();
}

bool command_box_shown() { return !lines.empty(); }

void command_box_hold() {
    if (lines.empty() || hold_time_ms <= 0) return;
    timespec wait{hold_time_ms / 1000, (hold_time_ms % 1000) * 1000000L};
    // A signal ends nanosleep early with the rest of the time in wait, so the loop sleeps that
    // rest and the hold keeps its length.
    while (::nanosleep(&wait, &wait) != 0) {
    }
}

}  // namespace zivo
