#include "platform/terminal/tty.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/terminal/terminfo.h"
#include "platform/terminal/tty_state.h"
#include "platform/text_mode.h"
#include "platform/video.h"

namespace zivo::tty {

// The output: bytes gathered in one buffer, glyphs in their character set.

namespace {

int put_byte(int byte) {
    if (t.out_length == sizeof t.out) flush();
    t.out[t.out_length++] = static_cast<char>(byte);
    return byte;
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
           a.blink == b.blink && a.reverse == b.reverse && a.underline == b.underline;
}

}  // namespace

void flush() {
    t.sent += write_until_error(t.out_fd, t.out, t.out_length);
    t.out_length = 0;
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

// Leaves the alternate set before text that is no cell: the notice, the end.
void plain_text() {
    if (t.uses_alternate) select_alternate(false);
}

// sgr0: every setting off, and perhaps the normal character set.
void reset_pen() {
    put(t.caps.sgr0);
    if (t.caps.sgr0_ends_alternate)
        t.alternate = 0;
    else if (t.alternate != 0)
        t.alternate = unknown;
    t.pen = Pen{none, none, false, false, false, false};
    t.pen_known = true;
    t.attribute = unknown;
}

// Colours and cursor moves, each the cheapest the terminal has.

namespace {

// Sets the terminal's colours for a PC attribute, sending only what changes:
// sgr0 only when bold, blink, reverse or underline must go, the rest in one
// sequence where the terminal's own sequences are plain SGR.
void set_attribute(int attribute) {
    if (t.pen_known && attribute == t.attribute) return;
    const Pen &pen = t.pens[attribute];
    if (!t.pen_known || (t.pen.bold && !pen.bold) || (t.pen.blink && !pen.blink) ||
        (t.pen.reverse && !pen.reverse) || (t.pen.underline && !pen.underline))
        reset_pen();
    const Sequence *parts[6];
    int count = 0;
    if (pen.blink && !t.pen.blink) parts[count++] = &t.caps.blink_on;
    if (pen.bold && !t.pen.bold) parts[count++] = &t.caps.bold_on;
    if (pen.reverse && !t.pen.reverse) parts[count++] = &t.caps.reverse_on;
    if (pen.underline && !t.pen.underline) parts[count++] = &t.caps.underline_on;
    if (pen.foreground != t.pen.foreground && pen.foreground >= 0) parts[count++] = &foreground_of(pen.foreground);
    if (pen.background != t.pen.background && pen.background >= 0) parts[count++] = &background_of(pen.background);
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

// A blank shows its background, reverse video and underline, and blink
// (which some consoles draw as a bright background), under the cursor its
// foreground too.
bool blanks_alike(const Pen &a, const Pen &b) {
    return a.background == b.background && a.blink == b.blink && a.reverse == b.reverse &&
           a.underline == b.underline;
}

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

void show_cursor(bool visible) {
    if (t.cursor_visible == static_cast<int>(visible)) return;
    put(visible ? t.caps.cnorm : t.caps.civis);
    t.cursor_visible = visible;
}

}  // namespace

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

// The frame: the cells that changed since the last one, or a notice.

namespace {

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
    // Without colours cleared cells are plain: white on black, or green on
    // black, which shows the same, where white on black is the bar's.
    const int attribute = t.caps.has_colours && known ? clear_attribute(cells, rows * video_columns)
                          : bar_attribute == 0x07 && !t.caps.has_colours ? 0x02
                                                                         : 0x07;
    if (known) set_attribute(attribute);
    put(t.caps.clear);
    t.at_row = t.at_column = 0;
    t.shown_valid = known;
    if (known) std::fill_n(t.shown, rows * video_columns, static_cast<std::uint16_t>(attribute << 8 | ' '));
    t.needs_clear = false;
}

}  // namespace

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

void present() {
    // Nothing can be shown; the program learns it through terminal_unusable().
    if (!t.opened && t.interactive_wanted) t.unusable = true;
    if (t.opened && !t.released) draw();
}

}  // namespace zivo::tty
