/*
 * Draws the title bar, the file list and single entry lines on a screen made by the fixture and
 * compares its cells with the text and colours expected. The drawing takes its input from globals
 * such as space_mode, top_index and title_ready and writes some of them back, so a test sets them
 * just before it draws. Most tests go through draw_both_ways, which repeats the drawing for BIOS
 * and direct output. It scribbles over the screen first, so that a cell left alone can be told
 * from one written blank.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "screen/screen.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using namespace test;
using namespace test::list_colours;

// Neighbouring entries differ in colour, and so do entries side by side on a 25-row screen, which
// are 19 apart, not a multiple of 3. A line drawn in its neighbour's colour then fails.
constexpr std::uint8_t entry_colours[] = {0x1A, 0x2B, 0x5C};

void fresh_screen(int rows) {
    test::use_list_screen(rows, normal, highlight, frame);
    cluster_bytes = 4096;
}

// Runs the drawing on a fresh screen through the BIOS and then straight into
// video memory; both must leave the same cells. The second screen stays.
template <typename Draw>
void draw_both_ways(Draw draw) {
    // The index is the value of bios_output. The drawing runs twice, so it must itself set
    // whatever it changes, such as title_ready or end_index; otherwise the second run starts from
    // the results of the first.
    std::vector<std::uint16_t> shown[2];
    for (std::int16_t use_bios = 1; use_bios >= 0; --use_bios) {
        use_screen(screen_last_row + 1);
        scribble();
        bios_output = use_bios;
        draw();
        shown[use_bios] = snapshot();
    }
    EXPECT_EQ(first_difference(shown[1], shown[0]), "") << "BIOS output against direct output";
}

// An entry as the scan makes it: the name blank-filled to 8 when there is an
// extension, three blanks for no extension.
FileEntry file_entry(const char *name, const char *ext, const char *size, const char *waste,
                     const char *total, float efficiency, char flag = ' ') {
    FileEntry entry{};
    std::snprintf(entry.name, sizeof entry.name, ext[0] == '\0' ? "%s" : "%-8s", name);
    std::snprintf(entry.ext, sizeof entry.ext, "%-3s", ext);
    std::snprintf(entry.size_text, sizeof entry.size_text, "%s", size);
    std::snprintf(entry.waste_text, sizeof entry.waste_text, "%s", waste);
    std::snprintf(entry.total_text, sizeof entry.total_text, "%s", total);
    std::snprintf(entry.time_text, sizeof entry.time_text, "12:30p");
    std::snprintf(entry.date_text, sizeof entry.date_text, "01.02.93");
    entry.texts_made = 1;
    entry.flag_char = flag;
    entry.dir_mark = ' ';
    entry.efficiency = efficiency;
    entry.display_attr = static_cast<std::uint8_t>(normal);
    return entry;
}

// The "...dir..." texts show in mode 0; in mode 4 the line has 0 and the size of one cluster
// instead. Bit 16 is the DOS directory attribute.
FileEntry directory_entry(const char *name) {
    FileEntry entry = file_entry(name, "", "...dir...", "...dir...", "...dir...", 0.0f);
    entry.dir_mark = 'x';
    entry.dos_attr = 16;
    return entry;
}

// The form is that of the first 12 cells of a drawn line: eight for the name, a blank and three
// for the extension, so 5 gives "FILE0005 DAT".
std::string numbered_name(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04d DAT", number);
    return name;
}

void fill_numbered(int count) {
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "FILE%04d", i);
        entry_table[i] = file_entry(name, "DAT", "     100", "    3996", "    4096", 2.4f);
        entry_table[i].display_attr = entry_colours[i % 3];
    }
    entry_count = static_cast<std::int16_t>(count);
}

class ListScreenTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_screen(25); }
};

TEST_F(ListScreenTest, TitleBarShowsTheUpperCasedPathTheHintAndTheFrame) {
    test::TempDir tree;
    test::make_dir(tree / "sub");
    test::start_drives_in("C=" + tree.path(), tree.path());
    struct Case {
        int rows;
        std::int16_t mode;
        std::int16_t lower;
        std::string hint;
    };
    const Case cases[] = {
        {25, 0, 0, " F1: help DOS           "},
        {25, 1, 0, " F1: help WASTE         "},
        {25, 2, 0, " F1: help TOTAL         "},
        {25, 4, 0, " F1: help SIZE/WASTE/EFF"},
        {25, 3, 0, ""},                          // no hint for an unknown mode
        {25, 0, 1, " F1: help DOS           "},  // lower case is for the entry lines only
        {50, 4, 0, " F1: help SIZE/WASTE/EFF"},
    };
    const std::string title = "ZIVO 9.2 C:\\SUB\\*.TXT";
    // The title has 21 characters, 9 before the path and 12 of path, and a hint has 24, so the
    // cells from column 45 on must stay untouched.
    const int hint_end = static_cast<int>(title.size()) + 24;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, mode " << c.mode << ", lower " << c.lower);
        fresh_screen(c.rows);
        draw_both_ways([&] {
            space_mode = c.mode;
            lower_case = c.lower;
            // draw_title_bar sets this to 1, so without the reset the second run would keep the
            // path of the first and not resolve the pattern.
            title_ready = 0;
            std::strcpy(search_pattern, "sub\\*.txt");
            draw_title_bar();
        });
        EXPECT_STREQ(listed_path, "C:\\SUB\\*.TXT");
        EXPECT_STREQ(listed_directory, "C:\\SUB\\");
        EXPECT_EQ(title_ready, 1);

        const int title_end = static_cast<int>(title.size());
        EXPECT_EQ(row_text(0, 0, title_end), title);
        EXPECT_TRUE(all_in(0, 0, title_end, frame));
        if (c.hint.empty()) {
            EXPECT_TRUE(untouched(0, title_end, 80));
        } else {
            EXPECT_EQ(row_text(0, title_end, hint_end), c.hint);
            EXPECT_TRUE(all_in(0, title_end, hint_end, highlight));
            EXPECT_TRUE(untouched(0, hint_end, 80));
        }

        // In code page 437, 0xCD is the double horizontal line, 209 its joint with a single line
        // going down, and 179 that single line, which parts the two columns of the list.
        EXPECT_EQ(row_text(1, 0, 39), std::string(39, '\xCD'));
        EXPECT_EQ(character_at(1, 39), 209);
        EXPECT_EQ(row_text(1, 40, 80), std::string(40, '\xCD'));
        EXPECT_TRUE(all_in(1, 0, 80, frame));

        const int last_row = c.rows - 1;
        // On 25 rows last_row is 24, so the separator runs from row 2 to row 20, and the four rows
        // below it are not the title bar's to draw.
        for (int row = 2; row <= last_row - 4; ++row) {
            EXPECT_EQ(character_at(row, 39), 179) << row;
            EXPECT_EQ(attribute_at(row, 39), frame) << row;
            EXPECT_TRUE(untouched(row, 0, 39) && untouched(row, 40, 80)) << row;
        }
        for (int row = last_row - 3; row <= last_row; ++row) EXPECT_TRUE(untouched(row, 0, 80)) << row;
    }
}

TEST_F(ListScreenTest, ListedPathAndDirectoryComeFromThePattern) {
    test::TempDir tree;
    test::make_dir(tree / "sub");
    test::make_dir(tree / "sub/deep");
    struct Case {
        std::string cwd;
        const char *pattern;
        const char *path;
        const char *directory;
    };
    // Patterns are resolved against the current directory and upper-cased. The directory is the
    // text up to the last backslash: "C:\SUB" gives "C:\" although SUB is itself a directory here.
    const Case cases[] = {
        {"", "*.*", "C:\\*.*", "C:\\"},
        {"/sub", "..\\*.*", "C:\\*.*", "C:\\"},
        {"/sub", "\\*.exe", "C:\\*.EXE", "C:\\"},
        {"", "sub\\deep\\a*.c", "C:\\SUB\\DEEP\\A*.C", "C:\\SUB\\DEEP\\"},
        {"/sub/deep", "*.*", "C:\\SUB\\DEEP\\*.*", "C:\\SUB\\DEEP\\"},
        {"", "C:\\SUB", "C:\\SUB", "C:\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        test::start_drives_in("C=" + tree.path(), tree.path() + c.cwd);
        std::memset(listed_path, 0, sizeof listed_path);
        std::memset(listed_directory, 0, sizeof listed_directory);
        title_ready = 0;
        std::strcpy(search_pattern, c.pattern);
        draw_title_bar();
        EXPECT_STREQ(listed_path, c.path);
        EXPECT_STREQ(listed_directory, c.directory);
        const std::string title = std::string("ZIVO 9.2 ") + c.path;
        EXPECT_EQ(row_text(0, 0, static_cast<int>(title.size())), title);
        EXPECT_EQ(row_text(0, static_cast<int>(title.size()), static_cast<int>(title.size()) + 24),
                  " F1: help DOS           ");
    }
}

TEST_F(ListScreenTest, ReadyOrUnresolvablePathKeepsThePreviousOne) {
    test::TempDir tree;
    test::start_drives_in("C=" + tree.path(), tree.path());

    // Ready: neither recomputed nor cut again, only upper-cased.
    std::strcpy(listed_path, "c:\\old\\*.bak");
    std::strcpy(listed_directory, "C:\\OLD\\");
    // Resolving this pattern would give C:\*.*, so the old path in the result shows that it was
    // not used.
    std::strcpy(search_pattern, "*.*");
    title_ready = 1;
    draw_title_bar();
    EXPECT_STREQ(listed_path, "C:\\OLD\\*.BAK");
    EXPECT_STREQ(listed_directory, "C:\\OLD\\");
    EXPECT_EQ(row_text(0, 0, 21), "ZIVO 9.2 C:\\OLD\\*.BAK");

    // Not ready, but the directory does not exist: the old path is cut anew.
    std::strcpy(listed_directory, "stale");
    std::strcpy(search_pattern, "missing\\*.*");
    title_ready = 0;
    draw_title_bar();
    EXPECT_STREQ(listed_path, "C:\\OLD\\*.BAK");
    EXPECT_STREQ(listed_directory, "C:\\OLD\\");
    EXPECT_EQ(title_ready, 1);
}

TEST_F(ListScreenTest, SwitchingTheSpaceModeReplacesTheHintOverTheSameCells) {
    test::TempDir tree;
    test::start_drives_in("C=" + tree.path(), tree.path());
    std::strcpy(search_pattern, "*.*");
    std::vector<std::uint16_t> switched;
    // The second call finds title_ready at 1 and changes the hint alone. Both hints are 24 cells,
    // the shorter one filled up with blanks, so nothing of SIZE/WASTE/EFF is left behind DOS.
    draw_both_ways([] {
        title_ready = 0;
        space_mode = 4;
        draw_title_bar();
        space_mode = 0;
        draw_title_bar();
    });
    switched = snapshot();
    EXPECT_EQ(row_text(0, 0, 39), "ZIVO 9.2 C:\\*.* F1: help DOS           ");
    EXPECT_TRUE(all_in(0, 15, 39, highlight));

    draw_both_ways([] {
        space_mode = 0;
        draw_title_bar();
    });
    EXPECT_EQ(first_difference(switched, snapshot()), "") << "against a title bar drawn only in mode 0";
}

TEST_F(ListScreenTest, OverlongTitleLosesTheStartOfItsPathSoThatTheHintStays) {
    // The path has 98 characters. Of the 80 cells the hint takes 24, the program's name and
    // version with their blanks 9 and the dots 3, which leaves 44 for the end of the path and
    // starts the hint at 56.
    const std::string path = "C:\\" + std::string(60, 'D') + "\\" + std::string(30, 'E') + "\\*.*";
    draw_both_ways([&] {
        std::strcpy(listed_path, path.c_str());
        title_ready = 1;
        draw_title_bar();
    });
    EXPECT_EQ(row_text(0), "ZIVO 9.2 ..." + path.substr(path.size() - 44) + " F1: help DOS           ");
    EXPECT_STREQ(listed_path, path.c_str()) << "the path itself stays whole";
    EXPECT_TRUE(all_in(0, 0, 56, frame));
    EXPECT_TRUE(all_in(0, 56, 80, highlight));
    EXPECT_EQ(row_text(1, 0, 39) + row_text(1, 40, 80), std::string(79, '\xCD'));
    EXPECT_TRUE(untouched(2, 0, 39));
}

// Checks the list rows after draw_list showed `shown` entries from `first`
// on: each at its place in its colour, every other cell but column 39 blank
// in normal_attr, column 39 as it was.
void expect_list_area(int first, int shown) {
    // List rows go from 2 to screen_last_row - 4, which makes 19 on a 25-row screen, 22 on 28 rows
    // and 44 on 50.
    const int per_column = screen_last_row - 5;
    std::vector<std::vector<bool>> taken(static_cast<std::size_t>(screen_last_row + 1),
                                         std::vector<bool>(video_columns, false));
    for (int k = 0; k < shown; ++k) {
        const int row = 2 + k % per_column;
        // The division gives 0 for the left column and 1 for the right. With 19 rows a column, k =
        // 18 is row 20, column 0, and k = 19 is row 2, column 41.
        const int column = k / per_column * 41;
        const FileEntry &entry = entry_table[first + k];
        EXPECT_EQ(entry.screen_row, row) << "entry " << first + k;
        EXPECT_EQ(entry.screen_col, column) << "entry " << first + k;
        EXPECT_EQ(row_text(row, column, column + 12), numbered_name(first + k)) << row << "," << column;
        EXPECT_TRUE(all_in(row, column, column + 39, entry.display_attr)) << row << "," << column;
        for (int i = 0; i < 39; ++i)
            taken[static_cast<std::size_t>(row)][static_cast<std::size_t>(column + i)] = true;
    }
    for (int row = 2; row <= screen_last_row - 4; ++row) {
        EXPECT_EQ(cell(row, 39), scribble_cell(row, 39)) << row;
        for (int column = 0; column < video_columns; ++column) {
            // Column 40 is not skipped: it lies between the separator and the right column and
            // must be blank.
            if (column == 39 || taken[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)])
                continue;
            EXPECT_EQ(cell(row, column), (normal << 8 | ' ')) << row << "," << column;
        }
    }
    for (int row : {0, 1}) EXPECT_TRUE(untouched(row, 0, 80)) << row;
    for (int row = screen_last_row - 3; row <= screen_last_row; ++row)
        EXPECT_TRUE(untouched(row, 0, 80)) << row;
}

TEST_F(ListScreenTest, EntriesRunDownTheLeftColumnThenTheRight) {
    fill_numbered(60);
    draw_both_ways([] {
        // end_index is one past the last entry shown: 43 - 5 = 38 entries, 19 a column, so 5 to 23
        // go left and 24 to 42 right.
        top_index = 5;
        end_index = 43;
        draw_list();
    });
    EXPECT_EQ(row_text(2, 0, 12), numbered_name(5));
    EXPECT_EQ(row_text(20, 0, 12), numbered_name(23));
    EXPECT_EQ(row_text(2, 41, 53), numbered_name(24));
    EXPECT_EQ(row_text(20, 41, 53), numbered_name(42));
    EXPECT_EQ(shown_count, 38);
    // draw_list leaves current_index one past the last entry it drew, so a value set before the
    // call is lost.
    EXPECT_EQ(current_index, 43);
    EXPECT_EQ(end_index, 43);
    expect_list_area(5, 38);
}

TEST_F(ListScreenTest, EndIndexAndBlankCellsFollowTheNumberOfEntries) {
    struct Case {
        int rows;
        int count;
        std::int16_t top;
        std::int16_t end_before;
        std::int16_t end_after;
    };
    // A 25-row screen holds 38 entries. With 30 in the table an end_index of 10 is raised to 30;
    // with 38 it is kept, and just those 10 are drawn.
    const Case cases[] = {
        {25, 0, 0, 38, 0},     // empty table: both columns blank
        {25, 5, 0, 38, 5},     // a few in the left column
        {25, 19, 0, 38, 19},   // left column full, right column blank
        {25, 20, 0, 38, 20},   // the 20th at the top of the right column
        {25, 38, 0, 38, 38},   // exactly one screen: end_index as the caller set it
        {25, 45, 38, 45, 45},  // last screen of a longer table
        {25, 30, 19, 30, 30},  // from the middle to the end
        {25, 30, 0, 10, 30},   // capacity above the count: end_index becomes the count
        {25, 38, 0, 10, 10},   // capacity equal to the count: end_index stays
        {28, 44, 0, 44, 44},   // both columns of a 28-row screen
        {50, 44, 0, 88, 44},   // the left column of a 50-row screen
        {50, 45, 0, 88, 45},   // the 45th at the top of the right column
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, " << c.count << " entries from " << c.top);
        fresh_screen(c.rows);
        fill_numbered(c.count);
        draw_both_ways([&] {
            top_index = c.top;
            // Set in each run since draw_list may change it: were the 30 made from 10 in the first
            // run left standing, the second would not test the change.
            end_index = c.end_before;
            draw_list();
        });
        EXPECT_EQ(end_index, c.end_after);
        EXPECT_EQ(current_index, c.end_after);
        EXPECT_EQ(shown_count, c.end_after - c.top);
        expect_list_area(c.top, c.end_after - c.top);
    }
}

TEST_F(ListScreenTest, EntryLinesByteForByte) {
    struct Case {
        const char *name;
        std::int16_t mode;
        std::int16_t lower;
        FileEntry entry;
        std::string line;
    };
    const FileEntry readme = file_entry("README", "TXT", "    1234", "    2862", "    4096", 30.1f, '+');
    // A line has 39 cells: name 8, a blank, extension 3 and the flag, then in modes 0 to 2 one
    // size, the time and the date. Mode 4 has size, waste and the efficiency with one decimal,
    // right-aligned in six cells, so that 100.0 still leaves a blank before it.
    const Case cases[] = {
        {"dos size", 0, 0, readme, "README   TXT+      1234 12:30p 01.02.93"},
        {"waste", 1, 0, readme, "README   TXT+      2862 12:30p 01.02.93"},
        {"total", 2, 0, readme, "README   TXT+      4096 12:30p 01.02.93"},
        {"lower case", 0, 1, readme, "readme   txt+      1234 12:30p 01.02.93"},
        {"directory in mode 0", 0, 0, directory_entry("SUBDIR"), "SUBDIR        ...dir... 12:30p 01.02.93"},
        {"below 100.0", 4, 0, readme, "README   TXT+      1234      2862  30.1"},
        {"99.9", 4, 0, file_entry("BIG", "DAT", "  409599", "       1", "  409600", 99.9f),
         "BIG      DAT     409599         1  99.9"},
        {"100.0", 4, 0, file_entry("FULL", "", "    8192", "       0", "    8192", 100.0f, '*'),
         "FULL        *      8192         0 100.0"},
        {"5.0", 4, 0, file_entry("A", "B", "     205", "    3891", "    4096", 5.0f, '$'),
         "A        B  $       205      3891   5.0"},
        {"empty file", 4, 0, file_entry("EMPTY", "", "       0", "       0", "       0", 0.0f),
         "EMPTY                 0         0   0.0"},
        {"directory in mode 4", 4, 0, directory_entry("SUBDIR"), "SUBDIR                0     32768   0.0"},
        {"lower-case directory", 4, 1, directory_entry("SUBDIR"), "subdir                0     32768   0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_screen(25);
        // This differs from the 4096 of fresh_screen, so the 32768 on a directory's line in mode 4
        // must come from here and not from the entry's texts.
        cluster_bytes = 32768;
        fill_numbered(3);
        entry_table[3] = c.entry;
        entry_table[4] = file_entry("AFTER", "ZZZ", "       9", "       9", "       9", 50.0f);
        entry_count = 5;
        draw_both_ways([&] {
            space_mode = c.mode;
            lower_case = c.lower;
            current_index = 3;
            // write_entry_line takes the entry from current_index, the place from the cursor and
            // the colour from its argument, here 0x70 and not the entry's own display_attr.
            set_cursor(7, 41);
            write_entry_line(0x70);
        });
        ASSERT_EQ(c.line.size(), 39u);
        EXPECT_EQ(row_text(7, 41, 80), c.line);
        EXPECT_TRUE(all_in(7, 41, 80, 0x70));
        EXPECT_TRUE(untouched(7, 0, 41));
        EXPECT_TRUE(untouched(8, 0, 80));
        if (c.mode == 4 && c.entry.dir_mark == 'x') {
            EXPECT_EQ(c.line[22], '0');
            EXPECT_EQ(c.line.substr(25, 8), "   32768");
        }
        std::int16_t row, column;
        get_cursor(&row, &column);
        EXPECT_EQ(row, 7);
        // The cursor ends at 41 + 39 = 80, one past the last column, and does not move on to the
        // next row.
        EXPECT_EQ(column, 80);
        // The line is lower-cased, not the entry.
        EXPECT_STREQ(entry_table[3].name, c.entry.name);
        EXPECT_STREQ(entry_table[3].ext, c.entry.ext);
    }
}

TEST_F(ListScreenTest, RedrawListAreaPutsBackTheSeparatorDownToTheLastListRow) {
    fresh_screen(50);
    fill_numbered(3);
    draw_both_ways([] { redraw_list_area(); });
    // On 50 rows the list ends at row 49 - 4 = 45; the cells in rows 1 and 46 are compared below
    // to show that the separator stops at both ends.
    for (int row = 2; row <= 45; ++row) {
        EXPECT_EQ(character_at(row, 39), 179) << row;
        EXPECT_EQ(attribute_at(row, 39), frame) << row;
    }
    EXPECT_EQ(cell(1, 39), scribble_cell(1, 39));
    EXPECT_EQ(cell(46, 39), scribble_cell(46, 39));
    // Three entries take rows 2 to 4, so row 5 is the first blank one, and end_index becomes 3
    // although the screen holds 88.
    EXPECT_EQ(row_text(4, 0, 12), numbered_name(2));
    EXPECT_EQ(row_text(5, 0, 39), std::string(39, ' '));
    EXPECT_EQ(end_index, 3);
    EXPECT_EQ(shown_count, 3);
}

}  // namespace
}  // namespace zivo
