#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/console.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"

namespace zivo {
namespace {

// The frames the terminal backend sends for a terminal type, read back by
// libvterm as that terminal would show them.
class TtyOutputTest : public ::testing::Test {
protected:
    void start(const char *term, int rows = 25, bool utf8 = true, int columns = 80) {
        if (vt != nullptr) vterm_free(vt);
        if (fd >= 0) ::close(fd);
        read_so_far = 0;
        fd = ::memfd_create("frames", 0);
        ASSERT_GE(fd, 0);
        terminal_set_bar_attribute(0x70);
        ASSERT_TRUE(terminal_use_output(fd, term, rows, columns, utf8));
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    void SetUp() override { start("xterm-256color"); }
    void TearDown() override {
        terminal_set_bar_attribute(0x70);
        if (vt != nullptr) vterm_free(vt);
        if (fd >= 0) ::close(fd);
    }

    // Presents a frame and returns the bytes it sent, fed into libvterm.
    std::string frame() {
        terminal_present();
        std::string bytes;
        char buffer[4096];
        ssize_t got;
        while ((got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(read_so_far))) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            read_so_far += static_cast<std::size_t>(got);
        }
        vterm_input_write(vt, bytes.data(), bytes.size());
        return bytes;
    }

    VTermScreenCell cell(int row, int column) {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{row, column}, &c);
        return c;
    }

    std::string glyph(int row, int column) {
        const VTermScreenCell c = cell(row, column);
        std::string utf8;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
            const uint32_t ch = c.chars[i];
            if (ch < 0x80) {
                utf8 += static_cast<char>(ch);
            } else if (ch < 0x800) {
                utf8 += static_cast<char>(0xC0 | ch >> 6);
                utf8 += static_cast<char>(0x80 | (ch & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | ch >> 12);
                utf8 += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
                utf8 += static_cast<char>(0x80 | (ch & 0x3F));
            }
        }
        return utf8.empty() ? " " : utf8;
    }

    // The terminal row as text, a blank for each empty cell.
    std::string row_text(int row, int length = 80) {
        std::string text;
        for (int column = 0; column < length; ++column) text += glyph(row, column);
        return text;
    }

    void write(int row, int column, const std::string &text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            put(row, column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), 0x07);
    }

    void put(int row, int column, std::uint8_t character, std::uint8_t attribute, int count = 1) {
        bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
        bios_write_char(character, attribute, static_cast<std::uint16_t>(count));
    }

    int fd = -1;
    std::size_t read_so_far = 0;
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
};

int index_of(const VTermColor &colour) { return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1; }

TEST_F(TtyOutputTest, PcColoursReachTheTerminal) {
    struct Case {
        std::uint8_t attribute;
        int foreground, background;
        bool blink;
    };
    const Case cases[] = {
        {0x07, 7, 0, false},  {0x0E, 11, 0, false}, {0x0F, 15, 0, false}, {0x70, 0, 7, false},
        {0x01, 4, 0, false},  {0x1F, 15, 4, false}, {0x06, 3, 0, false},  {0x30, 0, 6, false},
        {0x4A, 10, 1, false}, {0x8C, 9, 0, true},   {0xF5, 5, 7, true},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) put(i, 0, 'x', cases[i].attribute);
    frame();
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const VTermScreenCell c = cell(i, 0);
        EXPECT_EQ(index_of(c.fg), cases[i].foreground) << std::hex << int(cases[i].attribute);
        EXPECT_EQ(index_of(c.bg), cases[i].background) << std::hex << int(cases[i].attribute);
        EXPECT_EQ(c.attrs.blink != 0, cases[i].blink) << std::hex << int(cases[i].attribute);
        EXPECT_EQ(glyph(i, 0), "x");
    }
}

TEST_F(TtyOutputTest, EightColourTerminalsShowBrightAsBold) {
    start("xterm");
    put(0, 0, 'y', 0x0E);
    put(1, 0, 'g', 0x07);
    frame();
    EXPECT_EQ(index_of(cell(0, 0).fg), 3);
    EXPECT_TRUE(cell(0, 0).attrs.bold);
    EXPECT_EQ(index_of(cell(1, 0).fg), 7);
    EXPECT_FALSE(cell(1, 0).attrs.bold);
}

