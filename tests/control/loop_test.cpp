/*
 * Drives the key handler over directories of numbered files on a headless screen and compares the
 * visible window, the sort state and the drawn cells with worked-out numbers. A test fills a
 * temporary tree and starts the program on it through the fixture, then feeds scan codes in and
 * reads the program's globals afterwards. The window runs from top_index up to, but not including,
 * end_index, and most expectations are stated in those two numbers. Those globals persist from one
 * key to the next, so the order of presses within a test matters.
 */
#include "control/loop.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/settings.h"
#include "control/startup.h"
#include "fixture.h"
#include "keys.h"
#include "platform/scan_codes.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "program.h"
#include "screen/screen.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using namespace test::scan_keys;
using test::key_escape;
using test::key_page_down;
using test::key_page_up;
using test::press;

std::string cells_text(int row, int from, int to) { return test::row_text(row, from, to); }

// A listing of count files F000 ... on a headless screen of the given rows.
class LoopTest : public ::testing::Test {
protected:
    // Sizes come from i * 37 % 5000 while the names count downwards, so f000 belongs to the last
    // file made, and sorting by name and by size give different orders. The start comes last
    // because it reads the directory.
    void list(int count, int rows = 25, const char *settings_file = nullptr) {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.dat",
                          count - 1 - i);  // directory order is not name order
            test::make_file(tree / name, static_cast<std::uint64_t>(i * 37 % 5000));
        }
        // Written before the start so that the first listing already obeys it. The file lies in
        // the listed tree and becomes an entry itself, so 40 files give 41 entries.
        if (settings_file != nullptr) test::make_file_with(tree / "zivo9cfg.sav", settings_file);
        test::start_headless(rows, "C=" + tree.path(), tree.path());
    }

    void expect_window(int top, int end) {
        EXPECT_EQ(top_index, top);
        EXPECT_EQ(end_index, end);
    }

    // The visible entries stand where draw_list puts them.
    void expect_screen_matches_window() {
        // The list fills the left column first, then the right one from screen column 41. With 25
        // rows the last row is 24, so a column holds 19 entries: offset 18 stands on row 20 at the
        // left, offset 19 on row 2 at the right.
        const int rows = screen_last_row - 5;
        for (int i = top_index; i < end_index; ++i) {
            const int offset = i - top_index;
            const int row = 2 + offset % rows;
            const int column = offset < rows ? 0 : 41;
            std::string name(entry_table[i].name, 8);
            if (lower_case != 0)
                for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A failed ASSERT here leaves this helper only; the calling test carries on with its
            // next statement.
            ASSERT_EQ(cells_text(row, column, column + 8), name) << i;
        }
    }

    test::TempDir tree;
};

// A 25-row screen shows 2 * 19 = 38 entries. Page Down moves by 38 until the last page begins at
// 76, where a further press changes nothing. End from the top shows a full last screen instead,
// 100 - 38 = 62, so paging back passes 24 and then stops at 0 rather than going negative.
TEST_F(LoopTest, PagingAHundredEntries) {
    list(100);
    expect_window(0, 38);
    press({page_down});
    expect_window(38, 76);
    press({page_down});
    expect_window(76, 100);
    press({page_down});
    expect_window(76, 100);
    press({home});
    expect_window(0, 38);
    press({end});
    expect_window(62, 100);
    press({page_up});
    expect_window(24, 62);
    press({page_up});
    expect_window(0, 38);
    expect_screen_matches_window();
}

TEST_F(LoopTest, FewerEntriesThanAScreen) {
    list(10);
    for (std::int16_t key : {end, page_down, down, home, page_up, up}) {
        handle_key(key);
        expect_window(0, 10);
    }
}

TEST_F(LoopTest, UpAfterTheLastScreenShrinksTheNextPage) {
    list(50);
    press({page_down});
    expect_window(38, 50);
    EXPECT_EQ(shown_count, 12);
    press({up});
    // One step up leaves at most 13 entries in view, fewer than the 19 of the left column, so
    // nothing may be drawn at the right.
    EXPECT_EQ(cells_text(2, 41, 80), std::string(39, ' '));  // the right column stays blank
    for (int i = 1; i < 27; ++i) press({up});
    expect_window(11, 49);
    // The step is the 12 entries that the short last page showed, not the full 38: 11 + 12 = 23.
    // The end is then cut from 61 to the entry count of 50.
    press({page_down});
    expect_window(23, 50);
    expect_screen_matches_window();
}

