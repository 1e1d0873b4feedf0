/*
 * Checks the PtySession harness by running short shell scripts in it and comparing its view of the
 * terminal with what the scripts are known to print. A typical test builds a session, waits for a
 * text or for the exit, and then reads cells, raw output or terminal modes, which stay readable
 * after the program has ended. Where keys must meet raw mode, the script prints "ready" after stty
 * and the test waits for that before sending. The key tables are compared with what tput reports.
 */
#include "pty_harness.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zivo::test {
namespace {

std::vector<std::string> sh(const std::string &script) { return {"sh", "-c", script}; }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
// character: "é" is C3 A9 and only C3 counts. The input has to be valid UTF-8.
std::size_t code_points(const std::string &utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

TEST(PtySessionScreen, CursorAddressingPlacesTextAndLeavesTheRestBlank) {
    // Escape sequences count rows and columns from 1 and the session counts from 0, so 5;10 is row
    // 4, column 9. The five letters leave the cursor at column 14, and 9 + 5 + 66 fills the 80
    // columns.
    PtySession session(sh(R"(printf '\033[2J\033[5;10Hhello')"), 24, 80);
    ASSERT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.row_text(4), std::string(9, ' ') + "hello" + std::string(66, ' '));
    EXPECT_EQ(session.cell(4, 9).text, "h");
    // An unwritten cell has empty text, while row_text shows it as a space.
    EXPECT_EQ(session.cell(4, 8).text, "");
    EXPECT_EQ(session.row_text(0), std::string(80, ' '));
    int row = -1;
    int column = -1;
    session.cursor(&row, &column);
    EXPECT_EQ(row, 4);
    EXPECT_EQ(column, 14);

    const std::string screen = session.screen_text();
    // Rows are joined by newlines with none after the last: 24 * 80 + 23. Each row therefore
    // starts 81 characters after the one before, and row 4 starts at 324.
    EXPECT_EQ(screen.size(), 24u * 80u + 23u);
    EXPECT_EQ(screen.substr(4 * 81, 80), session.row_text(4));
    EXPECT_THROW(session.cell(24, 0), std::out_of_range);
    EXPECT_THROW(session.row_text(-1), std::out_of_range);
}

TEST(PtySessionScreen, TracksCursorVisibility) {
    struct Case {
        const char *sequence;
        bool visible;
    };
    // The doubled backslash leaves \033 for the shell's printf to turn into the escape byte.
    for (const Case &c : {Case{"", true}, Case{"\\033[?25l", false}, Case{"\\033[?25l\\033[?25h", true}}) {
        SCOPED_TRACE(c.sequence);
        PtySession session(sh(std::string("printf '") + c.sequence + "'"), 24, 80);
        ASSERT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.cursor_visible(), c.visible);
    }
}

// -1 stands for the default colour and -2 for a direct RGB colour, which has no palette index. The
// bright codes map to 8 to 15, so 93 gives 3 + 8 = 11, while bold with 33 stays 3 and is reported
// apart. Code 22 ends bold only, so 1;5;22 still blinks.
TEST(PtySessionScreen, ReadsColoursAndAttributesAsSelected) {
    struct Case {
        const char *sgr;
        int fg, bg;
        bool bold, blink, reverse;
    };
    const std::vector<Case> cases = {
        {"31;44", 1, 4, false, false, false},
        {"93", 11, -1, false, false, false},
        {"103", -1, 11, false, false, false},
        {"38;5;200", 200, -1, false, false, false},
        {"48;5;17", -1, 17, false, false, false},
        {"0", -1, -1, false, false, false},
        {"31;44;39;49", -1, -1, false, false, false},
        {"1;33", 3, -1, true, false, false},
        {"5", -1, -1, false, true, false},
        {"7;32", 2, -1, false, false, true},
        {"1;5;22", -1, -1, false, true, false},
        {"38;2;10;20;30", -2, -1, false, false, false},
    };
    std::string script = "printf '";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets a row of its own, case i on row i, and a reset first, so that no
        // attribute carries over from the case before.
        script += "\\033[" + std::to_string(i + 1) + ";1H\\033[0m\\033[" + cases[i].sgr + "mX";
    }
    script += "\\033[0m'";
    PtySession session(sh(script), 24, 80);
    ASSERT_EQ(session.wait_exit(), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].sgr);
        const ScreenCell cell = session.cell(static_cast<int>(i), 0);
        EXPECT_EQ(cell.text, "X");
        EXPECT_EQ(cell.fg, cases[i].fg);
        EXPECT_EQ(cell.bg, cases[i].bg);
        EXPECT_EQ(cell.bold, cases[i].bold);
        EXPECT_EQ(cell.blink, cases[i].blink);
        EXPECT_EQ(cell.reverse, cases[i].reverse);
    }
}

