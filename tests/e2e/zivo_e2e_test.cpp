/*
 * Runs the program in an 80x25 pseudo-terminal on a temporary tree mapped to drive C, and checks
 * what a user would get: screen cells, raw output, exit status and the terminal's modes. Tests of
 * a live screen wait for a known text before they read any cell, since drawing goes on while the
 * test runs. Tests of runs that stop at once wait for the exit first, then read the output or the
 * final screen. The fixture's tree has fixed dates and sizes, so that whole rows can be compared
 * literally.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {


using namespace e2e;

// zivo in a 80x25 pty on drive C mapped to the tree, started in cwd.
std::unique_ptr<PtySession> run_zivo(const TempDir &tree, const std::vector<std::string> &arguments,
                                     const std::string &cwd = "") {
    // An empty cwd stands for the root of the tree, which lies on drive C; only a test that needs
    // another place passes one.
    return std::make_unique<PtySession>(
        zivo_command(arguments), 25, 80, "xterm-256color",
        std::vector<std::string>{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path()},
        cwd.empty() ? tree.path() : cwd);
}

std::string today_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and the % 100: April 15, 1993
    // gives "04-15-93".
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
    return text;
}

// Four of the five entries get fixed dates; fresh.txt keeps the time of its making, which is what
// makes it the one new file in the summary and the one in another colour.
class FirstScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dir(tree / "old.dir");
        test::make_file(tree / "ab.txt", 1234);
        test::make_file(tree / "locked.bin", 4096, 0444);
        test::make_file(tree / ".hidden", 10);
        test::make_file(tree / "fresh.txt", 5);
        test::set_mtime(tree / "old.dir", 1993, 4, 15, 13, 45);
        test::set_mtime(tree / "ab.txt", 1993, 3, 12, 10, 35);
        test::set_mtime(tree / "locked.bin", 2005, 1, 2, 0, 30);
        test::set_mtime(tree / ".hidden", 2001, 6, 7, 12, 5);
    }
    TempDir tree;
};

// Returns the first row from the top that holds the text in any column, or -1, which callers must
// rule out before they use it as a row.
int row_of(const PtySession &session, const std::string &text) {
    for (int row = 0; row < session.rows(); ++row)
        if (session.row_text(row).find(text) != std::string::npos) return row;
    return -1;
}

TEST_F(FirstScreenTest, TitleEntriesAndSummaryAsAUserSeesThem) {
    auto session = run_zivo(tree, {});
    ASSERT_TRUE(session->wait_for_text("file(s)"));
    // rfind with position 0 finds the text only at the very start, so a result of 0 means the row
    // begins with it.
    EXPECT_EQ(session->row_text(0).rfind("ZIVO 9.2 C:\\*.* F1: help DOS", 0), 0u) << session->row_text(0);
    EXPECT_EQ(session->cell(0, 0).fg, 15);
    EXPECT_EQ(session->cell(0, 16).fg, 11);  // the hint in highlight_attr
    EXPECT_EQ(session->cell(1, 0).text, "═");
    EXPECT_EQ(session->cell(1, 39).text, "╤");
    EXPECT_EQ(session->cell(2, 39).text, "│");
    EXPECT_EQ(session->cell(20, 39).text, "│");

    // The times cover the edges of the 12-hour clock: 13:45 shows as 01:45p, 00:30 as 00:30a and
    // 12:05 as 12:05p. The name .hidden has nothing before its dot, so it is listed under an
    // alias. The row of FRESH stops after the size because its date changes from day to day.
    const std::pair<std::string, std::string> lines[] = {
        {"OLD      DIR  ...dir... 01:45p 04-15-93", "directory"},
        {"AB       TXT       1234 10:35a 03-12-93", "file"},
        {"LOCKED   BIN+      4096 00:30a 01-02-05", "read-only file"},
        {"HIDDEN~1    *        10 12:05p 06-07-01", "hidden file"},
        {"FRESH    TXT          5 ", "file dated today"},
    };
    for (const auto &[text, what] : lines) {
        const int row = row_of(*session, text);
        ASSERT_GE(row, 2) << what << "\n" << session->screen_text();
        EXPECT_LE(row, 20) << what;
        const int column = static_cast<int>(session->row_text(row).find(text));
        // Entries start at column 0 or 41, on either side of the divider in column 39; which side
        // an entry falls on is left open.
        EXPECT_TRUE(column == 0 || column == 41) << what;
        EXPECT_EQ(session->cell(row, column).fg, what == "file dated today" ? 11 : 7) << what;
        EXPECT_EQ(session->cell(row, column).bg, 0) << what;
    }
    EXPECT_NE(session->row_text(row_of(*session, "FRESH")).find(today_text()), std::string::npos);

    // The bytes are 1234 + 4096 + 10 + 5 = 5,345, with the hidden and read-only files counted in.
    // The text is 52 characters long, so 14 blanks stand on each side of it.
    const std::string files = "4 file(s): 5,345 bytes (1 new: 5 bytes)  1 directory";
    const std::size_t left = (80 - files.size()) / 2;
    EXPECT_EQ(session->row_text(21),
              std::string(left, ' ') + files + std::string(80 - left - files.size(), ' '));
    EXPECT_NE(session->row_text(22).find("Space used: "), std::string::npos);
    EXPECT_NE(session->row_text(23).find("Minimum file space: "), std::string::npos);
    EXPECT_EQ(session->cell(21, 0).bg, 0);
    EXPECT_EQ(session->cell(21, 20).fg, 15);
    EXPECT_EQ(session->row_text(24), std::string(80, ' '));
}

TEST_F(FirstScreenTest, EscEndsTheProgramWithTheTerminalSane) {
    auto session = run_zivo(tree, {});
    ASSERT_TRUE(session->wait_for_text("file(s)"));
    // A lone escape byte, with nothing after it that could make it the start of a longer key
    // sequence.
    session->send("\x1b");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_TRUE(session->echo_on());
    EXPECT_TRUE(session->canonical_on());
    EXPECT_TRUE(session->cursor_visible());
    EXPECT_NE(session->row_text(0).find("ZIVO 9.2"), std::string::npos);  // the listing stays
}

TEST_F(FirstScreenTest, SettingsFileColoursTheScreen) {
    test::make_file_with(tree / "zivo9cfg.sav", "31 14 79 4");
    auto session = run_zivo(tree, {});
    ASSERT_TRUE(session->wait_for_text("file(s)"));
    // With these settings the time has no "a" after it, and a blank keeps its place, so the date
    // stays in its column.
    const int row = row_of(*session, "AB       TXT       1234 10:35  03-12-93");
    ASSERT_GE(row, 2) << session->screen_text();
    EXPECT_EQ(session->cell(row, 0).fg, 15);
    // Attribute 31 is 1 * 16 + 15, bright white on blue. Blue is 1 in such an attribute but 4
    // among the terminal's colours; red is the other way round, which is why 79 gives background 1
    // below.
    EXPECT_EQ(session->cell(row, 0).bg, 4);
    EXPECT_EQ(session->cell(0, 0).bg, 1);  // frame_attr 79: bright white on red
    EXPECT_EQ(session->cell(0, 0).fg, 15);
}

TEST(EarlyStops, NoMatchWithoutWildcardLeavesTheTerminalUntouched) {
    TempDir tree;
    auto session = run_zivo(tree, {"NOSUCH.TXT"});
    EXPECT_EQ(session->wait_exit(), 0);
    // The whole output is compared, so a single escape sequence, even one that clears the screen,
    // would fail this. The "\r" comes from the terminal, which turns "\n" into "\r\n".
    EXPECT_EQ(session->output(), "No files found.\r\n");
}

TEST(EarlyStops, AnUnmappedDriveLetterIsAnInvalidDrive) {
    TempDir tree;
    // A bare drive, a lower-case letter with a rooted pattern, and a file name straight after the
    // colon must all be refused alike.
    for (const std::string argument : {"Q:", "q:\\*.TXT", "Q:NOTES.TXT"}) {
        auto session = run_zivo(tree, {argument});
        EXPECT_EQ(session->wait_exit(), 1) << argument;
        EXPECT_EQ(session->output(), "Invalid drive specification\r\n") << argument;
    }
}

TEST(EarlyStops, TooManyArgumentsShowsTheUsage) {
    TempDir tree;
    auto session = run_zivo(tree, {"a", "b"});
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(session->row_text(0).rfind("Too many command line parameters.", 0), 0u)
        << session->screen_text();
    EXPECT_EQ(session->row_text(1).rfind("Usage: zivo [drive:][\\path\\][file[.ext]]", 0), 0u);
    EXPECT_TRUE(session->echo_on());
}

TEST(EarlyStops, NoMatchWithWildcardClearsTheScreenFirst) {
    TempDir tree;
    test::make_file(tree / "a.txt");
    auto session = run_zivo(tree, {"*.XYZ"});
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(session->row_text(0).rfind("No files found.", 0), 0u) << session->screen_text();
    // Together with the check of row 0 this shows that the message is all that is left on the
    // screen.
    for (int row = 1; row < 25; ++row) EXPECT_EQ(session->row_text(row), std::string(80, ' '));
}

TEST(EarlyStops, OverlongArgumentIsRefusedWithTheUsage) {
    TempDir tree;
    // The argument is 4104 characters long, past the 4096 of Linux's PATH_MAX.
    auto session = run_zivo(tree, {std::string(4100, 'A') + "\\*.*"});
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(session->output(), "Path too long.\r\nUsage: zivo [drive:][\\path\\][file[.ext]]\r\n");
}

TEST(EarlyStops, WorkingDirectoryOutsideTheDrivesIsAnError) {
    TempDir tree;
    TempDir outside;
    // Drive C is the only one mapped, and `outside` is a separate temporary directory, so no drive
    // letter leads to the working directory.
    auto session = run_zivo(tree, {}, outside.path());
    EXPECT_EQ(session->wait_exit(), 1);
    EXPECT_NE(session->output().find("lies on no drive"), std::string::npos);
}

}  // namespace
}  // namespace zivo

namespace zivo {
namespace {

TEST(CommandLine, HelpAndVersionAnswerLikeCommandLineTools) {
    TempDir tree;
    auto version = run_zivo(tree, {"--version"});
    EXPECT_EQ(version->wait_exit(), 0);
    EXPECT_EQ(version->output(), "zivo 9.2\r\n");
    auto help = run_zivo(tree, {"--help"});
    EXPECT_EQ(help->wait_exit(), 0);
    // Only the first line is pinned down; the rest of the help text can change without breaking
    // this.
    EXPECT_EQ(help->output().rfind("Usage: zivo [drive:][\\path\\][file[.ext]]\r\n", 0), 0u);
}

TEST(CommandLine, AFileNamedLikeAnOptionIsListedAsAPath) {
    TempDir tree;
    test::make_file(tree / "--help", 5);
    // The "./" in front keeps the argument from being equal to the option, so the file is listed
    // instead of the help being shown.
    auto session = run_zivo(tree, {"./--help"});
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_NE(session->screen_text().find("--HELP"), std::string::npos) << session->screen_text();
    EXPECT_NE(session->row_text(21).find("1 file(s): 5 bytes"), std::string::npos);
}

}  // namespace
}  // namespace zivo

namespace zivo {
namespace {

TEST(CommandLine, AnUnknownTerminalIsAClearError) {
    TempDir tree;
    test::make_file(tree / "a.txt", 1);
    // Built directly because run_zivo always sets the terminal type to xterm-256color.
    PtySession session({zivo_binary}, 25, 80, "no-such-terminal", {"ZIVO_DRIVES=C=" + tree.path()},
                       tree.path());
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_NE(session.output().find("zivo: terminal type \"no-such-terminal\" is not known to terminfo\r\n"),
              std::string::npos)
        << session.output();
    EXPECT_TRUE(session.echo_on());
}

}  // namespace
}  // namespace zivo