TEST_F(LoopTest, DownAndUpScrollOneLine) {
    list(100);
    press({down, down});
    expect_window(2, 40);
    // With the top at 2, entry 39 has offset 37, which is place 18 of the right column and so row
    // 2 + 18 = 20. Scrolling must keep the position stored in the entry in step with the cells.
    EXPECT_EQ(cells_text(20, 41, 49), std::string(entry_table[39].name, 8));
    EXPECT_EQ(entry_table[39].screen_row, 20);
    EXPECT_EQ(entry_table[39].screen_col, 41);
    press({up});
    expect_window(1, 39);
    EXPECT_EQ(cells_text(2, 0, 8), std::string(entry_table[1].name, 8));
    // With the top at 1, entry 20 has offset 19, the first place of the right column: scrolling
    // back carries an entry over from the foot of the left column.
    EXPECT_EQ(cells_text(2, 41, 49), std::string(entry_table[20].name, 8));
    expect_screen_matches_window();
    active_mode = 1;  // in active mode the one-line scrolls do nothing
    press({down, up});
    expect_window(1, 39);
    // The mode is a global that this test set by hand, so it is put back by hand.
    active_mode = 0;
}

// A new order goes back to the first page, while repeating the current order or reversing it keeps
// the page. The reversed form of a sort mode is the mode plus 10, so name order 1 becomes 11, and
// the name key leads from 11 back to 1.
TEST_F(LoopTest, SortKeysAndTheirReverse) {
    list(40);
    EXPECT_STRNE(entry_table[0].name, "F000    ");  // the directory order
    press({page_down});
    press({scan_n});
    expect_window(0, 38);
    EXPECT_STREQ(entry_table[0].name, "F000    ");
    press({page_down, scan_n});  // the same key again sorts nothing and keeps the window
    expect_window(38, 40);
    press({scan_r});
    expect_window(38, 40);  // reverse keeps the window
    EXPECT_STREQ(entry_table[0].name, "F039    ");
    EXPECT_EQ(settings.sort_mode, 11);
    press({scan_n});
    EXPECT_STREQ(entry_table[0].name, "F000    ");
    EXPECT_EQ(settings.sort_mode, 1);
}

// The sixth value in the file is the sort mode. In descending order the settings file's own name,
// starting with Z, comes ahead of all the F names.
TEST_F(LoopTest, TheFirstListingFollowsTheSortSetting) {
    list(40, 25, "7 14 15 3 1 11");  // reversed names: files first, descending
    EXPECT_STREQ(entry_table[0].name, "ZIVO9CFG");
    EXPECT_STREQ(entry_table[1].name, "F039    ");
    EXPECT_STREQ(entry_table[entry_count - 1].name, "F000    ");
    EXPECT_EQ(cells_text(2, 0, 8), "ZIVO9CFG");
}

TEST_F(LoopTest, SizeSettingSortsTheFirstListingBySize) {
    list(40, 25, "7 14 15 3 1 2");
    // Texts are compared as strings, which agrees with numeric order as long as the size column is
    // padded on the left to one width.
    for (int i = 1; i < entry_count; ++i)
        EXPECT_LE(std::string(entry_table[i - 1].size_text), std::string(entry_table[i].size_text)) << i;
}

TEST_F(LoopTest, ReverseDoesNothingUnsorted) {
    list(40);
    const std::string first = entry_table[0].name;
    press({page_down, scan_r});
    expect_window(38, 40);
    EXPECT_EQ(entry_table[0].name, first);
    // Mode 9 stands for unsorted and has no reversed form, so it does not turn into 19.
    EXPECT_EQ(settings.sort_mode, 9);
}

// Two keys show the space columns with different effects on the order: X leaves size order 2
// standing, W drops it to unsorted 9. Reversing after W therefore has nothing to act on until S
// sorts anew.
TEST_F(LoopTest, SpaceColumnsMakeTheListUnsortedButXKeepsTheSize) {
    list(40);
    press({scan_s});
    EXPECT_EQ(settings.sort_mode, 2);
    press({scan_x});
    EXPECT_EQ(settings.sort_mode, 2);
    EXPECT_NE(cells_text(0, 0, 80).find("C:\\*.* F1: help SIZE/WASTE/EFF"), std::string::npos);
    press({scan_w});
    EXPECT_EQ(settings.sort_mode, 9);
    EXPECT_EQ(space_mode, 1);
    const std::string first = entry_table[0].name;
    press({scan_r});
    EXPECT_EQ(entry_table[0].name, first);
    press({scan_s});  // sorts again, now by the waste
    EXPECT_EQ(settings.sort_mode, 2);
    for (int i = 1; i < entry_count; ++i)
        EXPECT_LE(std::string(entry_table[i - 1].waste_text), std::string(entry_table[i].waste_text));
}

