// DOS standard input and output on the console, and the box the built-in
// command interpreter writes its texts in while the program's screen is up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zivo {

// Reads one line with DOS line editing into buffer (at most size - 1
// characters and a NUL): typed characters echo at the cursor in the colour of
// the cells they land on, Backspace takes the last one back, Esc empties the
// line, Enter ends it and is not kept; characters past the limit are refused.
// Returns the length read.
std::size_t dos_read_line(char *buffer, std::size_t size);

// Writes text to standard error (DOS handle 2), wherever the screen is.
void dos_write_stderr(const char *text);

// Writes text to standard output. While the screen is in use the text is
// written at the cursor as a teletype does (line feed, carriage return,
// scrolling at the bottom); otherwise it goes to the real standard output,
// where a script can read it.
void dos_write_stdout(const char *text);

// The box that the built-in interpreter's own texts stand in while the
// program's screen is up: rows 12 down, columns 5 to 75, as the program's
// message boxes, growing a row for each line of text.

// The program's colours for the box: its inside, its text and its frame;
// and how long, in milliseconds, a box that asks for no key stays up before
// the program draws over it (0 until set).
void set_command_box_style(std::uint8_t fill, std::uint8_t text, std::uint8_t frame, int hold_ms);

// Empties the box; nothing is drawn until text comes.
void command_box_clear();

// Adds text to the box and draws it: a '\n' ends a line, text without one
// stays open for more (a question and its answer share a line). Lines longer
// than the box are broken at blanks; when they outgrow the rows below, the
// oldest go. The cursor stands after the last text.
void command_box_say(const std::string &text);

// true while the box holds any text.
bool command_box_shown();

// Keeps a box that asks for no key up for the hold time.
void command_box_hold();

}  // namespace zivo
