/*
 * Runs zivo in emulated terminals of many sizes, types and locales and checks the list screen, the
 * keys, and the state in which the terminal is left. The fixture's tree holds four files whose
 * first entry differs between the two sort orders, so pressing n gives a visible proof that a key
 * was handled. The tests wait for the free-space line, compare the frame through
 * expect_whole_screen where it applies, and then leave and look at the exit status, cursor and
 * echo. The job-control test puts bash in between, and the last one does without a terminal and
 * starts zivo by fork and exec.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

// Declared outside the namespaces, since inside them it would name another variable than the C
// library's.
extern char **environ;

namespace zivo {
namespace {


using namespace e2e;

// Three files whose order by name is neither their order by size nor its
// reverse; the settings sort by size.
class TerminalE2eTest : public ::testing::Test {
protected:
    // The settings file is listed too and, with its 13 bytes, comes first by size: ZIVO9CFG, ZETA,
    // ALPHA, MID. By name ALPHA comes first.
    void SetUp() override {
        test::make_file(tree / "mid.txt", 300);
        test::make_file(tree / "alpha.txt", 200);
        test::make_file(tree / "zeta.txt", 100);
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 2");
    }

    // Does not wait for the list, because a terminal that is too small shows a notice instead;
    // each test waits for what it expects. env is taken by value so that the drive mapping can be
    // added to it.
    std::unique_ptr<PtySession> start(int rows, const std::string &term = "xterm-256color",
                                      std::vector<std::string> env = {}) {
        env.push_back("ZIVO_DRIVES=C=" + tree.path());
        return std::make_unique<PtySession>(std::vector<std::string>{zivo_binary}, rows, 80, term, env,
                                            tree.path());
    }

    TempDir tree;
    TempDir scratch;
};

// Row 2 is the first entry. It shows ZIVO9CFG while the list is sorted by size, so this cannot
// hold before the n has been handled.
bool sorted_by_name(const PtySession &s) { return s.text_at(2, 0, 8) == "ALPHA   "; }

// The list screen of the mode whose last row is last_row, as far as it is drawn.
void expect_whole_screen(const PtySession &session, int last_row, const std::string &term) {
    // Rows near the bottom are counted from last_row: with 24 the summary is on row 21 and the
    // free space on row 23. Nothing is asked of last_row itself, which a terminal one row short
    // does not have. The tree must hold exactly four files.
    EXPECT_EQ(session.row_text(0).rfind("ZIVO 9.2 C:\\*.*", 0), 0u) << term << "\n" << session.screen_text();
    EXPECT_EQ(session.cell(1, 0).text, "═") << term;
    EXPECT_EQ(session.cell(1, 79).text, "═") << term;
    EXPECT_EQ(session.cell(1, 39).text, "╤") << term;
    EXPECT_EQ(session.cell(2, 39).text, "│") << term;
    EXPECT_EQ(session.cell(last_row - 4, 39).text, "│") << term;
    EXPECT_NE(session.row_text(last_row - 3).find("4 file(s)"), std::string::npos) << term;
    EXPECT_NE(session.row_text(last_row - 1).find(" free."), std::string::npos) << term;
}

TEST_F(TerminalE2eTest, EightyByTwentyFourShowsTheWholeListWorksAndEndsBelowIt) {
    // 24 rows end at row 23, one short of the mode's last row, 24, and the list must still show
    // whole.
    auto session = start(24);
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    expect_whole_screen(*session, 24, "80x24");
    EXPECT_EQ(session->text_at(2, 0, 8), "ZIVO9CFG");  // by size
    session->send("n");
    ASSERT_TRUE(session->wait_until(sorted_by_name)) << session->screen_text();
    expect_whole_screen(*session, 24, "80x24 after n");
    session->send("\x1b");
    EXPECT_EQ(session->wait_exit(), 0);
    // The prompt's line comes below the summary, which moved up one row with it.
    int row, column;
    session->cursor(&row, &column);
    EXPECT_EQ(row, 23);
    EXPECT_EQ(column, 0);
    // The free-space line was on row 23 and the summary on row 21; ending the line on the bottom
    // row scrolled both up by one.
    EXPECT_NE(session->row_text(22).find(" free."), std::string::npos) << session->screen_text();
    EXPECT_NE(session->row_text(20).find("4 file(s)"), std::string::npos);
    EXPECT_EQ(session->row_text(23), std::string(80, ' '));
    EXPECT_TRUE(session->echo_on());
}

TEST_F(TerminalE2eTest, FortyNineRowsShowTheFiftyRowModeButItsLastRow) {
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 103 0");
    // The rows run from 0 to 48, so the free-space line takes the bottom row, and at the end it
    // moves up to 47 to make room for the prompt.
    auto session = start(49);
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    expect_whole_screen(*session, 49, "80x49");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    int row, column;
    session->cursor(&row, &column);
    EXPECT_EQ(row, 48);
    EXPECT_NE(session->row_text(47).find(" free."), std::string::npos) << session->screen_text();
}

TEST_F(TerminalE2eTest, TooSmallATerminalPassesOnlyEscAndQ) {
    // A new session for each key, since each of them ends the program.
    for (const char *key : {"q", "Q", "\x1b"}) {
        SCOPED_TRACE(key);
        auto session = start(20);
        ASSERT_TRUE(
            session->wait_for_text("zivo needs a terminal of at least 80 x 24; this one is 80 x 20."));
        // F1 would open the help, which a q or an Esc would only close.
        session->send_key(Key::F1);
        session->send("n");
        // Lets zivo deal with F1 and n first; if F1 had opened the help, the key sent next would
        // close that and the wait for the exit would fail.
        ASSERT_TRUE(session->settle());
        session->send(key);
        EXPECT_EQ(session->wait_exit(), 0) << session->screen_text();
        EXPECT_EQ(session->screen_text().find("HELP"), std::string::npos);
        int row, column;
        session->cursor(&row, &column);
        EXPECT_EQ(row, 1);  // the prompt below the notice
        EXPECT_TRUE(session->echo_on());
    }
}

TEST_F(TerminalE2eTest, EveryCommonTerminalTypeShowsTheScreen) {
    for (const char *term : {"xterm", "xterm-256color", "screen", "screen-256color", "tmux-256color", "linux",
                             "vt100", "vt220", "rxvt-unicode-256color", "xterm-mono", "ansi"}) {
        SCOPED_TRACE(term);
        auto session = start(25, term);
        ASSERT_TRUE(session->wait_for_text(" free.")) << session->output();
        expect_whole_screen(*session, 24, term);
        session->send("n");
        EXPECT_TRUE(session->wait_until(sorted_by_name));
        session->send("\x1b");
        EXPECT_EQ(session->wait_exit(), 0);
        // "$<" opens a padding delay in terminal descriptions; it has to be carried out or dropped
        // on output, and if sent as it stands it would appear as text on the screen.
        EXPECT_EQ(session->output().find("$<"), std::string::npos);
        EXPECT_TRUE(session->echo_on());
    }
}

TEST_F(TerminalE2eTest, ACLocaleGetsLineDrawingOrAsciiAndNoByteAbove127) {
    // The accented letter is two bytes in UTF-8, neither of them ASCII, so the name puts the rule
    // about bytes to the test. It makes a fifth file, which is why expect_whole_screen is not used
    // here.
    test::make_file(tree / "caf\xC3\xA9.txt", 5);
    struct Case {
        const char *term;
        const char *double_line, *tee, *line;
    };
    // The terminal's line-drawing set has no double lines, so the double rule falls back to a
    // single one, and to = where there is no such set. The glyphs come from switching character
    // sets, with plain ASCII bytes sent.
    const Case cases[] = {
        {"xterm-256color", "─", "┬", "│"},
        {"vt100", "─", "┬", "│"},
        {"xterm-r5", "=", "+", "|"},  // no line-drawing set
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        auto session = start(25, c.term, {"LC_ALL=C"});
        ASSERT_TRUE(session->wait_for_text(" free.")) << session->output();
        EXPECT_EQ(session->row_text(0).rfind("ZIVO 9.2 C:\\*.*", 0), 0u);
        EXPECT_EQ(session->cell(1, 0).text, c.double_line);
        EXPECT_EQ(session->cell(1, 39).text, c.tee);
        EXPECT_EQ(session->cell(2, 39).text, c.line);
        EXPECT_NE(session->row_text(21).find("5 file(s)"), std::string::npos);
        EXPECT_NE(session->screen_text().find("CAFE"), std::string::npos) << session->screen_text();
        session->send("\x1b");
        EXPECT_EQ(session->wait_exit(), 0);
        // The loop variable has to be unsigned: as a signed char a high byte would be negative and
        // pass the comparison.
        for (unsigned char byte : session->output()) ASSERT_LT(byte, 0x80) << session->output();
    }
}

// The three files move into sub while the settings stay in the start directory, so the order by
// size still applies. In sub the list begins with .. on row 2, and the first file is on row 3.
TEST_F(TerminalE2eTest, AltWithAKeyIsThatKey) {
    test::make_dir(tree / "sub");
    for (const char *name : {"mid.txt", "alpha.txt", "zeta.txt"})
        ::rename((tree / name).c_str(), (tree / ("sub/" + std::string(name))).c_str());
    const std::string cwd_file = scratch / "cwd";
    auto session = std::make_unique<PtySession>(
        std::vector<std::string>{zivo_binary, "sub/"}, 25, 80, "xterm-256color",
        std::vector<std::string>{"ZIVO_DRIVES=C=" + tree.path(), "ZIVO_CWD_FILE=" + cwd_file}, tree.path());
    ASSERT_TRUE(session->wait_for_text(" free."));
    ASSERT_EQ(session->text_at(3, 0, 8), "ZETA    ") << session->screen_text();  // by size, after ..
    // Esc and the letter go out in one send, because it is their arriving together that makes them
    // Alt with the key.
    session->send("\x1bn");
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(3, 0, 8) == "ALPHA   "; }))
        << session->screen_text();
    // Alt+q is q, which leaves in the directory shown; Esc would leave in the start directory.
    session->send("\x1bq");
    EXPECT_EQ(session->wait_exit(), 0);
    // The file holds the directory followed by a newline; the "\n" belongs to the expected
    // contents, not to the path.
    EXPECT_EQ(test::read_file(cwd_file), tree / "sub\n");
}

TEST_F(TerminalE2eTest, CtrlZStopsTheProgramAndFgRepaintsIt) {
    // A stop needs a shell with job control: the kernel ignores stop signals
    // in a process group that no shell watches.
    PtySession shell({"bash", "--norc", "--noprofile", "-i"}, 25, 80, "xterm-256color",
                     {"PS1=shell> ", "HISTFILE=", "ZIVO_DRIVES=C=" + tree.path()}, tree.path());
    ASSERT_TRUE(shell.wait_for_text("shell> ")) << shell.screen_text();
    shell.send(zivo_binary + "\r");
    ASSERT_TRUE(shell.wait_for_text(" free.")) << shell.screen_text();
    ASSERT_EQ(shell.text_at(2, 0, 8), "ZIVO9CFG");

    shell.send("\x1a");
    // bash prints this word when the job stops, so it proves a real stop and not merely a cleared
    // screen.
    ASSERT_TRUE(shell.wait_for_text("Stopped")) << shell.screen_text();
    ASSERT_TRUE(shell.wait_for_text("shell> "));
    // The shell needs its cursor while zivo is stopped, not just after it has ended.
    EXPECT_TRUE(shell.cursor_visible());

    shell.send("fg\r");
    // Both conditions are needed: the shell's message has to be gone and the free-space line back
    // in its place, or the test could go on with a half-repainted screen.
    ASSERT_TRUE(shell.wait_until([](const PtySession &s) {
        return s.screen_text().find("Stopped") == std::string::npos &&
               s.row_text(23).find(" free.") != std::string::npos;
    })) << shell.screen_text();
    ASSERT_TRUE(shell.settle());
    expect_whole_screen(shell, 24, "after fg");
    EXPECT_EQ(shell.screen_text().find("shell>"), std::string::npos) << shell.screen_text();
    EXPECT_EQ(shell.text_at(2, 0, 8), "ZIVO9CFG");

    shell.send("n");
    ASSERT_TRUE(shell.wait_until(sorted_by_name)) << shell.screen_text();
    shell.send("q");
    ASSERT_TRUE(shell.wait_for_text("shell> ")) << shell.screen_text();
    EXPECT_TRUE(shell.cursor_visible());
    shell.send("exit\r");
    // A bare exit passes on the status of the last command, here the resumed zivo, so 0 covers
    // both programs.
    EXPECT_EQ(shell.wait_exit(), 0);
}

// Without colours the bar shows in reverse whatever its colours, an entry
// marked for deletion (blue) underlined, bright text bold; a VT100 has no
// Delete in its description and a VT220 keyboard's Delete marks. In colour
// all stays colour.
TEST_F(TerminalE2eTest, WithoutColoursTheBarAndTheMarksShow) {
    struct Case {
        const char *term;
        const char *settings;  // the last two: marked entries, the bar
        const char *right;     // what the terminal's Right key sends
        bool mono, bar_bold;
    };
    // The bar's number is a video attribute: 112 is 0x70, black on grey and so not bold, while 31
    // is 0x1F, bright white on blue and so bold where there is no colour. The Right key is sent in
    // both of its common forms.
    const Case cases[] = {
        {"vt100", "7 14 15 3 1 2 1 112", "\x1bOC", true, false},
        {"xterm-mono", "7 14 15 3 1 2 1 31", "\x1bOC", true, true},  // the bar white on blue
        {"xterm-256color", "7 14 15 3 1 2 1 31", "\x1b[C", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        test::make_file_with(tree / "zivo9cfg.sav", c.settings);
        auto session = start(25, c.term);
        ASSERT_TRUE(session->wait_for_text(" free.")) << session->output();
        // With the longer settings the file has 19 or 18 bytes, still the smallest, so it keeps
        // row 2 with ZETA below it.
        ASSERT_EQ(session->text_at(2, 0, 12), "ZIVO9CFG SAV");
        ASSERT_EQ(session->text_at(3, 0, 12), "ZETA     TXT") << session->screen_text();
        // Gives a condition for wait_until. The row is copied into it, since the condition
        // outlives this call; in colour the bar is known by its blue background, 4.
        const auto bar_on = [&](int row) {
            return [&c, row](const PtySession &s) {
                return c.mono ? s.cell(row, 0).reverse : s.cell(row, 0).bg == 4;
            };
        };
        session->send(c.right);
        ASSERT_TRUE(session->wait_until(bar_on(2))) << session->screen_text();
        session->send("\x1b[3~");  // Delete: marked, and the bar on to the next entry
        ASSERT_TRUE(session->wait_until(bar_on(3))) << session->screen_text();
        ASSERT_TRUE(session->settle());
        // Samples the name, the extension and a column beyond them, so that a highlight that
        // covers only part of the line is noticed. Column 5 is a blank in ZETA's row, where the
        // bar has to show as well.
        for (int column : {0, 5, 9, 20}) {
            SCOPED_TRACE(column);
            const test::ScreenCell bar = session->cell(3, column), marked = session->cell(2, column);
            EXPECT_EQ(bar.reverse, c.mono);
            EXPECT_FALSE(bar.underline);
            EXPECT_EQ(bar.bold, c.bar_bold);
            // Without colours the cell must keep the terminal's default, -1, as no colour may be
            // sent to such a terminal.
            EXPECT_EQ(bar.bg, c.mono ? -1 : 4);
            EXPECT_EQ(marked.underline, c.mono);
            EXPECT_FALSE(marked.reverse);
            EXPECT_EQ(marked.fg, c.mono ? -1 : 4);
        }
        const test::ScreenCell today = session->cell(4, 0);  // dated today: bright yellow
        EXPECT_FALSE(today.reverse || today.underline);
        EXPECT_EQ(today.bold, c.mono);
        EXPECT_EQ(session->cell(0, 0).bold, c.mono);  // the title bar: bright white
        // Esc asks first because a file is marked. The no leaves without deleting, and the marked
        // file is the settings file itself, checked below.
        session->send("\x1b");
        ASSERT_TRUE(session->wait_for_text("Remove file(s) marked for deletion? y/n"));
        session->send("n");
        EXPECT_EQ(session->wait_exit(), 0);
        EXPECT_TRUE(test::exists(tree / "zivo9cfg.sav"));
    }
}

// zivo started with no controlling terminal and standard input and output
// on /dev/null: the exit status and standard error say why nothing showed.
TEST(NoTerminal, IsAClearErrorOfItsOwn) {
    TempDir tree;
    test::make_file(tree / "a.txt", 1);
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back("ZIVO_DRIVES=C=" + tree.path());
    std::vector<char *> envp;
    // The pointers are taken only after the last entry has been added, since a growing vector
    // moves its strings and would leave them dangling. The null pointer ends the list for execve.
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = zivo_binary;
    char *argv[] = {program.data(), nullptr};
    int error_pipe[2];
    // With O_CLOEXEC both ends close in the child at the exec, but the copy that dup2 makes as
    // descriptor 2 stays open. So the pipe reaches its end when zivo ends.
    ASSERT_EQ(::pipe2(error_pipe, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        // setsid puts the child into a session without a controlling terminal, so /dev/tty cannot
        // be opened. A failed set-up ends with 126 and a failed exec with 127, neither of which
        // can pass for the expected 1. _exit keeps the forked copy from running the test program's
        // own exit handlers.
        if (::setsid() < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
            ::dup2(error_pipe[1], 2) < 0 || ::chdir(tree.path().c_str()) < 0)
            ::_exit(126);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(error_pipe[1]);
    std::string errors;
    char buffer[512];
    pollfd readable{error_pipe[0], POLLIN, 0};
    // The parent has closed its write end, or read would never report the end of the pipe. Ten
    // seconds without output also end the loop, so a zivo that hangs is killed below instead of
    // blocking the tests.
    while (::poll(&readable, 1, 10000) > 0) {
        const ssize_t got = ::read(error_pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        errors.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(error_pipe[0]);
    ::kill(pid, SIGKILL);  // only if it has not ended: until it is reaped its id stays its own
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Fails when the child had to be killed, and then shows what it had written until that point.
    ASSERT_TRUE(WIFEXITED(status)) << errors;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Compared as a whole, so any further message on standard error would fail as well.
    EXPECT_EQ(errors,
              "zivo: no terminal to show the screen on (/dev/tty cannot be opened and standard input and "
              "output are not a terminal)\n");
}

}  // namespace
}  // namespace zivo