TEST_F(LoopTest, TabCyclesTheSummaryPages) {
    list(5);
    std::vector<int> pages;
    for (int i = 0; i < 6; ++i) {
        press({tab});
        pages.push_back(summary_page);
        if (summary_page == 5) {  // 78 characters, from column 1
            EXPECT_EQ(cells_text(21, 1, 79),
                      "Unit:       512       1K       2K       4K       8K      16K      32K      64K");
        }
    }
    // The first press leads to page 4, and page 5 wraps round to 1, so there is no page 0. The
    // sixth press ends on page 4 again, whose text the last check reads.
    EXPECT_EQ(pages, (std::vector<int>{4, 5, 1, 2, 3, 4}));
    EXPECT_EQ(cells_text(21, 18, 61), "File flags: +:read only  *:hidden  $:system");
}

TEST_F(LoopTest, HelpReturnsToTheSameListAndCaseSwitches) {
    list(60);
    press({page_down});
    const std::vector<std::uint16_t> before(video_shown_cells(), video_shown_cells() + 25 * 80);
    // Help reads its own keys, so they have to be queued before F1 is pressed. A count of zero
    // left afterwards shows that it took the three of them and closed on Escape.
    const std::uint16_t keys[] = {key_page_down, key_page_up, key_escape};
    terminal_script_keys(keys, 3);
    press({f1});
    EXPECT_EQ(terminal_keys_left(), 0u);
    // Whole cells are compared, character and colour together, so help must restore the second
    // page exactly.
    EXPECT_EQ(std::vector<std::uint16_t>(video_shown_cells(), video_shown_cells() + 25 * 80), before);
    press({scan_c});
    // The table keeps its names in capitals; lower case is applied in drawing, so the expected
    // text is converted here. The title line stays in capitals.
    std::string name(entry_table[38].name, 4);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(cells_text(2, 0, 4), name);
    EXPECT_EQ(cells_text(0, 0, 8), "ZIVO 9.2");
}

TEST_F(LoopTest, F10ListsAgainAndPicksUpNewFiles) {
    list(40);
    press({page_down});
    test::make_file(tree / "new.txt");
    press({f10});
    EXPECT_EQ(entry_count, 41);
    expect_window(0, 38);
}

TEST_F(LoopTest, LargerScreensFollowTheLastRow) {
    // The fourth value 103 and the fifth 0 together let the program use the 50 rows. The capacity
    // is then 2 * (49 - 5) = 88, and entry 87 stands at the foot of the right column, on row 2 +
    // 43 = 45.
    list(99, 50, "7 14 15 103 0");  // and the settings file: 100 entries
    EXPECT_EQ(screen_last_row, 49);
    EXPECT_EQ(list_capacity, 88);
    expect_window(0, 88);
    EXPECT_EQ(cells_text(45, 41, 45), std::string(entry_table[87].name, 4));
    EXPECT_NE(cells_text(46, 0, 80).find("file(s)"), std::string::npos);
    EXPECT_EQ(cells_text(45, 39, 40), "\xB3");
    press({page_down});
    expect_window(88, 100);
    // From the last page End keeps the window where it is, rather than filling the screen from 100
    // - 88 = 12.
    press({end});
    expect_window(88, 100);
    press({home, down});
    expect_window(1, 89);
    expect_screen_matches_window();
}

TEST_F(LoopTest, RandomKeysKeepTheWindowInvariant) {
    const std::int16_t keys[] = {home,   up,     page_up, end,       down,   page_down, scan_n, scan_s,
                                 scan_e, scan_a, scan_f,  scan_five, scan_r, scan_d,    scan_w, scan_t,
                                 scan_x, scan_c, space,   tab,       f1,     left,      right};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing run
    // repeats exactly.
    std::mt19937 random(20261222);
    // The counts lie around the limits of the layout: 19 fills one column, 37 to 39 surround one
    // full screen, and 77 is one more than two screens.
    for (int count : {1, 19, 37, 38, 39, 77, 150}) {
        list(count);
        for (int step = 0; step < 400; ++step) {
            const std::int16_t key = keys[random() % std::size(keys)];
            handle_key(key);
            ASSERT_GE(top_index, 0) << count << " after " << key;
            // This ties the two ends of the window together after each key: it is full unless the
            // list runs out first.
            ASSERT_EQ(end_index, std::min<int>(top_index + list_capacity, entry_count))
                << count << " after " << key;
            ASSERT_LT(top_index, end_index) << count << " after " << key;
        }
        expect_screen_matches_window();
        for (int i = 0; i < entry_count; ++i) ::unlink((tree / entry_table[i].name).c_str());
        std::error_code ignored;
        // The tree serves all the counts in turn, so it is emptied here; files left over would be
        // listed along with those of the next count.
        for (const auto &file : std::filesystem::directory_iterator(tree.path(), ignored))
            std::filesystem::remove(file.path(), ignored);
    }
}

}  // namespace
}  // namespace zivo
