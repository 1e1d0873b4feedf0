// Inside the terminal wing only: the one terminal that tty.h drives, shared
// by the files that load its capabilities (tty_capabilities.cpp), draw on it
// (tty_drawing.cpp), read its keys (tty_input.cpp) and take it and give it
// back, around signals too (tty_signals.cpp). tty.cpp opens it.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "platform/video.h"

namespace zivo::tty {

constexpr int unknown = -1;
constexpr std::int8_t none = -1;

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
    const char *rev = nullptr;  // or smso, where the terminal has no rev
    const char *smul = nullptr;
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
    Sequence foreground[16]{};         // setaf for the colour numbers sent, made on first use
    Sequence background[8]{};
    std::uint16_t foreground_made = 0;  // a bit for each colour made
    std::uint8_t background_made = 0;
    Sequence bold_on{};
    Sequence blink_on{};
    Sequence reverse_on{};  // used only without colours
    Sequence underline_on{};
    Sequence right[video_columns + 1]{};   // cuf1 or cuf n, when free of control bytes
    bool right_made[video_columns + 1]{};  // right[n] is worked out (on first use: few are ever needed)
    const char *cuf = nullptr;
    bool plain_cup = false;  // cup is "ESC [ %i %p1 %d ; %p2 %d H"
    int shortest_cup = 0;    // its length at the first cell
    char cup_text[16]{};
};

// What a PC attribute sets on the terminal; none where the terminal has no
// such setting. Reverse and underline stand in for colours on a terminal
// without them.
struct Pen {
    std::int8_t foreground;
    std::int8_t background;
    bool bold;
    bool blink;
    bool reverse;
    bool underline;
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

    // Bytes read and not yet keys: a sequence waiting for its rest, or keys
    // the full queue cannot take yet. Reads stop while it is full.
    unsigned char in[256];
    std::size_t in_length = 0;
    std::uint16_t keys[64];  // decoded, for read_key to give in order
    std::size_t key_count = 0;

    char restore[256];
    std::size_t restore_length = 0;

    char failure[160] = "";
};

extern Terminal t;        // tty.cpp
extern int wake_pipe[2];  // tty_signals.cpp: written by the signal handlers to wake read_key
void read_size();         // tty.cpp: the user's terminal's size, when it tells it

// tty_capabilities.cpp: the attribute of the program's cursor bar, shown in
// reverse on a terminal without colours.
extern int bar_attribute;

// tty_capabilities.cpp
bool open_terminal_type(const char *term, bool utf8);  // false, with t.failure, when unfit
const Sequence &right_by(int count);                   // the cheapest move right by count cells
const Sequence &foreground_of(int colour);             // setaf of the colour, made on first use
const Sequence &background_of(int colour);             // setab likewise
void make_pens();                                      // t.pens, for the capabilities and bar_attribute
std::size_t sent_length(const char *capability);       // its bytes before any delay

// tty_drawing.cpp
void flush();
void put_text(const char *bytes, std::size_t length);
void put(const char *capability);
void plain_text();
void reset_pen();
void move_to(int row, int column);
void forget_screen();  // the next frame clears and repaints every cell
int shown_rows();
bool too_small_now();
int terminal_row(int video_row);
void draw();

// tty_signals.cpp
void start();
void handle_resize();
void handle_continue();

}  // namespace zivo::tty
