#include "platform/terminal/tty.h"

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

#include "platform/code_page.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminfo.h"
#include "platform/text_mode.h"
#include "platform/video.h"

namespace zivo::tty {

namespace {

constexpr int unknown = -1;
constexpr std::int8_t none = -1;
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::uint16_t escape_key = 0x011B;
constexpr int escape_wait_ms = 40;

// A sequence made from a capability once, when the terminal is opened.
struct Sequence {
    char text[32];
    std::uint8_t length;  // the bytes the terminal gets, delays aside; 0 when it has none
    bool padded;          // holds a delay: sent through terminfo
    bool sgr;             // "ESC [ digits and semicolons m": joins other such sequences in one
    const char *unfit;    // too long for text: this capability, sent as it is or filled in
    bool filled;
    int parameter;
};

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
    bool has_colours = false;
    bool eats_newline = false;
    bool wraps = false;  // am and xenl: a glyph in the last column leaves the next one to the next row
    bool back_color_erase = false;     // a clear takes the current background
    bool sgr0_ends_alternate = false;  // sgr0 also selects the normal character set
    char line_drawing[128]{};          // acsc: the terminal's byte for each DEC line-drawing character
    Sequence foreground[16]{};         // setaf for the colour numbers sent
    Sequence background[8]{};
    Sequence bold_on{};
    Sequence blink_on{};
    Sequence right[video_columns + 1]{};   // cuf1 or cuf n, when free of control bytes
    bool right_made[video_columns + 1]{};  // right[n] is worked out (on first use: few are ever needed)
    const char *cuf = nullptr;
    bool plain_cup = false;  // cup is "ESC [ %i %p1 %d ; %p2 %d H"
    int shortest_cup = 0;    // its length at the first cell
    char cup_text[16]{};
};

// What a PC attribute sets on the terminal; none where the terminal has no
// such setting.
struct Pen {
    std::int8_t foreground;
    std::int8_t background;
    bool bold;
    bool blink;
};

// What one code page byte sends: UTF-8, or a byte of the line-drawing set or
// of ASCII when the locale is not UTF-8.
struct Glyph {
    char bytes[3];
    std::uint8_t length;
    bool alternate;  // in the terminal's alternate (line-drawing) character set
};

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

    std::uint16_t shown[video_max_rows * video_columns]{};
    bool shown_valid = false;
    bool needs_clear = true;
    bool notice_shown = false;
    Pen pens[256]{};  // by attribute
    Pen pen{};        // what the terminal has set
    bool pen_known = false;
    int attribute = unknown;               // the attribute set last, unknown while only sgr0 was
    const std::uint16_t *frame = nullptr;  // the video cells of the terminal's first row
    int cursor_index = unknown;            // the cell under the visible cursor
    int at_row = unknown;
    int at_column = unknown;
    int cursor_visible = unknown;
    bool lost = false;
    bool interactive_wanted = false;  // the user's terminal was asked for
    bool unusable = false;            // it was to show a frame and could not

    char out[16384];
    std::size_t out_length = 0;
    std::uint64_t sent = 0;

    unsigned char in[256];
    std::size_t in_length = 0;
    std::uint16_t keys[64];
    std::size_t key_count = 0;

    char restore[256];
    std::size_t restore_length = 0;

    char failure[160] = "";
};

Terminal t;
int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t continued = 0;

void flush() {
    t.sent += write_until_error(t.out_fd, t.out, t.out_length);
    t.out_length = 0;
}

int put_byte(int byte) {
    if (t.out_length == sizeof t.out) flush();
    t.out[t.out_length++] = static_cast<char>(byte);
    return byte;
}

