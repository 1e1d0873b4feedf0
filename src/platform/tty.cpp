/*
 * Shows the text screen kept in video memory on a terminal and turns the terminal's input bytes
 * into key codes. The state is one object, set up by open_user or open_output; present and
 * read_key then lead to draw, which starts the terminal on first use and sends the cells that
 * differ from those sent last. Output gathers in a buffer until a flush. Resize and continue
 * handlers set a flag and write to a pipe, and the next draw acts on it. release and reclaim lend
 * the terminal to another program, and end gives it back.
 */
#include "platform/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/charset.h"
#include "platform/code_page.h"
#include "platform/key_sequences.h"
#include "platform/terminfo.h"
#include "platform/text_mode.h"
#include "platform/video.h"

namespace zivo::tty {

namespace {

// No row, column, attribute or on/off state has this value, so a remembered state set to it never
// matches and the next request is sent out.
constexpr int unknown = -1;
// The PC has blue in bit 0 and red in bit 2, ANSI the other way round: PC 1 (blue) becomes 4, PC 4
// (red) becomes 1, and green stays 2.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::uint16_t escape_key = 0x011B;
// How long a started escape sequence may wait for its next byte before it is taken as complete.
constexpr int escape_wait_ms = 40;

// The strings stay null when there is no such capability. put skips a null one, so callers need no
// test of their own, except before terminfo::format.
struct Capabilities {
    const char *cup = nullptr;
    const char *sgr0 = nullptr;
    const char *setaf = nullptr;
    const char *setab = nullptr;
    const char *bold = nullptr;
    const char *blink = nullptr;
    const char *civis = nullptr;
    const char *cnorm = nullptr;
    const char *smkx = nullptr;
    const char *rmkx = nullptr;
    const char *clear = nullptr;
    const char *smacs = nullptr;
    const char *rmacs = nullptr;
    const char *enacs = nullptr;
    int colors = 0;
    bool eats_newline = false;
    bool sgr0_ends_alternate = false;  // sgr0 also selects the normal character set
    char line_drawing[128]{};          // acsc: the terminal's byte for each DEC line-drawing character
};

// What one code page byte sends: UTF-8, or a byte of the line-drawing set or
// of ASCII when the locale is not UTF-8.
struct Glyph {
    // Three bytes are enough: every code page 437 glyph lies in Unicode's basic plane, whose UTF-8
    // forms are no longer.
    char bytes[3];
    std::uint8_t length;
    bool alternate;  // in the terminal's alternate (line-drawing) character set
};

// started means the terminal was set up and not yet ended; released, set while started stays true,
// means another program has it for now. The modes in saved are the ones to give back, those in raw
// the ones used for drawing and keys.
struct Terminal {
    bool opened = false;
    bool interactive = false;
    bool started = false;
    bool released = false;
    int in_fd = -1;
    int out_fd = -1;
    termios saved{};
    termios raw{};
    int rows = 25;
    int columns = 80;
    Capabilities caps;
    Glyph glyphs[256]{};
    bool uses_alternate = false;  // line-drawing glyphs go out in the alternate set
    int alternate = unknown;      // whether the terminal has the alternate set selected
    int top = 0;                  // the video row on the terminal's first row

    // What was last sent, indexed by terminal row and not by video row, so it has to be dropped
    // whenever top changes. It means nothing while shown_valid is false.
    std::uint16_t shown[video_max_rows * video_columns]{};
    bool shown_valid = false;
    bool needs_clear = true;
    bool notice_shown = false;
    int attribute = unknown;
    int at_row = unknown;
    int at_column = unknown;
    int cursor_visible = unknown;
    bool lost = false;
    bool interactive_wanted = false;  // the user's terminal was asked for
    bool unusable = false;            // it was to show a frame and could not

    char out[16384];
    std::size_t out_length = 0;
    std::uint64_t sent = 0;

