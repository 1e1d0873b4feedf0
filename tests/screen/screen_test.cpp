/*
 * Checks the screen layer by calling its output, cursor, scrolling, probing, keyboard, date and
 * file-size routines and reading back cells, cursor positions or return values. The drawing tests
 * start from a screen that use_screen() has just reset, then compare characters through row_text
 * or character_at and colours through attribute_at. The cursor position is shared state:
 * set_cursor has to come before write_text or put_chars, which start wherever the cursor stands.
 * startup_attr is global as well, so the two tests that put another colour in it end by setting it
 * back to 7.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using namespace test;

// Resets the screen before each TEST_F body; the plain TEST cases call use_screen() themselves
// where they need it.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override { use_screen(); }
};

TEST_F(ScreenTest, BothOutputPathsLeaveTheSameCells) {
    struct Case {
        const char *name;
        std::int16_t row, column;
        std::string text;
    };
    const Case cases[] = {
        {"short text", 3, 5, "Hello"},
        {"up to the last column", 0, 70, "0123456789"},
        {"box and arrow glyphs", 10, 0, "\xDA\xC4\xBF\x18\x19\x1A\x1B\xCD\xD1"},
        {"control bytes are glyphs too", 12, 1, "a\tb\nc\x1b"},
    };
    for (const Case &c : cases) {
        // Index 0 holds the direct write and index 1 the BIOS write, matching the value passed as
        // use_bios.
        std::vector<std::uint16_t> results[2];
        std::int16_t end_row[2], end_column[2];
        for (std::int16_t use_bios = 0; use_bios < 2; ++use_bios) {
            // Without this second reset the BIOS pass would start on the cells of the direct pass,
            // and a write that did nothing would still compare equal.
            use_screen();
            set_cursor(c.row, c.column);
            write_text(use_bios, 0x1E, c.text.c_str());
            results[use_bios] = snapshot();
            get_cursor(&end_row[use_bios], &end_column[use_bios]);
        }
        EXPECT_EQ(results[0], results[1]) << c.name;
        EXPECT_EQ(row_text(c.row, c.column, c.column + static_cast<int>(c.text.size())), c.text) << c.name;
        EXPECT_EQ(attribute_at(c.row, c.column), 0x1E) << c.name;
        EXPECT_EQ(end_row[0], c.row) << c.name;
        // The cursor ends one past the text and is not wrapped: ten characters from column 70
        // leave it at column 80, although the last column is 79.
        EXPECT_EQ(end_column[0], c.column + static_cast<std::int16_t>(c.text.size())) << c.name;
        EXPECT_EQ(end_row[1], end_row[0]) << c.name;
        EXPECT_EQ(end_column[1], end_column[0]) << c.name;
    }
}

TEST_F(ScreenTest, PastTheLastColumnDirectWritesGoOnAndTheBiosStops) {
    set_cursor(4, 76);
    // Columns 76 to 79 take "abcd". Direct output simply carries on in the next cells, which are
    // row 5, columns 0 to 2, while the reported cursor stays on row 4 at 76 + 7 = 83.
    write_text(0, 7, "abcdefg");
    EXPECT_EQ(row_text(4, 76, 80), "abcd");
    EXPECT_EQ(row_text(5, 0, 3), "efg");
    std::int16_t row, column;
    get_cursor(&row, &column);
    EXPECT_EQ(row, 4);
    EXPECT_EQ(column, 83);

    use_screen();
    set_cursor(4, 76);
    write_text(1, 7, "abcdefg");
    EXPECT_EQ(row_text(4, 76, 80), "abcd");
    EXPECT_EQ(row_text(5, 0, 3), "   ");
    get_cursor(&row, &column);
    EXPECT_EQ(column, 83);
}

TEST_F(ScreenTest, DirectWritesPastTheVideoWindowAreDropped) {
    set_cursor(200, 0);
    write_text(0, 7, "never");  // beyond the 32 KiB window of cells
    for (int row = 0; row < video_rows(); ++row) EXPECT_EQ(row_text(row), std::string(80, ' '));
}

TEST_F(ScreenTest, EmptyTextChangesNothing) {
    set_cursor(7, 9);
    // Taken after set_cursor and compared once both paths have run, so a stray cell from either
    // one shows.
    const auto before = snapshot();
    for (std::int16_t use_bios = 0; use_bios < 2; ++use_bios) {
        write_text(use_bios, 0x70, "");
        std::int16_t row, column;
        get_cursor(&row, &column);
        EXPECT_EQ(row, 7);
        EXPECT_EQ(column, 9);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ScreenTest, WriteCentredStartsWhereTheWidthLeavesRoom) {
    // The start column is (80 - length) / 2 rounded down: 67 leaves 13 spare columns and starts at
    // 6, the same as 68, and an empty text puts the cursor at 40.
    const std::pair<int, std::int16_t> cases[] = {{80, 0}, {79, 0}, {68, 6}, {67, 6}, {1, 39}, {0, 40}};
    for (const auto &[length, column] : cases) {
        use_screen();
        const std::string text(static_cast<std::size_t>(length), 'x');
        write_centred(2, 80, 1, 7, text.c_str());
        int first = 0;
        while (first < 80 && character_at(2, first) != 'x') ++first;
        // An empty text has no x to find, so the search would stop at 80; the cursor check below
        // covers that case instead.
        if (length > 0) {
            EXPECT_EQ(first, column) << length;
        }
        std::int16_t row, end;
        get_cursor(&row, &end);
        EXPECT_EQ(end, column + length) << length;
    }
}

TEST_F(ScreenTest, DrawBoxFramesWithSingleLines) {
    // The corners are inclusive, given as top, left, bottom, right. The first attribute colours
    // the inside and the second the frame.
    draw_box(12, 15, 14, 65, 0x07, 0x0F);
    EXPECT_EQ(character_at(12, 15), 218);
    EXPECT_EQ(character_at(12, 65), 191);
    EXPECT_EQ(character_at(14, 15), 192);
    EXPECT_EQ(character_at(14, 65), 217);
    // The end column of row_text is exclusive, so 16 to 65 reads the 49 cells between the two
    // corners.
    EXPECT_EQ(row_text(12, 16, 65), std::string(49, '\xC4'));
    EXPECT_EQ(row_text(14, 16, 65), std::string(49, '\xC4'));
    EXPECT_EQ(character_at(13, 15), 179);
    EXPECT_EQ(character_at(13, 65), 179);
    EXPECT_EQ(row_text(13, 16, 65), std::string(49, ' '));
    EXPECT_EQ(attribute_at(13, 30), 0x07);
    EXPECT_EQ(attribute_at(12, 15), 0x0F);
    EXPECT_EQ(attribute_at(13, 65), 0x0F);
    EXPECT_EQ(character_at(12, 14), ' ');
    EXPECT_EQ(character_at(12, 66), ' ');

    use_screen();
    draw_box(3, 10, 4, 20, 0x07, 0x0F);  // two framed lines, no sides
    EXPECT_EQ(row_text(3, 10, 21), "\xDA" + std::string(9, '\xC4') + "\xBF");
    EXPECT_EQ(row_text(4, 10, 21), "\xC0" + std::string(9, '\xC4') + "\xD9");
    EXPECT_EQ(row_text(2, 10, 21), std::string(11, ' '));
    EXPECT_EQ(row_text(5, 10, 21), std::string(11, ' '));
}

TEST_F(ScreenTest, ScrollMovesExactlyTheRectangle) {
    // Every row gets its own letter, A for row 0 up to Y for row 24, so a letter found later tells
    // which row it came from.
    for (std::int16_t row = 0; row < 25; ++row) {
        set_cursor(row, 0);
        write_text(1, 7, std::string(80, static_cast<char>('A' + row)).c_str());
    }
    // Rows 2 to 20 move down by one in columns 0 to 38: row 3 receives the C of row 2, row 20
    // receives the T of row 19, its own U is lost, and row 2 is blanked in 0x17.
    scroll_window(2, 0, 20, 38, 1, scroll_down, 0x17);
    EXPECT_EQ(row_text(2, 0, 39), std::string(39, ' '));
    EXPECT_EQ(attribute_at(2, 0), 0x17);
    EXPECT_EQ(attribute_at(2, 38), 0x17);
    EXPECT_EQ(row_text(3, 0, 39), std::string(39, 'C'));
    EXPECT_EQ(row_text(20, 0, 39), std::string(39, 'T'));
    EXPECT_EQ(row_text(21, 0, 39), std::string(39, 'V'));  // below the rectangle: untouched
    EXPECT_EQ(row_text(1, 0, 39), std::string(39, 'B'));
    EXPECT_EQ(row_text(5, 39, 80), std::string(41, 'F'));  // right of it: untouched

    // Columns 40 to 79 were outside the first scroll and still hold their original letters, so
    // moving up gives row 2 the D of row 3. Column 39 belongs to neither rectangle and must keep
    // its C.
    scroll_window(2, 40, 20, 79, 1, scroll_up, 0x20);
    EXPECT_EQ(row_text(2, 40, 80), std::string(40, 'D'));
    EXPECT_EQ(row_text(19, 40, 80), std::string(40, 'U'));
    EXPECT_EQ(row_text(20, 40, 80), std::string(40, ' '));
    EXPECT_EQ(attribute_at(20, 79), 0x20);
    EXPECT_EQ(character_at(2, 39), 'C');

    // A count of 0 blanks the whole rectangle rather than moving it by nothing.
    scroll_window(5, 5, 6, 6, 0, scroll_up, 0x40);
    for (int row : {5, 6})
        for (int column : {5, 6}) {
            EXPECT_EQ(character_at(row, column), ' ');
            EXPECT_EQ(attribute_at(row, column), 0x40);
        }
    EXPECT_NE(character_at(5, 4), ' ');
    EXPECT_NE(character_at(7, 5), ' ');
}

TEST_F(ScreenTest, FillAndClearBlankInTheirAttributes) {
    set_cursor(0, 0);
    write_text(1, 7, "text");
    // A colour other than the usual 7 proves that clear_screen takes its attribute from
    // startup_attr.
    startup_attr = 0x1F;
    set_cursor(9, 9);
    // The first argument is the last row, not a row count: 24 clears all 25 rows. The cursor must
    // also come home from 9, 9.
    clear_screen(24, 80);
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(row_text(row), std::string(80, ' '));
        EXPECT_EQ(attribute_at(row, 79), 0x1F);
    }
    std::int16_t row, column;
    get_cursor(&row, &column);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 0);
    startup_attr = 7;
}

TEST_F(ScreenTest, PutCharsRepeatsWithoutMovingTheCursor) {
    set_cursor(1, 78);
    // Two of the five copies fit in columns 78 and 79; the other three are dropped.
    put_chars(205, 5, 0x0F);
    EXPECT_EQ(row_text(1, 78, 80), "\xCD\xCD");
    EXPECT_EQ(character_at(2, 0), ' ');  // the BIOS does not run into the next row
    std::int16_t row, column;
    get_cursor(&row, &column);
    EXPECT_EQ(column, 78);
}

TEST_F(ScreenTest, HiddenCursorComesBackExactly) {
    std::uint8_t r, c;
    std::uint16_t before, hidden, after;
    bios_get_cursor(&r, &c, &before);
    const std::uint16_t saved = hide_cursor();
    bios_get_cursor(&r, &c, &hidden);
    EXPECT_EQ(saved, before);
    // The shift binds tighter than the mask, so this tests bit 0x20 of the high byte, the start
    // line of the cursor shape, which hides the cursor when set.
    EXPECT_NE(hidden >> 8 & 0x20, 0);
    set_cursor_shape(saved);
    bios_get_cursor(&r, &c, &after);
    EXPECT_EQ(after, before);
}

TEST(ScreenProbe, RowsFollowTheTerminalOnlyForTheFullProbe) {
    // A terminal one row short of a mode gets that mode.
    const std::pair<int, std::int16_t> cases[] = {{24, 24}, {25, 24}, {27, 27}, {28, 27}, {43, 43},
                                                  {44, 43}, {49, 49}, {50, 49}, {60, 49}};
    // The result is the last row, one less than the row count: 24 and 25 rows both give 24, and 60
    // rows are held to 49.
    for (const auto &[rows, last_row] : cases) {
        use_screen(rows);
        // Zeroed first, so that the 80 expected below can come from nothing but the probe.
        bios_columns = 0;
        EXPECT_EQ(detect_screen(), last_row) << rows;
        EXPECT_EQ(bios_columns, 80);
        EXPECT_EQ(video_segment, colour_segment);
        EXPECT_EQ(startup_attr, 7);
    }
    use_screen(50);
    bios_columns = 0;
    video_segment = 0;
    probe_video_mode();
    EXPECT_EQ(video_segment, colour_segment);
    EXPECT_EQ(bios_columns, 0);  // the short probe reads no columns
    EXPECT_EQ(detect_adapter(), 2);
}

TEST(ScreenProbe, StartupAttrIsTheColourUnderTheCursor) {
    use_screen();
    set_cursor(3, 3);
    // put_chars leaves the cursor where it was, so the probe finds it on this coloured cell.
    put_chars('x', 1, 0x1E);
    probe_video_mode();
    EXPECT_EQ(startup_attr, 0x1E);
    startup_attr = 7;
}

TEST(ScreenKeys, ReadKeyGivesScanCodes) {
    use_screen();
    // The high byte is the scan code and the low byte the character. read_key returns the high
    // byte, so 0x1071 and 0x1051 both give 0x10, which is 16.
    const std::uint16_t keys[] = {0x1071, 0x1051, 0x4800, 0x3B00, 0x011B};
    terminal_script_keys(keys, std::size(keys));
    EXPECT_EQ(read_key(), 16);  // q
    EXPECT_EQ(read_key(), 16);  // Q
    EXPECT_EQ(read_key(), 72);
    EXPECT_EQ(read_key(), 59);
    EXPECT_EQ(read_key(), 1);
}

TEST(ScreenDate, GetDateIsTodaysLocalDate) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::int16_t day, month, year;
    get_date(&day, &month, &year);
    // A new month or year always brings a different day of the month, so comparing the day is
    // enough to notice the change.
    if (day != local.tm_mday) return;  // midnight passed between the two reads
    EXPECT_EQ(month, local.tm_mon + 1);
    EXPECT_EQ(year, local.tm_year + 1900);
}

TEST(ScreenFiles, FileSizeIsZeroForWhatCannotBeRead) {
    test::TempDir tree;
    test::make_file(tree / "ten.sav", 10);
    test::make_file(tree / "empty.sav", 0);
    test::make_dir(tree / "dir.sav");
    // Drive C is mapped onto the temporary tree and made the starting place, so the bare names
    // below resolve inside it.
    test::start_drives_in("C=" + tree.path(), tree.path());
    EXPECT_EQ(file_size("ten.sav"), 10u);
    EXPECT_EQ(file_size("TEN.SAV"), 10u);
    // Zero is ambiguous for callers: an empty file, a directory and a missing name all return it.
    EXPECT_EQ(file_size("empty.sav"), 0u);
    EXPECT_EQ(file_size("dir.sav"), 0u);
    EXPECT_EQ(file_size("missing.sav"), 0u);
}

}  // namespace
}  // namespace zivo
