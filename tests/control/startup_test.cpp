/*
 * Starts the program with various arguments, settings files and screen heights and checks the
 * state it leaves behind: the search pattern, the listed path and drive, the decoded settings, the
 * screen size and the cursor. Each start goes through one helper, with the work folder of drive C:
 * as current directory, so relative arguments and the settings file are looked up there. Starts
 * that end the program run in a child process and are judged by exit status.
 */
#include "control/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "fixture.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "program.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {
namespace {

// Runs start-up as the program does, on a headless screen of the given rows,
// in a fresh state with C: mapped on a small tree and D: on another.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dir(tree / "work");
        test::make_dir(tree / "dos");
        test::make_file(tree / "dos/format.com", 100);
        test::make_file(tree / "dos/readme.txt", 10);
        test::make_file(tree / "work/readme.txt", 20);
        test::make_file(other / "data.txt", 5);
    }

    // May be called repeatedly within a test; the tables below rely on each start replacing the
    // results of the one before.
    void start(const std::vector<std::string> &arguments, int rows = 25) {
        test::start_headless(rows, "C=" + tree.path() + ";D=" + other.path(), tree / "work", arguments);
    }

    test::TempDir tree;
    test::TempDir other;
};

TEST_F(StartUpTest, ArgumentsBecomeTheSearchPattern) {
    struct Case {
        std::vector<std::string> arguments;
        const char *pattern;
        const char *path;
        std::int16_t drive;
    };
    // The pattern keeps the user's spelling, while the listed path is made absolute and its
    // folders are put in capitals: "c:\dos\*.COM" lists C:\DOS\*.COM. A folder or a bare drive
    // gets *.* added, with or without a closing backslash. Drives count from A: as 1, so C: is 3.
    const Case cases[] = {
        {{}, "*.*", "C:\\WORK\\*.*", 3},
        {{"D:"}, "D:\\*.*", "D:\\*.*", 4},
        {{"C:\\DOS\\"}, "C:\\DOS\\*.*", "C:\\DOS\\*.*", 3},
        {{"C:\\DOS"}, "C:\\DOS\\*.*", "C:\\DOS\\*.*", 3},
        {{"c:\\dos\\*.COM"}, "c:\\dos\\*.COM", "C:\\DOS\\*.COM", 3},
        {{"README.TXT"}, "README.TXT", "C:\\WORK\\README.TXT", 3},
        {{".."}, "..\\*.*", "C:\\*.*", 3},
    };
    for (const Case &c : cases) {
        start(c.arguments);
        EXPECT_STREQ(search_pattern, c.pattern);
        EXPECT_STREQ(listed_path, c.path);
        EXPECT_EQ(listed_drive, c.drive) << c.pattern;
    }
    start({"README.TXT"});
    EXPECT_EQ(entry_count, 1);
    EXPECT_EQ(wildcard_given, 0);
    // A host path works as well and is turned into its DOS form. It names a folder, so the pattern
    // counts as a wildcard, unlike the single file name before it.
    start({tree / "dos/"});
    EXPECT_STREQ(listed_path, "C:\\DOS\\*.*");
    EXPECT_EQ(wildcard_given, 1);
}

TEST_F(StartUpTest, FourthSettingIsDecoded) {
    struct Case {
        const char *file;
        std::int16_t date_style, bios_output, lower_case;
    };
    // One number carries three settings. Above 100, 100 is taken off and bios_output becomes 0; if
    // 10 or more then remains, 10 is taken off and lower_case becomes 1; the rest is the date
    // style. So 113 gives 13 and then 3, and 110 gives 10 and then 0. Exactly 100 is not above
    // 100, so just the 10 comes off, leaving 90.
    const Case cases[] = {
        {"7 14 15 3", 3, 1, 0},   {"7 14 15 13", 3, 1, 1},   {"7 14 15 113", 3, 0, 1},
        {"7 14 15 104", 4, 0, 0}, {"7 14 15 100", 90, 1, 1}, {"7 14 15 110", 0, 0, 1},
        {"7 14 15 101", 1, 0, 0}, {"7 14 15 9", 9, 1, 0},
    };
    for (const Case &c : cases) {
        test::make_file_with(tree / "work/zivo9cfg.sav", c.file);
        start({});
        EXPECT_EQ(settings.date_style, c.date_style) << c.file;
        EXPECT_EQ(bios_output, c.bios_output) << c.file;
        EXPECT_EQ(lower_case, c.lower_case) << c.file;
        EXPECT_EQ(settings.normal_attr, 7);
        EXPECT_EQ(settings.sort_mode, 9);  // the values after the fourth keep their defaults
    }
}

TEST_F(StartUpTest, RowsComeOnlyWithDirectVideoAndWithoutForcing) {
    struct Case {
        const char *file;
        int terminal_rows;
        std::int16_t last_row;
    };
    // Both conditions must hold: a fourth value above 100 and a fifth of 0. The last row is then
    // the terminal's height less one, 49 for 50 rows; otherwise it stays 24 on a 50-row terminal
    // too.
    const Case cases[] = {
        {"7 14 15 103 0", 50, 49}, {"7 14 15 103 1", 50, 24}, {"7 14 15 3 0", 50, 24},
        {"7 14 15 103 0", 28, 27}, {"7 14 15 103 0", 44, 43}, {"7 14 15 103 0", 25, 24},
    };
    for (const Case &c : cases) {
        test::make_file_with(tree / "work/zivo9cfg.sav", c.file);
        start({}, c.terminal_rows);
        EXPECT_EQ(screen_last_row, c.last_row) << c.file << " on " << c.terminal_rows << " rows";
        EXPECT_EQ(screen_columns, 80);
        EXPECT_EQ(list_capacity, 2 * (c.last_row - 5));
    }
}

TEST_F(StartUpTest, StartRecordsHomeAndHidesTheCursor) {
    start({"D:"});
    // Home is where the program was started, C:\WORK, although the argument makes it list D:.
    EXPECT_EQ(home_drive, 3);
    EXPECT_STREQ(home_directory, "C:\\WORK");
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    // The high byte of the shape is the cursor's start line, and bit 0x20 in it hides the cursor.
    // The saved shape must lack that bit, or restoring it would leave the cursor hidden.
    EXPECT_NE(shape >> 8 & 0x20, 0);
    EXPECT_EQ(saved_cursor_shape >> 8 & 0x20, 0);
}

using StartUpDeathTest = StartUpTest;

// EXPECT_EXIT runs the start in a child process, so the exit does not end the test program and the
// cases cannot affect one another. The empty pattern accepts whatever the child prints. The stops
// include a missing file, a second argument and overlong names; these end with status 0, an
// unmapped drive with 1.
TEST_F(StartUpDeathTest, EarlyStopsEndWithTheirStatus) {
    const std::vector<std::vector<std::string>> stops = {
        {"NOSUCH.TXT"}, {"a", "b"}, {"\\nosuch\\*.*"}, {std::string(108, 'x')}, {std::string(104, 'x') + ":"},
    };
    for (const auto &arguments : stops)
        EXPECT_EXIT(start(arguments), ::testing::ExitedWithCode(0), "") << arguments[0];
    // A letter that names no drive is a mistake, not an empty listing.
    EXPECT_EXIT(start({"E:\\*.*"}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace zivo