TEST(PtySessionScreen, ReadsUtf8BackIncludingWideCharacters) {
    PtySession session(sh("printf '┌─┐\\n│é€中│'"), 24, 80);
    ASSERT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.cell(0, 0).text, "┌");
    EXPECT_EQ(session.cell(0, 1).text, "─");
    EXPECT_EQ(session.row_text(0), "┌─┐" + std::string(77, ' '));
    EXPECT_EQ(session.cell(1, 3).text, "中");
    EXPECT_EQ(session.cell(1, 4).text, "");  // the right half of the wide character
    EXPECT_EQ(session.cell(1, 5).text, "│");
    const std::string row = session.row_text(1);
    EXPECT_EQ(row, "│é€中│" + std::string(74, ' '));
    // Five characters cover six columns because 中 is two wide. With 74 spaces the row is 80
    // columns but 79 code points, as the empty right half adds nothing to row_text.
    EXPECT_EQ(code_points(row), 79u);
}

TEST(PtySessionScreen, AlternateScreenIsRestoredWhenLeft) {
    // The read holds the program on the alternate screen until the test has looked at it; without
    // it both switches could be over before the first check.
    PtySession session(sh(R"(printf 'main\033[?1049h\033[Halt'; read x; printf '\033[?1049l')"), 24, 80);
    ASSERT_TRUE(session.wait_for_text("alt"));
    EXPECT_EQ(session.screen_text().find("main"), std::string::npos);
    // The terminal's default input mode turns the carriage return into the newline that ends the
    // read.
    session.send("\r");
    ASSERT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.row_text(0).substr(0, 4), "main");
    EXPECT_EQ(session.screen_text().find("alt"), std::string::npos);
}

TEST(PtySessionScreen, ResizeReachesTheProgramAndTheScreen) {
    // A shell runs a trap only after its foreground command ends, but a signal interrupts wait at
    // once. Sleeping in the background and waiting for it makes the new size appear without delay.
    // The loop has no end, so the session's destructor has to stop it.
    const std::string script =
        "trap 'echo \"size $(stty size)\"' WINCH\n"
        "echo \"size $(stty size)\"\n"
        "while :; do sleep 1 & wait $!; done";
    PtySession session(sh(script), 24, 80);
    ASSERT_TRUE(session.wait_for_text("size 24 80"));
    session.resize(30, 100);
    ASSERT_TRUE(session.wait_for_text("size 30 100"));
    EXPECT_EQ(session.rows(), 30);
    EXPECT_EQ(session.row_text(29).size(), 100u);
    session.resize(10, 40);
    ASSERT_TRUE(session.wait_for_text("size 10 40"));
    // Shrinking changes the screen itself: 10 rows of 40 and 9 newlines make 409 characters.
    EXPECT_EQ(session.screen_text().size(), 10u * 40u + 9u);
}