TEST_F(TtyOutputTest, EveryByteIsShownAsItsGlyph) {
    const std::pair<std::uint8_t, const char *> glyphs[] = {
        {218, "┌"}, {191, "┐"}, {192, "└"}, {217, "┘"}, {196, "─"}, {179, "│"}, {205, "═"},
        {209, "╤"}, {24, "↑"},  {25, "↓"},  {26, "→"},  {27, "←"},  {0, " "},   {7, "•"},
        {10, "◙"},  {13, "♪"},  {127, "⌂"}, {130, "é"}, {225, "ß"}, {'A', "A"},
    };
    for (int i = 0; i < static_cast<int>(std::size(glyphs)); ++i) put(2, i, glyphs[i].first, 0x07);
    const std::string bytes = frame();
    for (int i = 0; i < static_cast<int>(std::size(glyphs)); ++i)
        EXPECT_EQ(glyph(2, i), glyphs[i].second) << i;
    for (unsigned char byte : bytes) {
        EXPECT_TRUE(byte == 0x1B || (byte >= 0x20 && byte != 0x7F)) << "control byte " << int(byte);
    }
}

TEST_F(TtyOutputTest, OnlyChangedCellsAreSent) {
    for (int row = 0; row < 25; ++row) put(row, 0, static_cast<std::uint8_t>('a' + row % 26), 0x1E, 80);
    const std::string full = frame();
    EXPECT_EQ(frame(), "");  // nothing changed, nothing sent
    put(12, 0, '#', 0x70, 80);
    const std::string one_line = frame();
    EXPECT_GT(one_line.size(), 80u);
    EXPECT_LT(one_line.size(), 200u);
    EXPECT_GT(full.size(), 25 * one_line.size() / 2);
    EXPECT_EQ(glyph(12, 79), "#");
    EXPECT_EQ(index_of(cell(12, 79).bg), 7);
    EXPECT_EQ(glyph(11, 5), "l");
    put(3, 7, '!', 0x1E);
    const std::string one_cell = frame();
    EXPECT_LT(one_cell.size(), 40u);
    EXPECT_EQ(glyph(3, 7), "!");
}

// The bytes sent between two glyphs of a frame.
std::string between(const std::string &bytes, char first, char second) {
    const std::size_t start = bytes.find(first);
    const std::size_t end = bytes.find(second, start);
    return start == std::string::npos || end == std::string::npos ? "(missing)"
                                                                  : bytes.substr(start + 1, end - start - 1);
}

std::size_t blanks_sent(const std::string &bytes) { return std::count(bytes.begin(), bytes.end(), ' '); }

void fill(std::uint8_t attribute) {
    for (int row = 0; row < video_rows(); ++row) {
        bios_set_cursor(static_cast<std::uint8_t>(row), 0);
        bios_write_char(' ', attribute, 80);
    }
}