    // Bytes not decoded yet; an unfinished sequence stays at the front until more arrives.
    unsigned char in[256];
    std::size_t in_length = 0;
    std::uint16_t keys[64];
    std::size_t key_count = 0;

    // Made ahead of time, so that a signal handler needs no terminfo call and no output buffer,
    // just a write.
    char restore[256];
    std::size_t restore_length = 0;

    char failure[160] = "";
};

Terminal t;
// Signal handlers write a byte here, so that a signal arriving just before the poll in read_key
// still ends the wait.
int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t continued = 0;

void flush() {
    // Only bytes really written are counted, but the buffer is emptied even after an error, so a
    // dead terminal cannot fill it for good.
    t.sent += write_until_error(t.out_fd, t.out, t.out_length);
    t.out_length = 0;
}

// Takes and returns an int because terminfo::send wants such a function for each byte.
int put_byte(int byte) {
    if (t.out_length == sizeof t.out) flush();
    t.out[t.out_length++] = static_cast<char>(byte);
    return byte;
}

void put_text(const char *bytes, std::size_t length) {
    // The bytes go in as one piece: the buffer is sent first when they do not fit behind what it
    // holds.
    if (t.out_length + length > sizeof t.out) flush();
    if (length > sizeof t.out) return;
    std::memcpy(t.out + t.out_length, bytes, length);
    t.out_length += length;
}

// A capability goes out through terminfo, which turns its delays into padding.
void put(const char *capability) {
    if (capability != nullptr) terminfo::send(capability, put_byte);
}

void select_alternate(bool on) {
    // The switch is sent on a change only, so a run of line-drawing cells costs one switch in and
    // one out.
    if (t.alternate == static_cast<int>(on)) return;
    put(on ? t.caps.smacs : t.caps.rmacs);
    t.alternate = on;
}

void put_glyph(std::uint8_t byte) {
    const Glyph &glyph = t.glyphs[byte];
    if (t.uses_alternate) select_alternate(glyph.alternate);
    put_text(glyph.bytes, glyph.length);
}

// Leaves the alternate set before text that is no cell: the notice, the end.
void plain_text() {
    if (t.uses_alternate) select_alternate(false);
}

void move_to(int row, int column) {
    // draw counts the column up after each glyph, so neighbouring changed cells need no cursor
    // movement between them.
    if (row == t.at_row && column == t.at_column) return;
    if (t.caps.cup != nullptr) put(terminfo::format(t.caps.cup, row, column));
    t.at_row = row;
    t.at_column = column;
}

// Sets the terminal's colours for a PC attribute: low four bits foreground,
// the next three background, the top bit blink.
void set_attribute(int attribute) {
    if (attribute == t.attribute) return;
    // For 0x1E the foreground is 14 and the background 1. With 8 colours that sends bold,
    // foreground 3 and background 4; with 16 it sends foreground 3 + 8 = 11 and no bold.
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4 & 0x07;
    // Bold and blink have no separate off switch here, so each change starts from a reset, and the
    // colours must be sent again after it.
    put(t.caps.sgr0);
    // When the reset is not known to leave the alternate set, a state other than normal becomes
    // unknown, and the next glyph sends its switch again.
    if (t.caps.sgr0_ends_alternate)
        t.alternate = 0;
    else if (t.alternate != 0)
        t.alternate = unknown;
    if ((attribute & 0x80) != 0) put(t.caps.blink);
    // With fewer than 16 colours, bold stands in for the bright half of the foreground colours.
    if (foreground >= 8 && t.caps.colors < 16) put(t.caps.bold);
    if (t.caps.colors >= 8 && t.caps.setaf != nullptr && t.caps.setab != nullptr) {
        const int bright = foreground >= 8 && t.caps.colors >= 16 ? 8 : 0;
        put(terminfo::format(t.caps.setaf, pc_to_ansi[foreground & 7] + bright));
        put(terminfo::format(t.caps.setab, pc_to_ansi[background]));
    }
    t.attribute = attribute;
}

void show_cursor(bool visible) {
    if (t.cursor_visible == static_cast<int>(visible)) return;
    put(visible ? t.caps.cnorm : t.caps.civis);
    t.cursor_visible = visible;
}

// Drops all that is remembered about the terminal, so the next draw clears it and sends every
// cell, colour and cursor state anew. Needed whenever something else may have changed the screen.
void forget_screen() {
    t.shown_valid = false;
    t.needs_clear = true;
    t.attribute = unknown;
    t.at_row = unknown;
    t.at_column = unknown;
    t.cursor_visible = unknown;
    t.alternate = t.uses_alternate ? unknown : 0;
}

// The rows of the mode that the terminal shows: all, or all but one.
int shown_rows() { return std::min(video_rows(), t.rows); }

// One missing row is allowed, as shown_rows then leaves one out: the 25-row mode runs on 80 x 24,
// but not on 80 x 23 or 79 x 24.
bool too_small_now() { return t.columns < video_columns || t.rows < video_rows() - 1; }

// The terminal row that shows a video row, kept on the terminal.
int terminal_row(int video_row) { return std::clamp(video_row - t.top, 0, shown_rows() - 1); }

void read_size() {
    winsize size{};
    // A terminal that does not know its size may report zeros; the earlier size then stays.
    // Without a user's terminal the size given to open_output stays.
    if (t.interactive && ::ioctl(t.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        t.rows = size.ws_row;
        t.columns = size.ws_col;
    }
}

// Runs inside signal handlers, so it keeps to write and tcsetattr, which POSIX allows there.
void restore_terminal_from_signal() {
    if (t.restore_length > 0) {
        [[maybe_unused]] ssize_t ignored = ::write(t.out_fd, t.restore, t.restore_length);
    }
    ::tcsetattr(t.in_fd, TCSANOW, &t.saved);
}

void on_fatal_signal(int signal_number) {
    restore_terminal_from_signal();
    // The default action is put back and the signal raised again, so the process ends by that
    // signal and its parent sees so in the exit status.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_stop_handler();

// Ctrl-Z: the terminal is given back as at the end, the process stops as any
// would, and once continued it takes the terminal again on its next frame.
// While another program has the terminal only the stop happens.
void on_stop(int) {
    // The handler may interrupt code that is about to look at errno, so the calls here must not
    // change it.
    const int saved_errno = errno;
    const bool holding = t.started && !t.released;
    if (holding) restore_terminal_from_signal();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, nullptr);
    // SIGTSTP is blocked while its own handler runs; without unblocking it the raise would stay
    // pending and not stop the process here.
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    ::raise(SIGTSTP);
    // Here again after SIGCONT.
    ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
    // The default action was needed for one stop only; this catches the next Ctrl-Z.
    install_stop_handler();
    if (holding) {
        // Taking the terminal again needs the output buffer, which a handler must not touch, so it
        // is left to handle_continue.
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
    // The flag is set before the write, and the pipe does not block: a full pipe loses the byte,
    // but neither the resize nor the handler's return.
    resized = 1;
    const int saved_errno = errno;
    [[maybe_unused]] ssize_t ignored = ::write(wake_pipe[1], "", 1);
    errno = saved_errno;
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // With these flags a second fault inside the handler takes the default action at once instead
    // of running the handler again, and the raise in it is not held back.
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
    // The last row depends on the terminal's size, so these bytes are made again after each
    // resize.
    if (t.caps.cup != nullptr) put(terminfo::format(t.caps.cup, shown_rows() - 1, 0));
    put_text("\r\n", 2);
    const std::size_t length = std::min(t.out_length, sizeof t.restore);
    // A signal handler reads both the length and the bytes, so the length is zero before the bytes
    // change and gets its value after them.
    t.restore_length = 0;
    std::memcpy(t.restore, t.out, length);
    t.restore_length = length;
    // The bytes were only built in the buffer; dropping them here keeps them from being sent now.
    t.out_length = 0;
}

// Shared by start, handle_continue and reclaim. The capabilities only go into the buffer and reach
// the terminal with the next flush.
void enter_raw_mode() {
    if (t.interactive) ::tcsetattr(t.in_fd, TCSANOW, &t.raw);
    put(t.caps.smkx);
    if (t.uses_alternate) put(t.caps.enacs);
}

void start() {
    if (t.started) return;
    if (t.interactive) {
        t.raw = t.saved;
        // Bytes arrive as they are typed and without echo. With IXON off Ctrl-S and Ctrl-Q reach
        // the program, and with ICRNL off Enter gives a carriage return, distinct from Ctrl-J.
        t.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        t.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        t.raw.c_cc[VMIN] = 1;
        t.raw.c_cc[VTIME] = 0;
        // Ctrl-C, Ctrl-\ and Ctrl-Z keep their signals.
        if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wake_pipe[0] = wake_pipe[1] = -1;
        read_size();
        // Must come before the handlers are installed, since one may run at once and sends these
        // bytes.
        prepare_restore_bytes();
        install_signal_handlers();
    }
    enter_raw_mode();
    t.started = true;
    forget_screen();
}

void show_notice() {
    // Sent once and then left standing until a resize or a continue, so repeated draws do not make
    // it flicker.
    if (t.notice_shown) return;
    put(t.caps.sgr0);
    plain_text();
    put(t.caps.clear);
    char text[128];
    std::snprintf(text, sizeof text, "zivo needs a terminal of at least 80 x %d; this one is %d x %d.",
                  video_rows() - 1, t.columns, t.rows);
    // Cut to the terminal's width, so the text does not wrap on a narrow one.
    text[std::min<std::size_t>(sizeof text - 1, static_cast<std::size_t>(t.columns))] = '\0';
    put_text(text, std::strlen(text));
    // The notice has replaced the picture, so the first draw with enough room has to repaint
    // everything.
    forget_screen();
    t.needs_clear = true;
    t.notice_shown = true;
}

void handle_resize() {
    if (!resized) return;
    // Cleared before the size is read: a resize arriving in between sets it again and is handled
    // by the next draw.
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
    // The window may have changed its size while the process was stopped.
    read_size();
    enter_raw_mode();
    t.notice_shown = false;
    forget_screen();
    prepare_restore_bytes();
}

void draw() {
    if (!t.started) start();
    handle_resize();
    handle_continue();
    if (too_small_now()) {
        show_notice();
        flush();
        return;
    }
    t.notice_shown = false;
    // One row short of the mode, the terminal shows rows 0 to L-1, or 1 to L
    // while the bottom row L holds text.
    const int rows = shown_rows();
    // With the 25-row mode on 24 rows, top is 1 while the bottom row is in use and 0 otherwise.
    const int top = rows < video_rows() && video_bottom_row_in_use() ? video_rows() - rows : 0;
    // A new top moves every row on the terminal, so the remembered cells no longer stand for the
    // same places.
    if (top != t.top) {
        forget_screen();
        t.top = top;
    }
    if (t.needs_clear) {
        // The reset comes first, as many terminals clear with the current background colour.
        put(t.caps.sgr0);
        plain_text();
        put(t.caps.clear);
        t.attribute = unknown;
        t.at_row = t.at_column = unknown;
        t.needs_clear = false;
    }
    const std::uint16_t *cells = video_shown_cells() + top * video_columns;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < video_columns; ++column) {
            const int index = row * video_columns + column;
            const std::uint16_t cell = cells[index];
            if (t.shown_valid && t.shown[index] == cell) continue;
            // Without the newline glitch the last cell of the terminal scrolls it.
            if (row == t.rows - 1 && column == t.columns - 1 && !t.caps.eats_newline) continue;
            move_to(row, column);
            // A cell holds the attribute in its high byte and the character in its low byte:
            // 0x1E41 is an A in attribute 0x1E.
            set_attribute(cell >> 8);
            put_glyph(static_cast<std::uint8_t>(cell & 0xFF));
            t.shown[index] = cell;
            // Terminals differ in where the cursor stands after the last column, so the position
            // is unknown there and the next cell sends a movement.
            if (++t.at_column >= t.columns) t.at_row = t.at_column = unknown;
        }
    }
    t.shown_valid = true;
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    // Bit 0x20 of the shape's high byte hides the cursor, as on the PC: 0x2000 hides it, 0x0607
    // does not. A cursor on a row or column that is not shown is hidden too.
    const bool visible = (shape >> 8 & 0x20) == 0 && row >= top && row - top < rows && column < video_columns;
    if (visible) move_to(row - top, column);
    show_cursor(visible);
    flush();
}

void queue_key(std::uint16_t key) {
    // Behind the notice only the keys that end the program count.
    const int scan = key >> 8;
    if (key == 0 || (too_small_now() && scan != scan_escape && scan != scan_q)) return;
    // When the queue is full, further keys are dropped and the older ones keep their order.
    if (t.key_count < std::size(t.keys)) t.keys[t.key_count++] = key;
}

// Queues the keys at the front of the input. With complete false, an unfinished sequence uses no
// bytes and waits for the next read; complete says that no more bytes are to be expected.
void decode_input(bool complete) {
    while (t.in_length > 0) {
        std::uint16_t key = 0;
        const std::size_t used = decode_key(t.in, t.in_length, complete, &key);
        if (used == 0) break;
        queue_key(key);
        std::memmove(t.in, t.in + used, t.in_length - used);
        t.in_length -= used;
    }
}

// true when text holds what the capability sends, its delays left aside.
bool sends_also(const char *text, const char *capability) {
    if (text == nullptr || capability == nullptr) return false;
    // A delay such as $<5> is an instruction to terminfo and not text the terminal gets, so the
    // comparison stops before it.
    const char *delay = std::strstr(capability, "$<");
    const std::size_t length =
        delay != nullptr ? static_cast<std::size_t>(delay - capability) : std::strlen(capability);
    // An empty capability would match at any place in the text.
    if (length == 0) return false;
    for (; *text != '\0'; ++text)
        if (std::strncmp(text, capability, length) == 0) return true;
    return false;
}

void make_glyphs(bool utf8) {
    // The alternate set is used only if the terminal can both enter and leave it; otherwise all
    // line drawing falls back to ASCII.
    t.uses_alternate = !utf8 && t.caps.smacs != nullptr && t.caps.rmacs != nullptr;
    for (int byte = 0; byte < 256; ++byte) {
        Glyph &glyph = t.glyphs[byte];
        glyph = Glyph{};
        const auto code = static_cast<std::uint8_t>(byte);
        if (utf8) {
            glyph.length = static_cast<std::uint8_t>(host::cp437_to_utf8(code, glyph.bytes));
            continue;
        }
        const char line = cp437_line_drawing(code);
        // Zero when the terminal names no byte for this line character; that glyph alone then
        // becomes ASCII.
        const char shown = line != 0 && t.uses_alternate ? t.caps.line_drawing[static_cast<int>(line)] : '\0';
        glyph.alternate = shown != '\0';
        glyph.bytes[0] = glyph.alternate ? shown : cp437_to_ascii(code);
        glyph.length = 1;
    }
    t.alternate = t.uses_alternate ? unknown : 0;
}

bool open_terminal_type(const char *term, bool utf8) {
    if (!terminfo::load(term, t.out_fd)) {
        std::snprintf(t.failure, sizeof t.failure, "terminal type \"%s\" is not known to terminfo", term);
        return false;
    }
    t.caps.cup = terminfo::string("cup");
    t.caps.sgr0 = terminfo::string("sgr0");
    t.caps.setaf = terminfo::string("setaf");
    t.caps.setab = terminfo::string("setab");
    t.caps.bold = terminfo::string("bold");
    t.caps.blink = terminfo::string("blink");
    t.caps.civis = terminfo::string("civis");
    t.caps.cnorm = terminfo::string("cnorm");
    t.caps.smkx = terminfo::string("smkx");
    t.caps.rmkx = terminfo::string("rmkx");
    t.caps.clear = terminfo::string("clear");
    t.caps.smacs = terminfo::string("smacs");
    t.caps.rmacs = terminfo::string("rmacs");
    t.caps.enacs = terminfo::string("enacs");
    t.caps.colors = terminfo::number("colors");
    t.caps.eats_newline = terminfo::flag("xenl");
    t.caps.sgr0_ends_alternate = sends_also(t.caps.sgr0, t.caps.rmacs);
    // acsc is a list of pairs, the DEC character and then the terminal's byte for it: in "qjxk" q
    // is drawn with j and x with k. The mask keeps the index within the 128 entries, and a last
    // character without a partner is left out.
    if (const char *pairs = terminfo::string("acsc"); pairs != nullptr) {
        for (; pairs[0] != '\0' && pairs[1] != '\0'; pairs += 2)
            t.caps.line_drawing[pairs[0] & 0x7F] = pairs[1];
    }
    make_glyphs(utf8);
    // Cursor placement is the one capability that cannot be done without, since changed cells are
    // sent one by one at their places.
    if (t.caps.cup == nullptr) {
        std::snprintf(t.failure, sizeof t.failure, "terminal type \"%s\" cannot place the cursor", term);
        return false;
    }
    return true;
}

// The wake pipe and the signal flags are outside the object and so survive; start makes a pipe
// only when there is none.
void reset_state() {
    const int in_fd = t.in_fd;
    const int out_fd = t.out_fd;
    t = Terminal{};
    t.in_fd = in_fd;
    t.out_fd = out_fd;
}

}  // namespace

bool open_user() {
    if (t.opened && t.interactive) return true;
    reset_state();
    t.interactive_wanted = true;
    // Tried first, so the screen and keys work even with standard input or output redirected to a
    // file.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        t.in_fd = t.out_fd = fd;
    } else if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        t.in_fd = STDIN_FILENO;
        t.out_fd = STDOUT_FILENO;
    } else {
        t.in_fd = t.out_fd = -1;
    }
    // The modes read here are what release, end and the signal handlers put back, so without them
    // the terminal is not used.
    if (t.in_fd < 0 || ::tcgetattr(t.in_fd, &t.saved) != 0) {
        if (fd >= 0) ::close(fd);
        t.in_fd = t.out_fd = -1;
        std::snprintf(t.failure, sizeof t.failure,
                      "no terminal to show the screen on (/dev/tty cannot be opened and standard input "
                      "and output are not a terminal)");
        return false;
    }
    // Set before read_size, which asks for the size of an interactive terminal only.
    t.interactive = true;
    read_size();
    const char *term = std::getenv("TERM");
    t.opened = open_terminal_type(term != nullptr && *term != '\0' ? term : "vt100", host::locale_is_utf8());
    return t.opened;
}

