// Inside the platform only: the terminal reached through terminfo, drawn
// from the video memory by sending only the cells that changed.
#pragma once

#include <cstdint>

namespace zivo::tty {

// Takes the user's terminal (/dev/tty, else standard input and output), its
// glyphs in UTF-8 when the user's locale is, else in the terminal's
// line-drawing set and ASCII; or with fd >= 0 an output that is no terminal,
// of the given type, size and glyphs. Sends nothing. false when the terminal
// type is unknown or there is no terminal.
bool open_user();
bool open_output(int fd, const char *term, int rows, int columns, bool utf8);

void size(int *rows, int *columns);
// The attribute of the program's cursor bar: without colours its cells show
// in reverse video (terminal.h).
void set_bar_attribute(int attribute);
void present();
std::uint16_t read_key();  // the user's terminal only
void release();
char read_answer();  // one key while released, raw and without echo
void reclaim();
void end();
bool started();
bool lost();            // no more keys can come
bool unusable();        // the user's terminal was to show a frame and could not
const char *failure();  // why open_user failed, "" when it did not
std::uint64_t bytes_sent();

}  // namespace zivo::tty