// From one attribute to the next only what changes goes out: the foreground
// or the background alone, both in one sequence, sgr0 only to end bold or
// blink; sequences with delays one by one as the terminal describes them.
TEST_F(TtyOutputTest, OnlyTheColoursThatChangeAreSent) {
    struct Case {
        const char *term;
        std::uint8_t from, to;
        const char *sent;
        int foreground, background;
        bool bold, blink;
    };
    const Case cases[] = {
        {"xterm-256color", 0x07, 0x0E, "\x1b[93m", 11, 0, false, false},
        {"xterm-256color", 0x07, 0x47, "\x1b[41m", 7, 1, false, false},
        {"xterm-256color", 0x07, 0x1E, "\x1b[93;44m", 11, 4, false, false},
        {"xterm-256color", 0x1E, 0x1E, "", 11, 4, false, false},
        {"xterm-256color", 0x0F, 0x8F, "\x1b[5m", 15, 0, false, true},
        {"xterm-256color", 0x87, 0x07, "\x1b(B\x1b[m\x1b[37;40m", 7, 0, false, false},
        {"xterm", 0x07, 0x0F, "\x1b[1m", 7, 0, true, false},
        {"xterm", 0x0E, 0x8F, "\x1b[5;37m", 7, 0, true, true},
        {"xterm", 0x0F, 0x07, "\x1b(B\x1b[m\x1b[37;40m", 7, 0, false, false},
        {"screen", 0x07, 0x1E, "\x1b[1;33;44m", 3, 4, true, false},
        {"vt100", 0x07, 0x8F, "\x1b[5m\x1b[1m", -1, -1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.from) + " to " + std::to_string(c.to));
        start(c.term);
        bios_set_cursor_shape(0x2000);
        put(0, 0, 'a', c.from);
        put(0, 1, 'b', c.to);
        EXPECT_EQ(between(frame(), 'a', 'b'), c.sent);
        EXPECT_EQ(glyph(0, 1), "b");
        EXPECT_EQ(index_of(cell(0, 1).fg), c.foreground);
        EXPECT_EQ(index_of(cell(0, 1).bg), c.background);
        EXPECT_EQ(cell(0, 1).attrs.bold != 0, c.bold);
        EXPECT_EQ(cell(0, 1).attrs.blink != 0, c.blink);
    }
}

// The first frame clears to the commonest background where the terminal
// clears to the current one (bce) or has no colours; blanks of that
// background are then not sent. Without bce every cell is, and so is every
// blinking blank: a cleared cell does not blink. Without colours the bar's
// blanks are sent too: they show in reverse.
TEST_F(TtyOutputTest, BlanksOfTheClearedBackgroundAreNotSent) {
    struct Case {
        const char *term;
        std::uint8_t list;    // the attribute of the screen
        std::size_t blanks;   // spaces in the frame
        int background, bar;  // shown on a blank of the screen and of the bar
    };
    const Case cases[] = {
        {"xterm-256color", 0x1F, 1 + 80, 4, 7},
        {"linux", 0x1F, 1 + 80, 4, 7},
        {"vt100", 0x1F, 1 + 80, -1, -1},
        {"screen", 0x1F, 25 * 80 - 7, 4, 7},
        {"xterm-256color", 0x9F, 25 * 80 - 7, 4, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.list));
        start(c.term);
        bios_set_cursor_shape(0x2000);
        fill(c.list);
        for (int i = 0; i < 8; ++i) put(5, 10 + i, static_cast<std::uint8_t>("hi there"[i]), c.list);
        put(8, 0, ' ', 0x70, 80);
        const std::string sent = frame();
        EXPECT_EQ(blanks_sent(sent), c.blanks);
        EXPECT_EQ(row_text(5, 20), "          hi there  ");
        for (const auto &[row, column] : {std::pair{0, 0}, {5, 12}, {24, 79}})
            EXPECT_EQ(index_of(cell(row, column).bg), c.background) << row << "," << column;
        EXPECT_EQ(cell(0, 0).attrs.blink != 0, (c.list & 0x80) != 0);
        EXPECT_EQ(index_of(cell(8, 40).bg), c.bar);
        EXPECT_EQ(frame(), "");  // the same screen again: nothing
    }
}