void put_text(const char *bytes, std::size_t length) {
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

void send(const Sequence &sequence) {
    if (sequence.unfit != nullptr)
        put(sequence.filled ? terminfo::format(sequence.unfit, sequence.parameter) : sequence.unfit);
    else if (sequence.padded)
        put(sequence.text);
    else
        put_text(sequence.text, sequence.length);
}

bool same_pen(const Pen &a, const Pen &b) {
    return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
           a.blink == b.blink;
}

// sgr0: every setting off, and perhaps the normal character set.
void reset_pen() {
    put(t.caps.sgr0);
    if (t.caps.sgr0_ends_alternate)
        t.alternate = 0;
    else if (t.alternate != 0)
        t.alternate = unknown;
    t.pen = Pen{none, none, false, false};
    t.pen_known = true;
    t.attribute = unknown;
}

// Sets the terminal's colours for a PC attribute, sending only what changes:
// sgr0 only when bold or blink must go, the rest in one sequence where the
// terminal's own sequences are plain SGR.
void set_attribute(int attribute) {
    if (t.pen_known && attribute == t.attribute) return;
    const Pen &pen = t.pens[attribute];
    if (!t.pen_known || (t.pen.bold && !pen.bold) || (t.pen.blink && !pen.blink)) reset_pen();
    const Sequence *parts[4];
    int count = 0;
    if (pen.blink && !t.pen.blink) parts[count++] = &t.caps.blink_on;
    if (pen.bold && !t.pen.bold) parts[count++] = &t.caps.bold_on;
    if (pen.foreground != t.pen.foreground) parts[count++] = &t.caps.foreground[pen.foreground];
    if (pen.background != t.pen.background) parts[count++] = &t.caps.background[pen.background];
    bool joined = count > 1;
    for (int i = 0; i < count; ++i) joined = joined && parts[i]->sgr;
    if (joined) {
        char text[std::size(parts) * sizeof(Sequence::text)];
        std::size_t length = 0;
        for (int i = 0; i < count; ++i) {
            // Each part without its "ESC [" and "m", parted by ';'.
            const std::size_t body = parts[i]->length - 3U;
            if (i == 0) {
                std::memcpy(text, parts[i]->text, body + 2);
                length = body + 2;
            } else {
                text[length++] = ';';
                std::memcpy(text + length, parts[i]->text + 2, body);
                length += body;
            }
        }
        text[length++] = 'm';
        put_text(text, length);
    } else {
        for (int i = 0; i < count; ++i) send(*parts[i]);
    }
    t.pen = pen;
    t.attribute = attribute;
}

bool blank(std::uint16_t cell) { return (cell & 0xFF) == ' ' || (cell & 0xFF) == 0; }

// A blank shows its background and blink (which some consoles draw as a
// bright background), under the cursor its foreground too.
bool blanks_alike(const Pen &a, const Pen &b) { return a.background == b.background && a.blink == b.blink; }

bool looks_same_blank(std::uint16_t a, std::uint16_t b, int index) {
    const Pen &first = t.pens[a >> 8];
    const Pen &second = t.pens[b >> 8];
    return index == t.cursor_index ? same_pen(first, second) : blanks_alike(first, second);
}

// Whether writing the cell again in the current colours leaves the terminal
// showing what it shows: a way to pass over it.
bool rewritable(int index, std::uint16_t cell) {
    const std::uint16_t old = t.shown[index];
    if (t.uses_alternate && t.alternate != static_cast<int>(t.glyphs[cell & 0xFF].alternate)) return false;
    if (blank(cell) && blank(old) && index != t.cursor_index)
        return blanks_alike(t.pens[old >> 8], t.pen) && blanks_alike(t.pens[cell >> 8], t.pen);
    return cell == old && same_pen(t.pens[cell >> 8], t.pen);
}

constexpr int too_dear = 1 << 20;

// Bytes to pass from one column of a row to a later one by writing its cells
// again, too_dear when one cannot be or it costs more than limit.
int rewrite_cost(int row, int from, int to, int limit) {
    if (t.frame == nullptr || !t.shown_valid || !t.pen_known || t.attribute == unknown) return too_dear;
    int cost = 0;
    for (int column = from; column < to && cost <= limit; ++column) {
        const int index = row * video_columns + column;
        const std::uint16_t cell = t.frame[index];
        if (!rewritable(index, cell)) return too_dear;
        cost += t.glyphs[cell & 0xFF].length;
    }
    return cost <= limit ? cost : too_dear;
}

void rewrite(int row, int from, int to) {
    for (int column = from; column < to; ++column) {
        const int index = row * video_columns + column;
        const std::uint16_t cell = t.frame[index];
        const Glyph &glyph = t.glyphs[cell & 0xFF];
        put_text(glyph.bytes, glyph.length);
        // A blank now has the current colours.
        if (blank(cell)) t.shown[index] = static_cast<std::uint16_t>((cell & 0xFF) | t.attribute << 8);
    }
}

// The cheaper way right along a row: cells written again or cuf.
struct Step {
    int cost;
    bool rewrite;
};

Sequence make_sequence(const char *capability, bool with_parameter, int parameter);
bool escapes_only(const Sequence &sequence);

// The cheapest move right by count cells, worked out the first time it is needed.
const Sequence &right_by(int count) {
    Capabilities &caps = t.caps;
    if (!caps.right_made[count]) {
        caps.right_made[count] = true;
        if (caps.cuf != nullptr) {
            const Sequence by_count = make_sequence(caps.cuf, true, count);
            if (escapes_only(by_count) &&
                (caps.right[count].length == 0 || by_count.length < caps.right[count].length))
                caps.right[count] = by_count;
        }
    }
    return caps.right[count];
}

Step step_right(int row, int from, int to) {
    if (from == to) return {0, false};
    const Sequence &right = right_by(to - from);
    const int by_cuf = right.length > 0 ? right.length : too_dear;
    const int by_rewrite = rewrite_cost(row, from, to, by_cuf);
    return by_rewrite <= by_cuf ? Step{by_rewrite, true} : Step{by_cuf, false};
}

void take_step(int row, int from, int to, Step step) {
    if (from == to) return;
    if (step.rewrite)
        rewrite(row, from, to);
    else
        send(right_by(to - from));
}

std::size_t sent_length(const char *capability) {
    const char *delay = std::strstr(capability, "$<");
    return delay != nullptr ? static_cast<std::size_t>(delay - capability) : std::strlen(capability);
}

// cup for a place, made here when it is the plain "ESC [ row ; column H".
const char *cursor_address(int row, int column) {
    if (!t.caps.plain_cup) return terminfo::format(t.caps.cup, row, column);
    char *text = t.caps.cup_text;
    std::size_t length = 0;
    text[length++] = '\x1b';
    text[length++] = '[';
    for (int number : {row + 1, column + 1}) {
        if (number >= 100) text[length++] = static_cast<char>('0' + number / 100);
        if (number >= 10) text[length++] = static_cast<char>('0' + number / 10 % 10);
        text[length++] = static_cast<char>('0' + number % 10);
        text[length++] = ';';
    }
    text[length - 1] = 'H';
    text[length] = '\0';
    return text;
}

// Moves the cursor the shortest way: right along the row, on from the wrap
// at the end of the row above, or cup.
void move_to(int row, int column) {
    if (row == t.at_row && column == t.at_column) return;
    enum { by_cup, along, wrapped } way = by_cup;
    int best = too_dear;
    Step step{};
    const bool known = t.at_row >= 0 && t.at_column >= 0;
    const bool pending = known && t.at_column == t.columns;  // after the last column
    if (known && !pending && row == t.at_row && column > t.at_column) {
        step = step_right(row, t.at_column, column);
        best = step.cost;
        way = along;
    }
    if (pending && row == t.at_row + 1) {
        const int cost = column == 0 ? 0 : rewrite_cost(row, 0, column, best - 1);
        if (cost < best) {
            best = cost;
            step = Step{cost, true};
            way = wrapped;
        }
    }
    const char *cup = nullptr;
    if (best > t.caps.shortest_cup) {
        cup = cursor_address(row, column);
        if (static_cast<int>(sent_length(cup)) < best) way = by_cup;
    }
    switch (way) {
        case along:
            take_step(row, t.at_column, column, step);
            break;
        case wrapped:
            take_step(row, 0, column, step);
            break;
        case by_cup:
            if (cup != nullptr) put(cup);
            break;
    }
    t.at_row = row;
    t.at_column = column;
}

void show_cursor(bool visible) {
    if (t.cursor_visible == static_cast<int>(visible)) return;
    put(visible ? t.caps.cnorm : t.caps.civis);
    t.cursor_visible = visible;
}

void forget_screen() {
    t.shown_valid = false;
    t.needs_clear = true;
    t.pen_known = false;
    t.attribute = unknown;
    t.frame = nullptr;
    t.at_row = unknown;
    t.at_column = unknown;
    t.cursor_visible = unknown;
    t.alternate = t.uses_alternate ? unknown : 0;
}

// The rows of the mode that the terminal shows: all, or all but one.
int shown_rows() { return std::min(video_rows(), t.rows); }

bool too_small_now() { return t.columns < video_columns || t.rows < video_rows() - 1; }

// The terminal row that shows a video row, kept on the terminal.
int terminal_row(int video_row) { return std::clamp(video_row - t.top, 0, shown_rows() - 1); }

void read_size() {
    winsize size{};
    if (t.interactive && ::ioctl(t.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        t.rows = size.ws_row;
        t.columns = size.ws_col;
    }
}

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

void show_notice() {
    if (t.notice_shown) return;
    put(t.caps.sgr0);
    plain_text();
    put(t.caps.clear);
    char text[128];
    std::snprintf(text, sizeof text, "zivo needs a terminal of at least 80 x %d; this one is %d x %d.",
                  video_rows() - 1, t.columns, t.rows);
    text[std::min<std::size_t>(sizeof text - 1, static_cast<std::size_t>(t.columns))] = '\0';
    put_text(text, std::strlen(text));
    forget_screen();
    t.needs_clear = true;
    t.notice_shown = true;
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

// The attribute to clear with: the commonest among the blank cells, without
// blink and bold, which terminals differ in keeping on cleared cells.
int clear_attribute(const std::uint16_t *cells, int count) {
    const int kept = t.caps.colors >= 16 ? 0x7F : 0x77;
    int counts[256]{};
    int best = 0x07;
    for (int i = 0; i < count; ++i) {
        if (!blank(cells[i])) continue;
        const int attribute = cells[i] >> 8 & kept;
        if (++counts[attribute] > counts[best]) best = attribute;
    }
    return best;
}

// Clears the terminal and homes the cursor. Where the cleared cells show a
// known colour (a terminal without colours, or one that clears to the
// current background and shows exactly the screen), the shadow copy holds
// them, so that blanks of that colour need not be sent.
void clear_screen(const std::uint16_t *cells, int rows) {
    reset_pen();
    plain_text();
    const bool known = !t.caps.has_colours ||
                       (t.caps.back_color_erase && t.columns == video_columns && t.rows <= video_rows());
    const int attribute = t.caps.has_colours && known ? clear_attribute(cells, rows * video_columns) : 0x07;
    if (known) set_attribute(attribute);
    put(t.caps.clear);
    t.at_row = t.at_column = 0;
    t.shown_valid = known;
    if (known) std::fill_n(t.shown, rows * video_columns, static_cast<std::uint16_t>(attribute << 8 | ' '));
    t.needs_clear = false;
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
    const int top = rows < video_rows() && video_bottom_row_in_use() ? video_rows() - rows : 0;
    if (top != t.top) {
        forget_screen();
        t.top = top;
    }
    const std::uint16_t *cells = video_shown_cells() + top * video_columns;
    if (t.needs_clear) clear_screen(cells, rows);
    t.frame = cells;
    std::uint8_t cursor_row, cursor_column;
    std::uint16_t shape;
    bios_get_cursor(&cursor_row, &cursor_column, &shape);
    const bool visible = (shape >> 8 & 0x20) == 0 && cursor_row >= top && cursor_row - top < rows &&
                         cursor_column < video_columns;
    t.cursor_index = visible ? (cursor_row - top) * video_columns + cursor_column : unknown;
    for (int row = 0; row < rows; ++row) {
        const int start = row * video_columns;
        if (t.shown_valid &&
            std::memcmp(t.shown + start, cells + start, sizeof t.shown[0] * video_columns) == 0)
            continue;
        for (int column = 0; column < video_columns; ++column) {
            const int index = start + column;
            const std::uint16_t cell = cells[index];
            if (t.shown_valid) {
                const std::uint16_t old = t.shown[index];
                if (old == cell || (blank(cell) && blank(old) && looks_same_blank(old, cell, index)))
                    continue;
            }
            // Without the newline glitch the last cell of the terminal scrolls it.
            if (row == t.rows - 1 && column == t.columns - 1 && !t.caps.eats_newline) continue;
            if (row != t.at_row || column != t.at_column) move_to(row, column);
            if (!t.pen_known || cell >> 8 != t.attribute) set_attribute(cell >> 8);
            put_glyph(static_cast<std::uint8_t>(cell & 0xFF));
            t.shown[index] = cell;
            if (++t.at_column < t.columns) continue;
            if (t.caps.wraps)
                t.at_column = t.columns;  // the next glyph goes to the next row
            else
                t.at_row = t.at_column = unknown;
        }
    }
    t.shown_valid = true;
    // A wrap is relied on only within a frame, where only colours and character
    // sets come between it and the next glyph.
    if (t.at_column == t.columns) t.at_row = t.at_column = unknown;
    if (visible) move_to(cursor_row - top, cursor_column);
    show_cursor(visible);
    flush();
}

void queue_key(std::uint16_t key) {
    // Behind the notice only the keys that end the program count.
    const int scan = key >> 8;
    if (key == 0 || (too_small_now() && scan != scan_escape && scan != scan_q)) return;
    if (t.key_count < std::size(t.keys)) t.keys[t.key_count++] = key;
}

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
    const char *delay = std::strstr(capability, "$<");
    const std::size_t length =
        delay != nullptr ? static_cast<std::size_t>(delay - capability) : std::strlen(capability);
    if (length == 0) return false;
    for (; *text != '\0'; ++text)
        if (std::strncmp(text, capability, length) == 0) return true;
    return false;
}

// A capability as it stands, or filled in with one number.
Sequence make_sequence(const char *capability, bool with_parameter = false, int parameter = 0) {
    Sequence sequence{};
    if (capability == nullptr) return sequence;
    const char *filled = with_parameter ? terminfo::format(capability, parameter) : capability;
    const std::size_t length = std::strlen(filled);
    if (length >= sizeof sequence.text) {
        sequence.unfit = capability;
        sequence.filled = with_parameter;
        sequence.parameter = parameter;
        sequence.length = static_cast<std::uint8_t>(std::min<std::size_t>(sent_length(filled), 255));
        return sequence;
    }
    capability = filled;
    std::memcpy(sequence.text, capability, length + 1);
    sequence.padded = std::strstr(capability, "$<") != nullptr;
    sequence.length = static_cast<std::uint8_t>(sent_length(capability));
    bool sgr = !sequence.padded && length > 3 && std::strncmp(capability, "\x1b[", 2) == 0 &&
               capability[length - 1] == 'm';
    for (std::size_t i = 2; sgr && i + 1 < length; ++i)
        sgr = (capability[i] >= '0' && capability[i] <= '9') || capability[i] == ';';
    sequence.sgr = sgr;
    return sequence;
}

bool escapes_only(const Sequence &sequence) {
    if (sequence.length == 0 || sequence.unfit != nullptr) return false;
    for (std::size_t i = 0; i < sequence.length; ++i) {
        const auto byte = static_cast<unsigned char>(sequence.text[i]);
        if ((byte < 0x20 && byte != 0x1B) || byte == 0x7F) return false;
    }
    return true;
}

// The sequences and colour settings made once for the terminal type.
void make_sequences() {
    Capabilities &caps = t.caps;
    caps.has_colours = caps.colors >= 8 && caps.setaf != nullptr && caps.setab != nullptr;
    if (caps.has_colours) {
        for (int colour = 0; colour < 16; ++colour)
            caps.foreground[colour] = make_sequence(caps.setaf, true, colour);
        for (int colour = 0; colour < 8; ++colour)
            caps.background[colour] = make_sequence(caps.setab, true, colour);
    }
    caps.bold_on = make_sequence(caps.bold);
    caps.blink_on = make_sequence(caps.blink);
    // A frame holds no control byte but ESC: cuf1 as ^L or cuf as one is left out.
    if (const Sequence one = make_sequence(terminfo::string("cuf1")); escapes_only(one)) caps.right[1] = one;
    caps.cuf = terminfo::string("cuf");
    if (caps.cup != nullptr) {
        caps.plain_cup = std::strcmp(caps.cup, "\x1b[%i%p1%d;%p2%dH") == 0;
        caps.shortest_cup = static_cast<int>(sent_length(terminfo::format(caps.cup, 0, 0)));
    }
    for (int attribute = 0; attribute < 256; ++attribute) {
        const int foreground = attribute & 0x0F;
        Pen &pen = t.pens[attribute];
        pen.blink = (attribute & 0x80) != 0 && caps.blink_on.length > 0;
        pen.bold = foreground >= 8 && caps.colors < 16 && caps.bold_on.length > 0;
        pen.foreground = none;
        pen.background = none;
        if (caps.has_colours) {
            const int bright = foreground >= 8 && caps.colors >= 16 ? 8 : 0;
            pen.foreground = static_cast<std::int8_t>(pc_to_ansi[foreground & 7] + bright);
            pen.background = static_cast<std::int8_t>(pc_to_ansi[attribute >> 4 & 7]);
        }
    }
}

void make_glyphs(bool utf8) {
    t.uses_alternate = !utf8 && t.caps.smacs != nullptr && t.caps.rmacs != nullptr;
    for (int byte = 0; byte < 256; ++byte) {
        Glyph &glyph = t.glyphs[byte];
        glyph = Glyph{};
        const auto code = static_cast<std::uint8_t>(byte);
        if (utf8) {
            glyph.length = static_cast<std::uint8_t>(cp437_to_utf8(code, glyph.bytes));
            continue;
        }
        const char line = cp437_line_drawing(code);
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
    t.caps.wraps = t.caps.eats_newline && terminfo::flag("am");
    t.caps.back_color_erase = terminfo::flag("bce");
    t.caps.sgr0_ends_alternate = sends_also(t.caps.sgr0, t.caps.rmacs);
    if (const char *pairs = terminfo::string("acsc"); pairs != nullptr) {
        for (; pairs[0] != '\0' && pairs[1] != '\0'; pairs += 2)
            t.caps.line_drawing[pairs[0] & 0x7F] = pairs[1];
    }
    make_sequences();
    make_glyphs(utf8);
    if (t.caps.cup == nullptr) {
        std::snprintf(t.failure, sizeof t.failure, "terminal type \"%s\" cannot place the cursor", term);
        return false;
    }
    return true;
}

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
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        t.in_fd = t.out_fd = fd;
    } else if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        t.in_fd = STDIN_FILENO;
        t.out_fd = STDOUT_FILENO;
    } else {
        t.in_fd = t.out_fd = -1;
    }
    if (t.in_fd < 0 || ::tcgetattr(t.in_fd, &t.saved) != 0) {
        if (fd >= 0) ::close(fd);
        t.in_fd = t.out_fd = -1;
        std::snprintf(t.failure, sizeof t.failure,
                      "no terminal to show the screen on (/dev/tty cannot be opened and standard input "
                      "and output are not a terminal)");
        return false;
    }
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

void present() {
    // Nothing can be shown; the program learns it through terminal_unusable().
    if (!t.opened && t.interactive_wanted) t.unusable = true;
    if (t.opened && !t.released) draw();
}

std::uint16_t read_key() {
    present();
    if (!t.opened) return escape_key;
    for (;;) {
        present();
        if (t.key_count > 0) {
            const std::uint16_t key = t.keys[0];
            std::memmove(t.keys, t.keys + 1, (t.key_count - 1) * sizeof t.keys[0]);
            --t.key_count;
            return key;
        }
        pollfd fds[2] = {{t.in_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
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
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = ::read(t.in_fd, t.in + t.in_length, sizeof t.in - t.in_length);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                t.lost = true;
                return escape_key;
            }
            if (got > 0) t.in_length += static_cast<std::size_t>(got);
            decode_input(t.in_length == sizeof t.in);
        }
    }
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

char read_answer() {
    if (!t.opened) return '\0';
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
    while (got > 0 && ::poll(&more, 1, escape_wait_ms) > 0 && ::read(t.in_fd, rest, sizeof rest) > 0) {
    }
    ::tcsetattr(t.in_fd, TCSANOW, t.released || !t.started ? &t.saved : &t.raw);
    return got > 0 && first != 0x1B ? static_cast<char>(first) : '\0';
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

bool started() { return t.started; }

bool lost() { return !t.opened || t.lost; }

bool unusable() { return t.unusable; }

const char *failure() { return t.failure; }

std::uint64_t bytes_sent() { return t.sent; }

}  // namespace zivo::tty
