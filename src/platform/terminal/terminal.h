// The terminal that shows the video memory and gives the keys. Two backends:
// the user's terminal through terminfo, and a headless one for tests and
// benchmarks. The user's terminal is not touched before the first frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivo {

// Uses no terminal at all: a screen of rows x columns and the keys of the
// script below. The video memory starts afresh.
void terminal_use_headless(int rows, int columns);

// Sends frames to fd as a terminal of the given type and size would get them,
// with keys from the script below; for measuring and checking the output.
// utf8 false: glyphs as in a locale that is not UTF-8 (the terminal's
// line-drawing set and ASCII). false when the terminal type is unknown.
bool terminal_use_output(int fd, const char *term, int rows, int columns, bool utf8 = true);

// The attribute the program draws its cursor bar in (0x70 until told). A
// terminal without colours shows the PC attributes as a monochrome adapter
// does (grey background reverse, blue foreground underlined, bright bold),
// and every cell of this attribute in reverse whatever its colours, so that
// the bar is always seen; cells of another attribute cannot be told from it.
void terminal_set_bar_attribute(int attribute);

// The terminal's size now (80 x 25 when it cannot be told).
void terminal_size(int *rows, int *columns);

// true while the terminal is one row short of the text mode: it shows the
// mode's rows 0 to L-1, and rows 1 to L while a write has left text on the
// last row L. The program leaves row L empty there.
bool terminal_hides_bottom_row();

// true while the terminal is too small for the text mode (narrower than 80
// or more than one row short) and shows a notice instead of the screen; only
// Esc and q reach the program then.
bool terminal_too_small();

// Sends what changed in the video memory since the last frame; the first
// frame starts the terminal (keys raw, cursor as the video cursor). Does
// nothing when the user's terminal cannot be used (terminal_unusable).
// Ctrl-Z gives the terminal back as terminal_end does and stops the program;
// once it goes on, the next frame takes the terminal again and repaints it.
void terminal_present();

// Presents, then waits for one key: BIOS form, scan code << 8 | character.
// A terminal that has gone away or cannot be used gives Esc.
std::uint16_t terminal_read_key();

// Hands the terminal to another program: frame sent, cursor shown at the
// video cursor, keys back to line mode. Nothing happens when the terminal
// was never started.
void terminal_release();

// Takes the terminal back after terminal_release; the next frame repaints
// every cell, since the other program wrote over them.
void terminal_reclaim();

// While the terminal is handed over (or before it has started): waits for
// one key press without echo and returns its character ('\0' for a key
// without one). Headless: the next scripted key.
char terminal_read_answer();

// Sends the last frame and gives the terminal back for good, the screen left
// as it is and the line of the video cursor ended, so that the shell's prompt
// starts on the next.
void terminal_end();

// true once the first frame has been sent.
bool terminal_started();

// true when standard output goes to the screen: the user's terminal is
// standard output's terminal, or the screen is headless.
bool terminal_shows_stdout();

// Bytes sent to the terminal so far.
std::uint64_t terminal_bytes_sent();

// true once no more keys can come: the terminal went away, or a headless
// script ran out. Reads then give Esc.
bool terminal_lost();

// true once a frame was to be shown on the user's terminal and it could not
// be used (no terminal, or a terminal type terminfo does not know).
bool terminal_unusable();

// Why the user's terminal cannot be used, as a sentence without the program's
// name; "" while nothing has failed.
const char *terminal_failure();

// Headless and output backends: keys given in BIOS form, read in order. When
// the script is exhausted, every read gives Esc.
void terminal_script_keys(const std::uint16_t *keys, std::size_t count);
std::size_t terminal_keys_left();

}  // namespace zivo