// Outside the screen the terminal keeps its own background: a larger
// terminal is cleared in its default colours, and every cell is sent.
TEST_F(TtyOutputTest, ALargerTerminalKeepsItsOwnBackgroundAroundTheScreen) {
    struct Case {
        int rows, columns;
        int outside_row, outside_column;  // a cell beyond the screen
    };
    const Case cases[] = {{25, 100, 0, 90}, {30, 80, 29, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        start("xterm-256color", c.rows, true, c.columns);
        fill(0x1F);
        const std::string sent = frame();
        ASSERT_LE(video_rows(), c.rows);
        EXPECT_EQ(index_of(cell(0, 0).bg), 4);
        EXPECT_EQ(index_of(cell(video_rows() - 1, 79).bg), 4);
        EXPECT_EQ(index_of(cell(c.outside_row, c.outside_column).bg), -1);
        EXPECT_GE(blanks_sent(sent), static_cast<std::size_t>(video_rows() * 80 - 1));
    }
}

// A blank shows no foreground, so a new one on it is not sent; the copy of
// the screen still knows what the terminal shows, so later changes come out
// right. Under the visible cursor the foreground shows.
TEST_F(TtyOutputTest, ABlankIsSentOnlyWhenItLooksDifferent) {
    bios_set_cursor_shape(0x2000);
    write(0, 0, "title");
    frame();
    put(10, 10, ' ', 0x0E);
    put(10, 11, 0, 0x07);
    EXPECT_EQ(frame(), "");
    put(10, 12, ' ', 0x17);
    frame();
    EXPECT_EQ(index_of(cell(10, 12).bg), 4);
    put(10, 10, 'x', 0x0E);
    frame();
    EXPECT_EQ(glyph(10, 10), "x");
    EXPECT_EQ(index_of(cell(10, 10).fg), 11);
    put(10, 10, ' ', 0x07);
    put(10, 12, ' ', 0x07);
    frame();
    EXPECT_EQ(row_text(10, 14), std::string(14, ' '));
    EXPECT_EQ(index_of(cell(10, 10).bg), 0);
    EXPECT_EQ(index_of(cell(10, 12).bg), 0);

    put(12, 30, ' ', 0x0E);
    frame();
    bios_set_cursor(12, 30);
    bios_set_cursor_shape(0x0607);
    EXPECT_NE(frame(), "");
    EXPECT_EQ(index_of(cell(12, 30).fg), 11);
}

// The cursor moves the short way: not at all to the next cell, over a few
// cells known to be right by writing them again, further with cuf, and into
// the next row by the wrap after the last column.
TEST_F(TtyOutputTest, TheCursorTakesTheShortWay) {
    bios_set_cursor_shape(0x2000);
    write(3, 0, "a");
    write(3, 10, "b c");
    put(3, 13, ' ', 0x17);
    write(3, 14, "d");
    put(3, 15, 'y', 0x0E);
    write(3, 16, "e");
    write(3, 40, "f");
    frame();
    for (int column : {0, 10, 12, 14, 16, 40})
        put(3, column, static_cast<std::uint8_t>(std::toupper(glyph(3, column)[0])), 0x07);
    // Cells in other colours are passed with cuf, not written again.
    EXPECT_EQ(frame(), "\x1b[4;1HA\x1b[9CB C\x1b[CD\x1b[CE\x1b[23CF");
    EXPECT_EQ(row_text(3, 42), "A         B C DyE" + std::string(23, ' ') + "F ");
    EXPECT_EQ(index_of(cell(3, 13).bg), 4);
    EXPECT_EQ(index_of(cell(3, 15).fg), 11);

    put(5, 0, 'x', 0x07, 80);
    put(6, 0, 'y', 0x0E, 80);
    EXPECT_EQ(frame(), "\x1b[6;1H" + std::string(80, 'x') + "\x1b[93m" + std::string(80, 'y'));
    EXPECT_EQ(row_text(5), std::string(80, 'x'));
    EXPECT_EQ(row_text(6), std::string(80, 'y'));
    EXPECT_EQ(index_of(cell(6, 0).fg), 11);
    EXPECT_EQ(row_text(7, 1), " ");
}

TEST_F(TtyOutputTest, CursorFollowsTheVideoCursorAndItsShape) {
    put(0, 0, 'x', 7);
    bios_set_cursor(13, 21);
    bios_set_cursor_shape(0x0607);
    frame();
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &position);
    EXPECT_EQ(position.row, 13);
    EXPECT_EQ(position.col, 21);
    bios_set_cursor_shape(0x2000);
    const std::string hide = frame();
    EXPECT_NE(hide.find("\x1b[?25l"), std::string::npos);
    EXPECT_EQ(hide.find("\x1b[?1049h"), std::string::npos);  // never the alternate screen
}

