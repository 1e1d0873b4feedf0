/*
 * Opens the user's terminal or an output descriptor for drawing, and answers questions about it
 * from the shared state t. An open that goes ahead resets that state first, then sets the
 * descriptors and size, and loads the terminal type last, since loading needs the output
 * descriptor.
 */
#include "platform/terminal/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/code_page.h"
#include "platform/terminal/tty_state.h"

namespace zivo::tty {

Terminal t;

namespace {

// Carries the two descriptors over the reset; everything else returns to its defaults.
void reset_state() {
    const int in_fd = t.in_fd;
    const int out_fd = t.out_fd;
    t = Terminal{};
    t.in_fd = in_fd;
    t.out_fd = out_fd;
}

}  // namespace

void read_size() {
    winsize size{};
    // A failed query or a zero size keeps the earlier rows and columns; an output opened with a
    // given size keeps that.
    if (t.interactive && ::ioctl(t.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        t.rows = size.ws_row;
        t.columns = size.ws_col;
    }
}

bool open_user() {
    if (t.opened && t.interactive) return true;
    reset_state();
    t.interactive_wanted = true;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        t.in_fd = t.out_fd = fd;
    } else if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        t.in_fd = STDIN_FILENO;
        t.out_fd = STDOUT_FILENO;
    } else {
        t.in_fd = t.out_fd = -1;
    }
    // Fetching the modes both proves that this is a terminal and keeps them in t.saved.
    if (t.in_fd < 0 || ::tcgetattr(t.in_fd, &t.saved) != 0) {
        if (fd >= 0) ::close(fd);
        t.in_fd = t.out_fd = -1;
        std::snprintf(t.failure, sizeof t.failure,
                      "no terminal to show the screen on (/dev/tty cannot be opened and standard input "
                      "and output are not a terminal)");
        return false;
    }
    // Must come before read_size, which does nothing without it.
    t.interactive = true;
    read_size();
    const char *term = std::getenv("TERM");
    t.opened = open_terminal_type(term != nullptr && *term != '\0' ? term : "vt100", locale_is_utf8());
    return t.opened;
}

bool open_output(int fd, const char *term, int rows, int columns, bool utf8) {
    reset_state();
    t.in_fd = t.out_fd = fd;
    t.rows = rows;
    t.columns = columns;
    t.opened = open_terminal_type(term, utf8);
    return t.opened;
}

void size(int *rows, int *columns) {
    if (t.interactive) read_size();
    *rows = t.rows;
    *columns = t.columns;
}

bool started() { return t.started; }

// A terminal that never opened counts as lost too.
bool lost() { return !t.opened || t.lost; }

bool unusable() { return t.unusable; }

const char *failure() { return t.failure; }

std::uint64_t bytes_sent() { return t.sent; }

}  // namespace zivo::tty
