// DOS standard input and output on the console.
#pragma once

#include <cstddef>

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

}  // namespace zivo