TEST(VideoModes, ATerminalOneRowShortFitsTheMode) {
    struct Case {
        int rows, columns;
        int mode_rows;
        bool hides_bottom_row, too_small;
    };
    const Case cases[] = {
        {23, 80, 25, false, true},  {24, 80, 25, true, false}, {25, 80, 25, false, false},
        {26, 80, 25, false, false}, {27, 80, 28, true, false}, {28, 80, 28, false, false},
        {42, 80, 28, false, false}, {43, 80, 44, true, false}, {44, 80, 44, false, false},
        {48, 80, 44, false, false}, {49, 80, 50, true, false}, {50, 80, 50, false, false},
        {60, 80, 50, false, false}, {24, 79, 25, false, true}, {25, 120, 25, false, false},
    };
    for (const Case &c : cases) {
        terminal_use_headless(c.rows, c.columns);
        EXPECT_EQ(video_rows(), c.mode_rows) << c.rows << " x " << c.columns;
        EXPECT_EQ(terminal_hides_bottom_row(), c.hides_bottom_row) << c.rows << " x " << c.columns;
        EXPECT_EQ(terminal_too_small(), c.too_small) << c.rows << " x " << c.columns;
    }
}

TEST_F(TtyOutputTest, OneRowShortShowsTheBottomRowOnlyWhileItHoldsText) {
    start("xterm-256color", 24);
    ASSERT_EQ(video_rows(), 25);
    ASSERT_TRUE(terminal_hides_bottom_row());
    for (int row = 0; row < 24; ++row) write(row, 0, "row " + std::to_string(row));
    frame();
    EXPECT_EQ(row_text(0, 6), "row 0 ");
    EXPECT_EQ(row_text(23, 7), "row 23 ");

    // Output that reaches the bottom row: the terminal shows rows 1 to 24.
    bios_set_cursor(23, 6);
    dos_write_stdout("!\nPress a key");
    frame();
    EXPECT_EQ(row_text(0, 6), "row 1 ");
    EXPECT_EQ(row_text(22, 8), "row 23! ");
    EXPECT_EQ(row_text(23, 12), "Press a key ");
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &position);
    EXPECT_EQ(position.row, 23);
    EXPECT_EQ(position.col, 11);

    // The top row written again, even as it was, is a new screen: rows 0 to 23.
    write(0, 0, "row 0");
    frame();
    EXPECT_EQ(row_text(0, 6), "row 0 ");
    EXPECT_EQ(row_text(23, 8), "row 23! ");

    // Text on the bottom row again, then that row blanked.
    write(24, 0, "message");
    frame();
    EXPECT_EQ(row_text(23, 8), "message ");
    bios_scroll_up(0, 0x07, 24, 0, 24, 79);
    frame();
    EXPECT_EQ(row_text(0, 6), "row 0 ");
    EXPECT_EQ(row_text(23, 8), "row 23! ");

    // Writes straight into video memory count as well.
    write(24, 0, "message");
    frame();
    ASSERT_EQ(row_text(0, 6), "row 1 ");
    video_memory(colour_segment)[0] = 0x0700 | 'R';
    frame();
    EXPECT_EQ(row_text(0, 6), "Row 0 ");
    video_memory(colour_segment)[24 * 80] = 0x0700 | 'M';
    frame();
    EXPECT_EQ(row_text(23, 8), "Message ");
}

TEST_F(TtyOutputTest, ATerminalTooSmallShowsWhatItNeeds) {
    start("xterm-256color", 23);
    write(0, 0, "title");
    frame();
    EXPECT_TRUE(terminal_too_small());
    EXPECT_EQ(row_text(0, 63), "zivo needs a terminal of at least 80 x 24; this one is 80 x 23.");
}

