#include "platform/terminal/tty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/terminal/terminfo.h"
#include "platform/terminal/tty_state.h"
#include "platform/video.h"

namespace zivo::tty {

int wake_pipe[2] = {-1, -1};

namespace {

volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t continued = 0;

void restore_terminal_from_signal() {
    if (t.restore_length > 0) {
        [[maybe_unused]] ssize_t ignored = ::write(t.out_fd, t.restore, t.restore_length);
    }
    ::tcsetattr(t.in_fd, TCSANOW, &t.saved);
}

void on_fatal_signal(int signal_number) {
    restore_terminal_from_signal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_stop_handler();

// Ctrl-Z: the terminal is given back as at the end, the process stops as any
// would, and once continued it takes the terminal again on its next frame.
// While another program has the terminal only the stop happens.
void on_stop(int) {
    const int saved_errno = errno;
    const bool holding = t.started && !t.released;
    if (holding) restore_terminal_from_signal();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, nullptr);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    ::raise(SIGTSTP);
    // Here again after SIGCONT.
    ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
    install_stop_handler();
    if (holding) {
        continued = 1;
        if (wake_pipe[1] >= 0) {
            [[maybe_unused]] ssize_t ignored = ::write(wake_pipe[1], "", 1);
        }
    }
    errno = saved_errno;
}

void install_stop_handler() {
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, nullptr);
}

void on_resize(int) {
    resized = 1;
    const int saved_errno = errno;
    [[maybe_unused]] ssize_t ignored = ::write(wake_pipe[1], "", 1);
    errno = saved_errno;
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal_number, &action, nullptr);
    struct sigaction winch {};
    winch.sa_handler = on_resize;
    sigemptyset(&winch.sa_mask);
    ::sigaction(SIGWINCH, &winch, nullptr);
    install_stop_handler();
}

// What a signal sends before the terminal is left: colours reset, cursor
// shown on the last row, keypad back in normal mode. Made in the output
// buffer, sent empty first.
void prepare_restore_bytes() {
    flush();
    put(t.caps.sgr0);
    if (t.uses_alternate) put(t.caps.rmacs);
    put(t.caps.cnorm);
    put(t.caps.rmkx);
    if (t.caps.cup != nullptr) put(terminfo::format(t.caps.cup, shown_rows() - 1, 0));
    put_text("\r\n", 2);
    const std::size_t length = std::min(t.out_length, sizeof t.restore);
    t.restore_length = 0;
    std::memcpy(t.restore, t.out, length);
    t.restore_length = length;
    t.out_length = 0;
}

void enter_raw_mode() {
    if (t.interactive) ::tcsetattr(t.in_fd, TCSANOW, &t.raw);
    put(t.caps.smkx);
    if (t.uses_alternate) put(t.caps.enacs);
}

}  // namespace

void start() {
    if (t.started) return;
    if (t.interactive) {
        t.raw = t.saved;
        t.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        t.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        t.raw.c_cc[VMIN] = 1;
        t.raw.c_cc[VTIME] = 0;
        // Ctrl-C, Ctrl-\ and Ctrl-Z keep their signals.
        if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wake_pipe[0] = wake_pipe[1] = -1;
        read_size();
        prepare_restore_bytes();
        install_signal_handlers();
    }
    enter_raw_mode();
    t.started = true;
    forget_screen();
}

void handle_resize() {
    if (!resized) return;
    resized = 0;
    read_size();
    t.notice_shown = false;
    forget_screen();
    prepare_restore_bytes();
}

// After a stop: the terminal is taken again as at the start and repainted.
void handle_continue() {
    if (!continued) return;
    continued = 0;
    read_size();
    enter_raw_mode();
    t.notice_shown = false;
    forget_screen();
    prepare_restore_bytes();
}

void release() {
    if (!t.started || t.released) return;
    draw();
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    if (!too_small_now()) move_to(terminal_row(row), column);
    reset_pen();
    plain_text();
    put(t.caps.cnorm);
    put(t.caps.rmkx);
    flush();
    if (t.interactive) ::tcsetattr(t.in_fd, TCSANOW, &t.saved);
    t.released = true;
}

void reclaim() {
    if (!t.released) return;
    t.released = false;
    enter_raw_mode();
    forget_screen();
}

void end() {
    if (!t.opened || (!t.started && !video_drawn())) return;
    t.released = false;
    draw();
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    // Behind the notice the prompt comes below it.
    if (!too_small_now()) move_to(terminal_row(row), column);
    reset_pen();
    plain_text();
    put((shape >> 8 & 0x20) == 0 ? t.caps.cnorm : t.caps.civis);
    put(t.caps.rmkx);
    // The line ends with the program, as the DOS prompt begins on a new one.
    put_text("\r\n", 2);
    flush();
    if (t.interactive) ::tcsetattr(t.in_fd, TCSANOW, &t.saved);
    t.started = false;
}

}  // namespace zivo::tty