bool open_output(int fd, const char *term, int rows, int columns, bool utf8) {
    reset_state();
    // interactive stays false, so drawing to this descriptor changes no terminal modes, installs
    // no signal handlers and keeps the given size.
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

void present() {
    // Nothing can be shown; the program learns it through terminal_unusable().
    if (!t.opened && t.interactive_wanted) t.unusable = true;
    if (t.opened && !t.released) draw();
}

std::uint16_t read_key() {
    // Called before the test below, so that a wanted terminal that did not open is noted as
    // unusable here too.
    present();
    if (!t.opened) return escape_key;
    for (;;) {
        // Each turn draws again, because the wait may have ended through a resize or a continue.
        present();
        if (t.key_count > 0) {
            const std::uint16_t key = t.keys[0];
            std::memmove(t.keys, t.keys + 1, (t.key_count - 1) * sizeof t.keys[0]);
            --t.key_count;
            return key;
        }
        pollfd fds[2] = {{t.in_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        // Waits without limit when no bytes are pending, and 40 ms when a sequence has begun, as a
        // lone Escape and the start of an arrow key look alike.
        const int ready = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, t.in_length > 0 ? escape_wait_ms : -1);
        if (ready < 0 && errno != EINTR) {
            t.lost = true;
            return escape_key;
        }
        if (ready == 0) {
            decode_input(true);
            continue;
        }
        if (ready > 0 && wake_pipe[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
            char drain[16];
            // The pipe does not block, so this ends once it is empty; bytes left in it would end
            // every later poll at once.
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = ::read(t.in_fd, t.in + t.in_length, sizeof t.in - t.in_length);
            // No bytes means the input has ended. Escape is returned so that the caller does not
            // wait for ever, and lost() tells it why.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                t.lost = true;
                return escape_key;
            }
            if (got > 0) t.in_length += static_cast<std::size_t>(got);
            // A full buffer is decoded as complete: an unfinished sequence has no room to grow,
            // and a read of zero bytes would look like the end of input.
            decode_input(t.in_length == sizeof t.in);
        }
    }
}

void release() {
    if (!t.started || t.released) return;
    // The last changes are shown first, and then the cursor is put where the program has it, for
    // the next program's output.
    draw();
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    if (!too_small_now()) move_to(terminal_row(row), column);
    put(t.caps.sgr0);
    plain_text();
    put(t.caps.cnorm);
    put(t.caps.rmkx);
    flush();
    // Comes after the flush, so everything sent while drawing goes out before the modes change.
    if (t.interactive) ::tcsetattr(t.in_fd, TCSANOW, &t.saved);
    t.released = true;
}

char read_answer() {
    if (!t.opened) return '\0';
    // Built from the saved modes and not the raw ones, so the answer can be read while the
    // terminal is released.
    termios single = t.saved;
    single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    ::tcsetattr(t.in_fd, TCSANOW, &single);
    unsigned char first = 0;
    ssize_t got;
    do got = ::read(t.in_fd, &first, 1);
    while (got < 0 && errno == EINTR);
    // The rest of an escape sequence belongs to the same key.
    pollfd more = {t.in_fd, POLLIN, 0};
    unsigned char rest[32];
    // Without this the tail of an arrow key would be read as the next answer. Other bytes typed
    // within the wait are dropped as well.
    while (got > 0 && ::poll(&more, 1, escape_wait_ms) > 0 && ::read(t.in_fd, rest, sizeof rest) > 0) {
    }
    ::tcsetattr(t.in_fd, TCSANOW, t.released || !t.started ? &t.saved : &t.raw);
    return got > 0 && first != 0x1B ? static_cast<char>(first) : '\0';
}

void reclaim() {
    if (!t.released) return;
    t.released = false;
    enter_raw_mode();
    // The other program may have written anywhere, so the next present repaints everything.
    forget_screen();
}

void end() {
    // A screen that was written but never presented still counts: the draw below then starts the
    // terminal and shows it before leaving.
    if (!t.opened || (!t.started && !video_drawn())) return;
    t.released = false;
    draw();
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    // Behind the notice the prompt comes below it.
    if (!too_small_now()) move_to(terminal_row(row), column);
    put(t.caps.sgr0);
    plain_text();
    put((shape >> 8 & 0x20) == 0 ? t.caps.cnorm : t.caps.civis);
    put(t.caps.rmkx);
    // The line ends with the program, as the DOS prompt begins on a new one.
    put_text("\r\n", 2);
    flush();
    if (t.interactive) ::tcsetattr(t.in_fd, TCSANOW, &t.saved);
    // A later present starts the terminal again from the beginning.
    t.started = false;
}

bool started() { return t.started; }

bool lost() { return !t.opened || t.lost; }

bool unusable() { return t.unusable; }

const char *failure() { return t.failure; }

std::uint64_t bytes_sent() { return t.sent; }

}  // namespace zivo::tty