// Without a UTF-8 locale: lines in the terminal's line-drawing set, or ASCII
// where it has none; letters without their accents; never a byte above 127
// and never a delay written out.
TEST_F(TtyOutputTest, OutsideUtf8LinesUseTheTerminalsLineDrawingSet) {
    const std::uint8_t bytes[] = {205, 209, 179, 186, 201, 188, 206, 196, 218, 217, 199,
                                  181, 207, 177, 130, 142, 225, 24,  1,   'A', 165, 254};
    struct Case {
        const char *term;
        const char *shown;  // what the terminal shows for the bytes above, one glyph each
    };
    const Case cases[] = {
        {"xterm-256color", "─┬││┌┘┼─┌┘├┤┴▒eAs^?AN#"}, {"vt100", "─┬││┌┘┼─┌┘├┤┴▒eAs^?AN#"},
        {"screen", "─┬││┌┘┼─┌┘├┤┴▒eAs^?AN#"},         {"linux", "─┬││┌┘┼─┌┘├┤┴▒eAs^?AN#"},
        {"xterm-r5", "=+||+++-+++++#eAs^?AN#"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(c.term, 25, false);
        for (std::size_t i = 0; i < std::size(bytes); ++i) put(3, static_cast<int>(i), bytes[i], 0x07);
        write(4, 0, "plain");
        put(4, 10, 205, 0x1E, 3);
        write(4, 13, "after");
        const std::string sent = frame();
        EXPECT_EQ(row_text(3, static_cast<int>(std::size(bytes))), c.shown);
        EXPECT_EQ(row_text(4, 18), std::string("plain     ") + (c.shown[0] == '=' ? "===" : "───") + "after");
        for (unsigned char byte : sent) ASSERT_LT(byte, 0x80);
        EXPECT_EQ(sent.find("$<"), std::string::npos);
    }
}

TEST_F(TtyOutputTest, DelaysOfTheTerminalDescriptionAreNeverSent) {
    start("vt100");
    write(0, 0, "title");
    put(1, 0, 205, 0x0F, 80);
    put(5, 5, 'x', 0x8E);
    bios_set_cursor(10, 3);
    const std::string sent = frame();
    EXPECT_EQ(sent.find("$<"), std::string::npos);
    EXPECT_EQ(row_text(0, 6), "title ");
    EXPECT_EQ(glyph(1, 40), "═");
    EXPECT_TRUE(cell(5, 5).attrs.blink);
}

// Without colours the attributes show as on a monochrome adapter: a grey
// background in reverse, a blue foreground underlined, bright bold, blink
// where the terminal has it; the bar's attribute in reverse whatever its
// colours. Only what changes goes out, sgr0 to end any of them.
TEST_F(TtyOutputTest, WithoutColoursAttributesShowAsOnAMonochromeAdapter) {
    struct Case {
        const char *term;
        std::uint8_t from, to;
        const char *sent;
        bool reverse, underline, bold, blink;
    };
    const Case cases[] = {
        {"xterm-mono", 0x07, 0x70, "\x1b[7m", true, false, false, false},
        {"xterm-mono", 0x07, 0x01, "\x1b[4m", false, true, false, false},
        {"xterm-mono", 0x07, 0x0E, "\x1b[1m", false, false, true, false},
        {"xterm-mono", 0x07, 0x79, "\x1b[1;7;4m", true, true, true, false},
        {"xterm-mono", 0x07, 0x1E, "\x1b[1;7m", true, false, true, false},  // the bar, set below
        {"xterm-mono", 0x70, 0x01, "\x1b[m\x1b[4m", false, true, false, false},
        {"xterm-mono", 0x01, 0x09, "\x1b[1m", false, true, true, false},
        {"xterm-mono", 0x70, 0x07, "\x1b[m", false, false, false, false},
        {"xterm-mono", 0x07, 0x47, "", false, false, false, false},
        {"xterm-mono", 0x07, 0x87, "", false, false, false, false},  // no blink
        {"vt100", 0x07, 0x70, "\x1b[7m", true, false, false, false},
        {"vt100", 0x07, 0xF1, "\x1b[5m\x1b[7m\x1b[4m", true, true, false, true},
        {"vt100", 0x70, 0x0F, "\x1b[m\x1b[1m", false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.from) + " to " + std::to_string(c.to));
        start(c.term);
        terminal_set_bar_attribute(0x1E);
        bios_set_cursor_shape(0x2000);
        put(0, 0, 'a', c.from);
        put(0, 1, 'b', c.to);
        std::string sent = between(frame(), 'a', 'b');
        sent.erase(std::remove(sent.begin(), sent.end(), '\x0f'), sent.end());  // vt100's sgr0 adds SI
        EXPECT_EQ(sent, c.sent);
        const VTermScreenCell b = cell(0, 1);
        EXPECT_EQ(glyph(0, 1), "b");
        EXPECT_EQ(b.attrs.reverse != 0, c.reverse);
        EXPECT_EQ(b.attrs.underline != 0, c.underline);
        EXPECT_EQ(b.attrs.bold != 0, c.bold);
        EXPECT_EQ(b.attrs.blink != 0, c.blink);
        EXPECT_EQ(index_of(b.fg), -1);
        EXPECT_EQ(index_of(b.bg), -1);
    }
}