TEST(PtySessionInput, LineReachesTheProgramThroughTheLineDiscipline) {
    PtySession session(sh(R"(read line; echo "got:$line")"), 24, 80);
    session.send("hello");
    session.send_key(Key::Enter);
    ASSERT_TRUE(session.wait_for_text("got:hello"));
    EXPECT_EQ(session.row_text(0).substr(0, 5), "hello");  // echoed as typed
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(PtySessionInput, RawBytesArriveUnchanged) {
    // head takes exactly the six bytes sent, five for F5 and one for 03, and then ends, which lets
    // od print its line. Had the test not waited for "ready", the 03 could still arrive in the
    // default mode and interrupt the script.
    PtySession session(sh("stty raw -echo; echo ready; head -c 6 | od -An -tx1"), 24, 80);
    ASSERT_TRUE(session.wait_for_text("ready"));
    session.send_key(Key::F5);
    session.send("\x03");  // no interrupt in raw mode: just a byte
    ASSERT_TRUE(session.wait_for_text("1b 5b 31 35 7e 03"));
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(PtySessionInput, InputLargerThanTheTerminalBufferIsDelivered) {
    // Raw mode is needed here too: in line mode the terminal holds only a limited line and would
    // wait for a newline that is not in the data. The kernel buffers far less than 100000 bytes,
    // so the input can go in only as fast as head reads it.
    PtySession session(sh("stty raw -echo; echo ready; head -c 100000 | wc -c"), 24, 80);
    ASSERT_TRUE(session.wait_for_text("ready"));
    session.send(std::string(100000, 'k'));
    ASSERT_TRUE(session.wait_for_text("100000"));
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(PtySessionInput, AnswersDeviceStatusQueries) {
    // ESC [6n asks for the cursor position, and the session has to answer as a terminal would. The
    // answer ESC [5;10R is seven bytes, hence head -c 7, and tr makes the escape a visible E so
    // that the reply can be found as screen text.
    PtySession session(sh(R"(stty raw -echo; printf '\033[5;10H\033[6n'; head -c 7 | tr '\033' E)"), 24, 80);
    ASSERT_TRUE(session.wait_for_text("E[5;10R"));
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(PtySessionExit, ReportsExitStatusOrSignal) {
    struct Case {
        const char *script;
        int status;
    };
    // A death by signal is reported as 128 plus its number, as shells do: SIGTERM is 15 and gives
    // 143, SIGKILL is 9 and gives 137.
    for (const Case &c : {Case{"exit 0", 0}, Case{"exit 7", 7}, Case{"kill -TERM $$", 128 + SIGTERM},
                          Case{"kill -KILL $$", 128 + SIGKILL}}) {
        SCOPED_TRACE(c.script);
        PtySession session(sh(c.script), 24, 80);
        EXPECT_EQ(session.wait_exit(), c.status);
    }
}

TEST(PtySessionExit, ReadsAllOutputWrittenJustBeforeTheEnd) {
    // The text has no newline, since the terminal would turn one into two bytes and spoil the
    // exact count.
    PtySession session(sh("head -c 200000 /dev/zero | tr '\\0' x; exit 3"), 24, 80);
    ASSERT_EQ(session.wait_exit(), 3);
    EXPECT_EQ(session.bytes_received(), 200000u);
    EXPECT_EQ(session.output(), std::string(200000, 'x'));
    // 200000 is 2500 full rows. After the last x the wrap has to stay pending; wrapping at once
    // would scroll and leave row 23 blank.
    EXPECT_EQ(session.row_text(23), std::string(80, 'x'));
}

TEST(PtySessionExit, LeavesTerminalSettingsAsTheProgramLeftThem) {
    struct Case {
        const char *script;
        bool echo, canonical;
    };
    for (const Case &c : {Case{"true", true, true}, Case{"stty -echo -icanon", false, false},
                          Case{"stty -echo", false, true}, Case{"stty -icanon", true, false}}) {
        SCOPED_TRACE(c.script);
        PtySession session(sh(c.script), 24, 80);
        ASSERT_EQ(session.wait_exit(), 0);
        EXPECT_EQ(session.echo_on(), c.echo);
        EXPECT_EQ(session.canonical_on(), c.canonical);
    }
}

// Whether the process is gone, counting a zombie nobody has reaped yet as gone.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The line reads "pid (name) state ...", and the name may itself hold spaces or brackets, so
    // the search is for the last ')'. In "42 (sh) Z 1" it is at index 6 and the state at index 8.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A killed process takes a moment to disappear, so this looks every 10 ms for up to five seconds.
// The poll without descriptors is just a sleep.
bool becomes_gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

TEST(PtySessionExit, DestructorKillsAProgramThatIgnoresHangUpWithWhatItStarted) {
    pid_t shell = 0;
    pid_t background = 0;
    {
        // Ignored signals stay ignored in the programs a shell starts, so the sleep shrugs off HUP
        // and TERM as well, and only SIGKILL ends either process.
        PtySession session(sh(R"(trap '' HUP TERM; sleep 30 & echo "pids $$ $!"; wait)"), 24, 80);
        // Waiting for the newline makes sure both process numbers have arrived whole before they
        // are parsed.
        ASSERT_TRUE(session.wait_until(
            [](const PtySession &s) { return s.output().find('\n') != std::string::npos; }));
        std::istringstream(session.output().substr(session.output().find("pids ") + 5)) >> shell >>
            background;
        ASSERT_EQ(shell, session.pid());
        ASSERT_GT(background, 0);
        // -1 means still running after 100 ms. This shows that the destructor, which runs at the
        // closing brace, has a live program to end.
        EXPECT_EQ(session.wait_exit(100), -1);
    }
    EXPECT_TRUE(becomes_gone(shell));
    EXPECT_TRUE(becomes_gone(background));
}

// An entry with '=' sets or replaces a variable and a bare name removes it. COLUMNS disappears
// without being asked for, as a value from outside would contradict the size of the terminal.
TEST(PtySessionStart, PassesTermEnvironmentAndDirectory) {
    char dir_template[] = "/tmp/zivo-pty-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    char real[PATH_MAX];
    // /tmp may be a symbolic link, so the path is resolved first to match what pwd prints in the
    // child.
    ASSERT_NE(::realpath(dir_template, real), nullptr);
    ::setenv("ZIVO_PTY_REPLACED", "old", 1);
    ::setenv("ZIVO_PTY_REMOVED", "here", 1);
    ::setenv("COLUMNS", "999", 1);
    // ${NAME-unset} tells a missing variable from an empty one. The closing grep count must be 1,
    // which shows that the old value was replaced and not left beside the new one.
    const std::string script =
        "printf '[%s|%s|%s|%s|%s|%s|' \"$TERM\" \"$ZIVO_PTY_REPLACED\" \"$ZIVO_PTY_ADDED\" "
        "\"${ZIVO_PTY_REMOVED-unset}\" \"${COLUMNS-unset}\" \"$(pwd)\"; env | grep -c ZIVO_PTY_REPLACED";
    {
        PtySession session(sh(script), 24, 80, "linux",
                           {"ZIVO_PTY_REPLACED=new", "ZIVO_PTY_ADDED=1", "ZIVO_PTY_REMOVED"}, real);
        ::unsetenv("ZIVO_PTY_REPLACED");
        ::unsetenv("ZIVO_PTY_REMOVED");
        ::unsetenv("COLUMNS");
        EXPECT_EQ(session.wait_exit(), 0);
        EXPECT_NE(session.output().find("[linux|new|1|unset|unset|" + std::string(real) + "|1"),
                  std::string::npos)
            << session.output();
    }
    ::rmdir(real);
}

// With no locale in the test's list, LC_ALL is forced to C.UTF-8, which outranks the inherited
// LC_CTYPE. Once the list names LANG or LC_CTYPE, the inherited LC_ALL has to go, or it would
// override that choice.
TEST(PtySessionStart, TheLocaleIsUtf8UnlessTheTestChoosesOne) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char *name : {"LC_ALL", "LC_CTYPE"}) {
        const char *value = std::getenv(name);
        // Copied into a string because the setenv calls that follow may invalidate the pointer
        // from getenv; nullopt records that the variable was not set, so that it can be unset
        // again.
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LC_CTYPE", "C", 1);
    struct Case {
        std::vector<std::string> env;
        const char *seen;  // LC_ALL|LC_CTYPE|LANG
    };
    const std::vector<Case> cases = {
        {{}, "[C.UTF-8|C|"},
        {{"LANG=C"}, "[unset|unset|C]"},
        {{"LANG=C.UTF-8", "LC_CTYPE=C"}, "[unset|C|C.UTF-8]"},
        {{"LC_ALL=C"}, "[C|C|"},
        {{"LC_CTYPE=C.UTF-8"}, "[unset|C.UTF-8|"},
    };
    for (const Case &c : cases) {
        PtySession session(sh(R"(printf '[%s|%s|%s]' "${LC_ALL-unset}" "${LC_CTYPE-unset}" "${LANG-unset}")"),
                           24, 80, "xterm-256color", c.env);
        EXPECT_EQ(session.wait_exit(), 0);
        // Only the start is compared: where the case does not set LANG, its value comes from the
        // machine, so the expected text stops before it.
        EXPECT_EQ(session.output().rfind(c.seen, 0), 0u) << c.seen << " " << session.output();
    }
    for (const auto &[name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

TEST(PtySessionStart, ChildHoldsNoOtherSessionsTerminal) {
    // Has to exist before the second session starts, so that there is a foreign terminal
    // descriptor which the new child could inherit.
    PtySession other({"cat"}, 24, 80);
    PtySession session(sh("ls -l /proc/$$/fd"), 24, 80);
    ASSERT_EQ(session.wait_exit(), 0);
    // Finding the child's own terminal shows that the listing worked; without that, the absence of
    // ptmx would prove nothing.
    EXPECT_NE(session.output().find("/dev/pts/"), std::string::npos) << session.output();
    EXPECT_EQ(session.output().find("ptmx"), std::string::npos) << session.output();
}

// Even an error met in the child, such as a failed exec, has to come out of the constructor as an
// exception. A name without a slash is searched for on PATH, and an empty directory means no
// change of directory.
TEST(PtySessionStart, FailureToStartThrows) {
    struct Case {
        std::vector<std::string> argv;
        const char *cwd;
        const char *message;
    };
    const std::vector<Case> cases = {
        {{"/nonexistent/zivo-prog"}, "", "cannot start /nonexistent/zivo-prog: No such file"},
        {{"zivo-no-such-program"}, "", "cannot start zivo-no-such-program: No such file"},
        {{"/etc/passwd"}, "", "cannot start /etc/passwd: Permission denied"},
        {{"sh", "-c", "true"}, "/nonexistent-dir", "cannot change to /nonexistent-dir"},
        {{}, "", "no program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        try {
            PtySession session(c.argv, 24, 80, "xterm-256color", {}, c.cwd);
            ADD_FAILURE() << "started";
        } catch (const std::exception &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// The terminal description is kept apart from these tables, so it serves as a check on them.
std::optional<std::string> terminfo(const std::string &term, const std::string &capability) {
    FILE *pipe = ::popen(("tput -T " + term + " " + capability + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string value;
    char buffer[64];
    // Appended by length because the data is raw bytes and fread adds no terminating zero.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) value.append(buffer, got);
    // tput fails for an unknown terminal or a capability it lacks, so nullopt covers both.
    if (::pclose(pipe) != 0) return std::nullopt;
    return value;
}

TEST(KeySequences, MatchTheTerminalDescriptions) {
    if (!terminfo("xterm", "kf1") || !terminfo("linux", "kf1")) GTEST_SKIP() << "no terminfo";
    struct Case {
        Key key;
        const char *capability;
        bool cursor_mode;  // terminfo has xterm's application-mode form, ESC O, where normal mode sends ESC [
    };
    const std::vector<Case> cases = {
        {Key::Up, "kcuu1", true},      {Key::Down, "kcud1", true},     {Key::Left, "kcub1", true},
        {Key::Right, "kcuf1", true},   {Key::Home, "khome", true},     {Key::End, "kend", true},
        {Key::PageUp, "kpp", false},   {Key::PageDown, "knp", false},  {Key::Insert, "kich1", false},
        {Key::Delete, "kdch1", false}, {Key::Backspace, "kbs", false}, {Key::F1, "kf1", false},
        {Key::F2, "kf2", false},       {Key::F3, "kf3", false},        {Key::F4, "kf4", false},
        {Key::F5, "kf5", false},       {Key::F6, "kf6", false},        {Key::F7, "kf7", false},
        {Key::F8, "kf8", false},       {Key::F9, "kf9", false},        {Key::F10, "kf10", false},
        {Key::F11, "kf11", false},     {Key::F12, "kf12", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capability);
        // "?" is no key sequence, so a capability that is missing makes the comparison fail
        // instead of passing unnoticed.
        std::string xterm = terminfo("xterm", c.capability).value_or("?");
        // For Up, ESC O A becomes ESC [ A. The Linux console entries are compared as they stand.
        if (c.cursor_mode && xterm.starts_with("\x1bO")) xterm[1] = '[';
        EXPECT_EQ(xterm_sequence(c.key), xterm);
        EXPECT_EQ(linux_console_sequence(c.key), terminfo("linux", c.capability).value_or("?"));
    }
}

}  // namespace
}  // namespace zivo::test
