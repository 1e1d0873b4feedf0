/*
 * Runs the demo program in a pseudo-terminal and compares what a user would see, and what the
 * terminal is left like, with what the demo drew and read. The fixture starts a new demo for each
 * of its tests and waits until it is drawn; the tests then send key bytes and wait for the line
 * that the demo prints for each key. Cells and rows are read from the emulated screen, while the
 * raw output serves for bytes that leave no lasting trace on it. The last tests start sessions of
 * their own, because they need other arguments, sizes or signals.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "pty_harness.h"

namespace zivo {
namespace {

using test::Key;
using test::PtySession;

const std::string demo = ZIVO_SCREEN_DEMO;

// Uses the demo's own format, so key_line(1, 27, 1) gives "key   1 char  27 count 1". The running
// count keeps the line of an earlier press of the same key from satisfying the wait.
std::string key_line(int scan, int character, int count) {
    char text[64];
    std::snprintf(text, sizeof text, "key %3d char %3d count %d", scan, character, count);
    return text;
}

class ScreenDemoTest : public ::testing::Test {
protected:
    // The demo writes this text last before it reads keys, so the whole drawing is there; 25 rows
    // counted from 0 end at 24.
    void SetUp() override { ASSERT_TRUE(session.wait_for_text("last row 24")); }
    PtySession session{{demo}, 25, 80, "xterm-256color", {"LANG=C.UTF-8"}};
};

TEST_F(ScreenDemoTest, GlyphsAndColoursAsAUserSeesThem) {
    EXPECT_EQ(session.row_text(8).rfind("┌┐└┘─│═╤↑↓→← ←•◙  ", 0), 0u) << session.row_text(8);
    EXPECT_EQ(session.row_text(2).rfind("  ┌──", 0), 0u) << session.row_text(2);
    EXPECT_EQ(session.cell(4, 2).text, "│");
    // Cells give colours in the terminal's order, not that of the video attribute: the blue of
    // 0x1F is 1 there and 4 here, and the yellow of 0x0E is 14 there and 11 here.
    EXPECT_EQ(session.cell(0, 0).bg, 4);
    EXPECT_EQ(session.cell(0, 40).fg, 15);
    EXPECT_EQ(session.cell(4, 4).fg, 11);
    EXPECT_EQ(session.cell(4, 4).bg, 0);
    EXPECT_EQ(session.cell(4, 20).fg, 0);
    EXPECT_EQ(session.cell(4, 20).bg, 7);
    EXPECT_EQ(session.cell(8, 0).fg, 7);
    EXPECT_FALSE(session.cursor_visible());
    // This sequence would switch to the alternate screen, whose contents vanish at the end; the
    // drawing is meant to stay.
    EXPECT_EQ(session.output().find("\x1b[?1049h"), std::string::npos);
}

TEST_F(ScreenDemoTest, KeysArriveAsScanCodesFromXtermAndTheLinuxConsole) {
    struct Case {
        Key key;
        int scan;
    };
    const Case cases[] = {
        {Key::Up, 72},  {Key::Down, 80},   {Key::Left, 75},     {Key::Right, 77},  {Key::Home, 71},
        {Key::End, 79}, {Key::PageUp, 73}, {Key::PageDown, 81}, {Key::Delete, 83}, {Key::Enter, 28},
        {Key::Tab, 15}, {Key::F1, 59},     {Key::F10, 68},
    };
    // Runs on through both loops, as the demo counts each key it reads: 13 keys in two forms make
    // 26, so the first letter is number 27.
    int count = 0;
    for (const Case &c : cases) {
        for (const std::string &sequence :
             {test::xterm_sequence(c.key), test::linux_console_sequence(c.key)}) {
            session.send(sequence);
            // Only Enter and Tab carry a character here; the other keys of the table arrive with 0
            // and are told apart by the scan code.
            const std::string expected = key_line(c.scan,
                                                  c.key == Key::Enter ? 13
                                                  : c.key == Key::Tab ? 9
                                                                      : 0,
                                                  ++count);
            EXPECT_TRUE(session.wait_for_text(expected, 2000)) << expected << "\n" << session.row_text(20);
        }
    }
    // A scan code names the key, not the character: n and N share 49, and % and 5 share 6. The
    // character half still differs and is checked as well.
    const std::pair<std::string, int> letters[] = {{"n", 49}, {"N", 49}, {"s", 31}, {"S", 31}, {"%", 6},
                                                   {"5", 6},  {"+", 13}, {"=", 13}, {" ", 57}};
    for (const auto &[letter, scan] : letters) {
        session.send(letter);
        EXPECT_TRUE(session.wait_for_text(key_line(scan, letter[0], ++count), 2000)) << letter;
    }
}

TEST_F(ScreenDemoTest, EscAloneAndUnknownSequences) {
    session.send("\x1b");
    // Has to be seen before more is sent, or the next bytes could be taken together with this Esc.
    EXPECT_TRUE(session.wait_for_text(key_line(1, 27, 1), 1000));
    // Three sequences that stand for no known key, then d. The count of 2 shows that none of them
    // was passed on as a key or as loose characters.
    session.send("\x1b[99~\x1b[I\x1b[[Zd");
    EXPECT_TRUE(session.wait_for_text(key_line(32, 'd', 2), 2000)) << session.row_text(20);
}

TEST_F(ScreenDemoTest, LineInputEditsAndKeepsItsLimit) {
    session.send("l");
    ASSERT_TRUE(session.wait_for_text("Line?"));
    // The byte 0x7f is the backspace: it takes the c away, and xy follows ab.
    session.send("abc\x7fxy");
    ASSERT_TRUE(session.wait_for_text("Line? abxy"));
    // Esc on its own empties the line; Esc with a key at once would be Alt with it.
    session.send("\x1b");
    // Waiting for the blanks also keeps the Esc apart from the h of the next text.
    ASSERT_TRUE(session.wait_until([](const PtySession &s) { return s.text_at(22, 6, 4) == "    "; }));
    session.send("hello world and more\r");
    EXPECT_TRUE(session.wait_for_text("got [hello worl]")) << session.row_text(23);
    EXPECT_EQ(session.cell(22, 6).fg, 11);  // the echo keeps the field's bright yellow on blue
    EXPECT_EQ(session.cell(22, 6).bg, 4);
}

TEST_F(ScreenDemoTest, ResizeShowsANoticeAndRepaints) {
    session.resize(20, 70);
    // The notice gives columns before rows, the reverse of the arguments of resize.
    EXPECT_TRUE(session.wait_for_text("needs a terminal of at least 80 x 24; this one is 70 x 20."));
    session.resize(25, 80);
    EXPECT_TRUE(session.wait_for_text("last row 24"));
    EXPECT_TRUE(session.wait_for_text("bright yellow"));
    session.send("q");
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST_F(ScreenDemoTest, HandOverAndBack) {
    session.send("h");
    EXPECT_TRUE(session.settle());
    // The word is looked for in the raw output, since the repaint may have removed it from the
    // screen before the test looks.
    EXPECT_NE(session.output().find("outside"), std::string::npos);
    EXPECT_TRUE(session.wait_for_text("bright yellow"));
    EXPECT_EQ(session.row_text(10).find("outside"), std::string::npos);  // repainted over it
    session.send("q");
    EXPECT_EQ(session.wait_exit(), 0);
    // Echo and line mode are what a shell expects to find again after the program.
    EXPECT_TRUE(session.echo_on());
    EXPECT_TRUE(session.canonical_on());
}

TEST_F(ScreenDemoTest, EndLeavesTheScreenAndASaneTerminal) {
    session.send("q");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_TRUE(session.echo_on());
    EXPECT_TRUE(session.canonical_on());
    EXPECT_TRUE(session.cursor_visible());
    EXPECT_NE(session.row_text(4).find("bright yellow"), std::string::npos);
    // The demo blanks its last row before it ends, so the prompt does not land in old text.
    EXPECT_EQ(session.row_text(24), std::string(80, ' '));
    int row, column;
    session.cursor(&row, &column);
    EXPECT_EQ(row, 24);  // the line of the video cursor (row 23) has been ended
    EXPECT_EQ(column, 0);
}

TEST(ScreenDemoSignals, TerminalIsRestoredOnSignals) {
    // Both requests to end and crashes are covered, as each would otherwise leave the user without
    // echo or cursor. The expected status is 128 plus the number, so SIGTERM, 15, gives 143.
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGABRT}) {
        PtySession session({demo}, 25, 80, "xterm-256color", {"LANG=C.UTF-8"});
        ASSERT_TRUE(session.wait_for_text("last row 24"));
        ::kill(session.pid(), signal_number);
        EXPECT_EQ(session.wait_exit(), 128 + signal_number);
        EXPECT_TRUE(session.echo_on()) << signal_number;
        EXPECT_TRUE(session.canonical_on()) << signal_number;
        EXPECT_TRUE(session.cursor_visible()) << signal_number;
    }
}

TEST(ScreenDemoStart, NothingIsSentBeforeTheFirstDrawing) {
    PtySession session({demo, "quiet"}, 25, 80);
    EXPECT_EQ(session.wait_exit(), 0);
    // The carriage return is added by the terminal's own output processing; the program writes a
    // bare newline.
    EXPECT_EQ(session.output(), "nothing drawn\r\n");
}

TEST(ScreenDemoStart, TallTerminalsGiveMoreRows) {
    // The rows used come in steps and need not fill the window: a terminal of 30 rows gets a
    // screen of 28, whose last row is 27.
    const std::pair<int, int> cases[] = {{50, 49}, {44, 43}, {30, 27}};
    for (const auto &[rows, last_row] : cases) {
        PtySession session({demo}, rows, 80, "xterm-256color", {"LANG=C.UTF-8"});
        EXPECT_TRUE(session.wait_for_text("last row " + std::to_string(last_row))) << rows;
    }
}

}  // namespace
}  // namespace zivo