// A whole frame without colours: blanks of the bar and of a marked entry
// are sent, since they show; plain blanks are left to the clear.
TEST_F(TtyOutputTest, AMonochromeFrame) {
    start("xterm-mono");
    bios_set_cursor_shape(0x2000);
    put(0, 0, 'T', 0x0F);
    put(2, 0, 'b', 0x70);
    put(2, 1, ' ', 0x70, 2);
    put(3, 0, 'm', 0x01);
    put(3, 1, ' ', 0x01);
    put(3, 2, ' ', 0x07, 78);
    EXPECT_EQ(frame(),
              "\x1b[?1h\x1b="                 // keypad keys
              "\x1b[m\x1b[H\x1b[2J"          // plain, cleared
              "\x1b[1mT"                     // bright: bold
              "\x1b[3;1H\x1b[m\x1b[7mb  "     // the bar: reverse, its blanks too
              "\x1b[4;1H\x1b[m\x1b[4mm ");   // marked: underlined
    EXPECT_TRUE(cell(2, 2).attrs.reverse);
    EXPECT_FALSE(cell(2, 3).attrs.reverse);
    EXPECT_TRUE(cell(3, 1).attrs.underline);
    EXPECT_FALSE(cell(3, 2).attrs.underline);
}

// The bar's attribute may change once frames are out: the next frame shows
// its old cells as their colours and its new ones in reverse. On a colour
// terminal the bar's attribute changes nothing.
TEST_F(TtyOutputTest, TheBarsAttributeDecidesWhatShowsReverse) {
    start("xterm-mono");
    bios_set_cursor_shape(0x2000);
    put(0, 0, 'o', 0x70);
    put(0, 1, 'n', 0x1E);
    frame();
    ASSERT_TRUE(cell(0, 0).attrs.reverse);
    ASSERT_FALSE(cell(0, 1).attrs.reverse);
    terminal_set_bar_attribute(0x1E);
    frame();
    EXPECT_TRUE(cell(0, 0).attrs.reverse);  // grey background: reverse as ever
    EXPECT_TRUE(cell(0, 1).attrs.reverse);
    EXPECT_TRUE(cell(0, 1).attrs.bold);
    // In the colours of the empty screen the bar makes it all reverse, but
    // for what was cleared in colours that show plain.
    terminal_set_bar_attribute(0x07);
    put(0, 2, ' ', 0x02, 3);
    frame();
    EXPECT_FALSE(cell(0, 1).attrs.reverse);
    EXPECT_FALSE(cell(0, 3).attrs.reverse);
    EXPECT_TRUE(cell(0, 5).attrs.reverse);
    EXPECT_TRUE(cell(20, 40).attrs.reverse);

    std::string colour_frames[2];
    for (int bar : {0x70, 0x1E}) {
        start("xterm-256color");
        terminal_set_bar_attribute(bar);
        put(0, 0, 'o', 0x70);
        put(0, 1, 'n', 0x1E);
        put(3, 0, 'm', 0x01);
        colour_frames[bar == 0x1E] = frame();
        EXPECT_FALSE(cell(0, 1).attrs.reverse);
        EXPECT_EQ(index_of(cell(0, 1).bg), 4);
    }
    EXPECT_EQ(colour_frames[0], colour_frames[1]);
}

}  // namespace
}  // namespace zivo
