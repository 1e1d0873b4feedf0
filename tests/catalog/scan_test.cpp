/*
 * Scans real directories and checks what the scan leaves in the program's globals and on the
 * emulated screen. A temporary tree stands in for drive C:, a test fills it with files and dates,
 * and list() then runs list_directory() on a DOS pattern. The results are read back from
 * entry_table, the counts and byte totals, the summary lines and the text rows. These globals
 * outlive a test, so the fixture sets them anew before each one, and the files must exist before
 * list() is called.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "control/startup.h"
#include "fixture.h"
#include "platform/host/aliases.h"
#include "platform/host/host_paths.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "screen/screen.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using test::row_text;
using test::use_screen;

// Fills a text to the 80 columns of a screen row, so that a comparison also proves the rest of the
// row blank. The text may have at most 80 characters, because the subtraction is unsigned.
std::string padded(const std::string &text) { return text + std::string(80 - text.size(), ' '); }

// Both parts are compared exactly, blanks included: a name with an extension is filled to eight
// characters, as in "REPORT  " and "TXT", while one without stays unfilled beside three blanks, as
// in "EMPTY" and "   ". The result points into entry_table, so the next scan or sort may change
// what it shows.
const FileEntry *find_entry(const char *name, const char *ext) {
    for (int i = 0; i < entry_count; ++i)
        if (std::strcmp(entry_table[i].name, name) == 0 && std::strcmp(entry_table[i].ext, ext) == 0)
            return &entry_table[i];
    return nullptr;
}

// The temporary tree always holds a directory "sub", which therefore counts as one entry when a
// test lists the root with *.*.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dir(tree / "sub");
        test::start_drives_in("C=" + tree.path(), tree.path());
        use_screen(25);
        settings = Settings{};
        bios_output = 1;
        lower_case = 0;
        screen_last_row = 24;
        screen_columns = 80;
        space_mode = 0;
        summary_page = 3;
        dir_changed = 0;
        title_ready = 0;
        top_index = end_index = 0;
        // Directories are charged one such unit in the totals below, while files are charged what
        // the host file system gave them.
        cluster_bytes = 2048;
        free_bytes = 0;
        listed_drive = 0;
        // Today is 1 June 2050, a date that files stamped by the real clock do not share, so a
        // file counts as new just where a test gives it this date.
        today_day = 1;
        today_month = 6;
        today_year = 2050;
        std::memset(entry_table, 0, sizeof entry_table);
    }

    // The scan takes its pattern from the global search_pattern, so the copy has to come before
    // the call.
    static void list(const char *pattern) {
        std::snprintf(search_pattern, sizeof search_pattern, "%s", pattern);
        list_directory();
    }

    test::TempDir tree;
};

// One listing that checks most of what a scan produces: five things made in "sub" and the parent
// entry give six entries, with "." left out.
TEST_F(ScanTest, SubdirectoryListsParentFirstAndTheHostFilesAsFound) {
    test::make_file(tree / "sub/report.txt", 100000);
    test::make_file(tree / "sub/locked.dat", 1, 0444);
    test::make_file(tree / "sub/.profile", 4096);
    test::make_file(tree / "sub/empty", 0);
    test::make_dir(tree / "sub/inner");
    test::set_mtime(tree / "sub/report.txt", 1993, 4, 15, 13, 45, 20);
    test::set_mtime(tree / "sub/locked.dat", 2005, 1, 2, 0, 30);
    test::set_mtime(tree / "sub/empty", 2050, 6, 1, 12, 5);
    test::set_mtime(tree / "sub/inner", 2050, 6, 1, 9, 0);
    // The root is the parent of "sub", so its time is the one expected on the ".." entry: 23:59
    // becomes 11:59p.
    test::set_mtime(tree.path(), 1999, 12, 31, 23, 59);
    settings.normal_attr = 0x17;
    settings.highlight_attr = 0x1E;
    // Whatever the last scan left must go.
    total_bytes = waste_bytes = used_bytes = new_bytes = 999;
    // Nine differs from each count expected below (6, 2, 1 and 0), so a counter that is not reset
    // shows up.
    entry_count = dir_count = new_count = marked_count = 9;

    list("C:\\SUB\\*.*");

    ASSERT_EQ(entry_count, 6);
    EXPECT_STREQ(entry_table[0].name, "..");
    EXPECT_EQ(entry_table[0].dir_mark, 'x');
    EXPECT_STREQ(entry_table[0].date_text, "12-31-99");
    EXPECT_STREQ(entry_table[0].time_text, "11:59p");
    for (int i = 0; i < entry_count; ++i) EXPECT_STRNE(entry_table[i].name, ".") << i;

    // The space is what the file system gives each file, not the drive's unit.
    const std::uint64_t report_space = test::allocated_bytes(tree / "sub/report.txt");
    const std::uint64_t locked_space = test::allocated_bytes(tree / "sub/locked.dat");
    const std::uint64_t profile_space = test::allocated_bytes(tree / "sub/.profile");
    // Guards the unsigned subtraction below, which would wrap if the file system gave less space
    // than the file's size.
    ASSERT_GE(report_space, 100000u);
    const FileEntry *report = find_entry("REPORT  ", "TXT");
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report->size_text, "  100000");
    EXPECT_EQ(std::stoull(report->waste_text), report_space - 100000);
    EXPECT_EQ(std::stoull(report->total_text), report_space);
    EXPECT_STREQ(report->time_text, "01:45p");
    EXPECT_STREQ(report->time_key, "1345");
    EXPECT_STREQ(report->date_key, "19930415");
    EXPECT_EQ(report->flag_char, ' ');
    // A file of an old date takes the normal attribute; the entries dated today, below, take the
    // highlight.
    EXPECT_EQ(report->display_attr, 0x17);

    const FileEntry *locked = find_entry("LOCKED  ", "DAT");
    ASSERT_NE(locked, nullptr);
    // Mode 0444 leaves the file without write permission, and the '+' marks it.
    EXPECT_EQ(locked->flag_char, '+');
    EXPECT_STREQ(locked->date_text, "01-02-05");
    // The hour after midnight is written 00, not 12, with the letter a.
    EXPECT_STREQ(locked->time_text, "00:30a");

    const FileEntry *empty = find_entry("EMPTY", "   ");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->display_attr, 0x1E);
    const FileEntry *inner = find_entry("INNER", "   ");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->dir_mark, 'x');
    EXPECT_EQ(inner->display_attr, 0x1E);

    // The hidden file is looked up by its flag and size, so the test does not depend on the short
    // name that .profile receives.
    int hidden = 0;
    for (int i = 0; i < entry_count; ++i)
        if (entry_table[i].flag_char == '*') {
            ++hidden;
            EXPECT_STREQ(entry_table[i].size_text, "    4096");
        }
    EXPECT_EQ(hidden, 1);

    // The two directories are ".." and INNER. INNER is dated today as well, yet the new count is
    // 1: it takes in the empty file and no directory, which is also why the new bytes stay 0.
    EXPECT_EQ(dir_count, 2);
    EXPECT_EQ(new_count, 1);
    EXPECT_EQ(new_bytes, 0u);
    EXPECT_EQ(marked_count, 0);
    EXPECT_EQ(total_bytes, 100000u + 1u + 4096u);
    // The three files with contents bring their own space, the empty one adds nothing, and the two
    // directories add 2048 bytes each.
    EXPECT_EQ(used_bytes, report_space + locked_space + profile_space + 2u * 2048u);
    EXPECT_EQ(used_bytes, total_bytes + waste_bytes) << "every file fills part of its space";

    EXPECT_STREQ(listed_path, "C:\\SUB\\*.*");
    // Drives are numbered from A = 1, so C is 3.
    EXPECT_EQ(listed_drive, 3);
    EXPECT_EQ(top_index, 0);
    EXPECT_EQ(end_index, 6);
    // Six entries less two directories leave 4 files, and 100000 + 1 + 4096 = 104097 bytes.
    EXPECT_STREQ(files_line, "4 file(s): 104,097 bytes  2 directories");
    EXPECT_EQ(row_text(0).rfind("ZIVO 9.2 C:\\SUB\\*.*", 0), 0u) << row_text(0);
    EXPECT_EQ(row_text(2).substr(0, 39), "..            ...dir... 11:59p 12-31-99");
    EXPECT_NE(row_text(21).find(files_line), std::string::npos) << row_text(21);
    EXPECT_NE(row_text(22).find(space_line), std::string::npos) << row_text(22);
}

// The unit charged to ".." is dead space through and through, since a directory adds nothing to
// total_bytes: 0 of 2048 bytes used gives 0%.
TEST_F(ScanTest, SubdirectoryWithOnlyItsDotEntriesHoldsTheParent) {
    list("C:\\SUB\\*.*");
    ASSERT_EQ(entry_count, 1);
    EXPECT_STREQ(entry_table[0].name, "..");
    EXPECT_EQ(dir_count, 1);
    EXPECT_EQ(total_bytes, 0u);
    EXPECT_EQ(waste_bytes, 2048u);
    EXPECT_EQ(used_bytes, 2048u);
    EXPECT_STREQ(files_line, "0 file(s): 0 bytes  1 directory");
    EXPECT_STREQ(space_line, "Space used: 2,048 bytes [2,048 bytes dead]  Efficiency 0%");
}

TEST_F(ScanTest, FilesBeyondFourGigabytesKeepTheirTrueSize) {
    // 5 x 2^30 = 5368709120 bytes, which is 5242880 KiB. The byte count has ten digits and would
    // not fit the eight-character size column, so the entry shows K.
    test::make_sparse_file(tree / "big.dat", 5ull << 30);
    test::set_mtime(tree / "big.dat", 1993, 4, 15, 10, 0);
    list("C:\\*.*");
    ASSERT_EQ(entry_count, 2);
    const FileEntry *big = find_entry("BIG     ", "DAT");
    ASSERT_NE(big, nullptr);
    EXPECT_STREQ(big->size_text, "5242880K");
    // A hole of five gigabytes takes next to nothing.
    const std::uint64_t space = test::allocated_bytes(tree / "big.dat");
    // Below a hundredth of the size the true efficiency passes 10000%, far enough that the shown
    // value must stop at 999.9.
    ASSERT_LT(space, 5368709120u / 100);
    EXPECT_FLOAT_EQ(shown_efficiency(*big), 999.9f);
    // The file is larger than its space, so the waste is held at 0 instead of going below it.
    EXPECT_STREQ(big->waste_text, "       0");
    EXPECT_EQ(total_bytes, 5368709120u);
    // The extra 2048 bytes are the unit of the directory "sub", which *.* in the root also
    // matches.
    EXPECT_EQ(used_bytes, space + 2048u);
    EXPECT_STREQ(files_line, "1 file(s): 5368,709,120 bytes  1 directory");
    EXPECT_EQ(row_text(big->screen_row).substr(big->screen_col, 39),
              "BIG      DAT   5242880K 10:00a 04-15-93");
}

// The pattern keeps "sub" out of the list. With it, the directory's 2048 bytes would count as used
// and there would be a space line.
TEST_F(ScanTest, OnlyEmptyFilesLeaveNoSpaceLine) {
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) test::make_file(tree / name, 0);
    dir_efficiency = 42;
    std::strcpy(space_line, "stale");
    list("C:\\*.TXT");
    EXPECT_EQ(entry_count, 3);
    EXPECT_EQ(used_bytes, 0u);
    // build_summary() leaves dir_efficiency alone when nothing is used, as the summary tests show,
    // so this zero has to come from another step of the scan.
    EXPECT_EQ(dir_efficiency, 0u);
    EXPECT_STREQ(files_line, "3 file(s): 0 bytes");
    EXPECT_STREQ(space_line, "");
    EXPECT_EQ(row_text(22), padded(""));
}

TEST_F(ScanTest, AfterAChangeOfDirectoryTheTitleFollowsTheNewPath) {
    test::make_file(tree / "sub/one.txt", 1);
    std::strcpy(listed_path, "D:\\OLD\\*.*");
    title_ready = 1;
    list("C:\\SUB\\*.*");
    EXPECT_STREQ(listed_path, "D:\\OLD\\*.*");  // no change of directory: the title stays
    // The drive number follows the title that was kept, D = 4, and not the drive of the pattern
    // just searched.
    EXPECT_EQ(listed_drive, 4);

    // With this flag set the same pattern replaces the old title, and the drive number moves to C
    // = 3 with it.
    dir_changed = 1;
    list("C:\\SUB\\*.*");
    EXPECT_STREQ(listed_path, "C:\\SUB\\*.*");
    EXPECT_EQ(listed_drive, 3);
    EXPECT_EQ(row_text(0).rfind("ZIVO 9.2 C:\\SUB\\*.*", 0), 0u) << row_text(0);
}

// Tests around the limit of 675 entries. A scripted key tells whether the warning came up: the
// warning waits for a key and takes it, so a key still left afterwards means that no warning was
// given.
class FullTableTest : public ScanTest {
protected:
    // The subdirectory gets ".." and these files besides ".", one byte each.
    void fill_sub(int files) {
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "sub/f%03d.txt", i);
            test::make_file(tree / name, 1);
        }
    }

    // A taller screen than the list uses, so that the warning written below
    // the list stays in sight after the redraw.
    void list_with_warning_area() {
        use_screen(50);
        // The warning is written from the cursor on, which is why the tests look for its lines a
        // little below row 30.
        set_cursor(30, 0);
        put_chars(' ', 1, 7);
        const std::uint16_t keys[] = {0x1C0D};
        terminal_script_keys(keys, 1);
        list("C:\\SUB\\*.*");
    }
};

// 674 files and ".." fill the table exactly, the largest case that must stay silent.
TEST_F(FullTableTest, SixHundredSeventyFiveEntriesAreListedWithoutWarning) {
    fill_sub(674);
    list_with_warning_area();
    EXPECT_EQ(entry_count, 675);
    EXPECT_EQ(total_bytes, 674u);
    EXPECT_EQ(terminal_keys_left(), 1u);
    for (int row = 30; row < 50; ++row) EXPECT_EQ(row_text(row), padded("")) << row;
}

// One file more makes 676 entries for 675 places. The ".." entry keeps the first place, so one
// file is dropped and 674 are counted.
TEST_F(FullTableTest, MoreEntriesStoreSixHundredSeventyFiveAndWarn) {
    fill_sub(675);
    list_with_warning_area();
    EXPECT_EQ(entry_count, 675);
    EXPECT_STREQ(entry_table[0].name, "..");
    EXPECT_EQ(dir_count, 1);
    EXPECT_EQ(total_bytes, 674u);
    // Texts are made for what is drawn: the entries past the first screen
    // have none yet.
    for (int i = 0; i < entry_count; ++i) EXPECT_EQ(entry_table[i].texts_made, i < end_index ? 1 : 0) << i;
    std::uint64_t stored_space = 0;
    // Starts at 1 because entry 0 is "..", whose 2048 bytes are added separately below.
    for (int i = 1; i < entry_count; ++i) stored_space += entry_table[i].allocated;
    EXPECT_EQ(used_bytes, stored_space + 2048u) << "what is stored is counted, nothing more";
    EXPECT_EQ(stored_space, 674u * test::allocated_bytes(tree / "sub/f000.txt"));
    EXPECT_EQ(terminal_keys_left(), 0u);
    EXPECT_EQ(row_text(31), padded(""));
    EXPECT_EQ(row_text(32), padded("Warning!! More than 675 files and subdirectories found"));
    EXPECT_EQ(row_text(33), padded("ZIVO cannot list them all.  Suggest you do some cleaning up!!"));
    EXPECT_EQ(row_text(34), padded("                    Please press a key... "));
    EXPECT_STREQ(files_line, "674 file(s): 674 bytes  1 directory");
    // Two columns of 19 rows make 38 entries on the first screen.
    EXPECT_EQ(end_index, 2 * (24 - 5));
}

// The table stays far from full here, so the warning can come only from the names that got no
// alias.
TEST_F(FullTableTest, NamesLeftWithoutAnAliasWarnAsAFullTableDoes) {
    // With tails up to ~9, twelve names of one basis leave three without an alias.
    host::set_highest_tail(9);
    for (int i = 1; i <= 12; ++i) test::make_file(tree / ("sub/report " + std::to_string(i) + ".txt"), 1);
    list_with_warning_area();
    // The highest tail is a global setting of the host layer, so it is put back at once, before
    // the checks.
    host::set_highest_tail(max_short_name_tail);
    EXPECT_EQ(entry_count, 10);  // ".." and nine reports
    EXPECT_EQ(terminal_keys_left(), 0u);
    EXPECT_EQ(row_text(32), padded("Warning!! More than 675 files and subdirectories found"));
    EXPECT_EQ(row_text(34), padded("                    Please press a key... "));
}

// Both reasons to warn hold at the same time: more entries than places, and names that run out of
// tails. Two keys are scripted and one must be left.
TEST_F(FullTableTest, AFullTableWithNamesLeftOutWarnsOnce) {
    host::set_highest_tail(9);
    fill_sub(675);
    for (int i = 1; i <= 12; ++i) test::make_file(tree / ("sub/report " + std::to_string(i) + ".txt"), 1);
    // A second key would be taken by a second warning.
    use_screen(50);
    const std::uint16_t keys[] = {0x1C0D, 0x1C0D};
    terminal_script_keys(keys, 2);
    list("C:\\SUB\\*.*");
    host::set_highest_tail(max_short_name_tail);
    EXPECT_EQ(entry_count, 675);
    EXPECT_EQ(terminal_keys_left(), 1u);
}

// Neither only.txt nor "sub" matches *.BAK, and the root adds no parent entry. EXPECT_EXIT runs
// the scan in a child process, so its exit does not end the test program.
TEST_F(ScanTest, PatternThatMatchesNothingEndsTheProgramWithStatusZero) {
    test::make_file(tree / "only.txt", 5);
    std::snprintf(search_pattern, sizeof search_pattern, "%s", "C:\\*.BAK");
    EXPECT_EXIT(list_directory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zivo
