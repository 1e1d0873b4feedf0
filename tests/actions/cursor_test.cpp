/*
 * Drives the active-file cursor with key presses on a headless screen and checks both the shared
 * variables and the drawn cells. A test lists numbered files from a temporary tree, presses keys
 * or runs the resume step, and hands the expected window, mode, active entry and bar to
 * expect_state. That in turn compares every visible line on the screen with the table.
 */
#include "actions/cursor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "control/startup.h"
#include "fixture.h"
#include "keys.h"
#include "platform/scan_codes.h"
#include "platform/video.h"
#include "program.h"
#include "screen/screen.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using namespace test::scan_keys;
using test::cell;
using test::press;

// Stands for no highlighted line. It lies far below any index, because -1 is a real value of
// active_index: the place before the first entry.
constexpr int no_bar = -1000;

std::string cells_text(int row, int from, int length) { return test::row_text(row, from, from + length); }

// A listing of count files on a headless screen of 25 rows, the cursor off.
class CursorTest : public ::testing::Test {
protected:
    // Names count up from f000.dat and sizes in steps of 37, so the first file is empty. The files
    // have to exist before start_headless, which lists them.
    void list(int count) {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.dat", i);
            test::make_file(tree / name, static_cast<std::uint64_t>(i * 37));
        }
        test::start_headless(25, "C=" + tree.path(), tree.path());
    }

    // A fresh first screen of the same directory with the cursor off.
    void list_again() {
        // Comes before the listing, so that a bar left by the previous case is not carried into
        // the new screen.
        reset_cursor_state();
        list_directory();
    }

    // Every visible entry stands where the list puts it, with its own name,
    // in its own colour; only the line of entry bar is in the cursor colour.
    static void expect_lines(int bar) {
        // 19 rows when screen_last_row is 24: the list fills rows 2 to 20.
        const int rows = screen_last_row - 5;
        int bar_cells = 0;
        // Counts cells in the cursor colour over the whole list area, which also finds a bar left
        // behind somewhere else. Column 39 belongs to no entry and is skipped; a bar is 39 cells
        // wide.
        for (int row = 2; row <= screen_last_row - 4; ++row)
            for (int column = 0; column < 80; ++column)
                if (column != 39 && (cell(row, column) >> 8) == settings.cursor_attr) ++bar_cells;
        EXPECT_EQ(bar_cells, bar == no_bar ? 0 : 39);
        for (int i = top_index; i < end_index; ++i) {
            const int offset = i - top_index;
            // The left column fills first: offset 18 is row 20 at column 0, offset 19 is row 2 at
            // column 41, offset 37 is row 20 at column 41.
            const int row = 2 + offset % rows;
            const int column = offset < rows ? 0 : 41;
            EXPECT_EQ(entry_table[i].screen_row, row) << i;
            EXPECT_EQ(entry_table[i].screen_col, column) << i;
            // Reads exactly eight characters; the names here have an extension, so their name part
            // is blank-filled to that width.
            EXPECT_EQ(cells_text(row, column, 8), std::string(entry_table[i].name, 8)) << i;
            const int want = i == bar ? settings.cursor_attr : entry_table[i].display_attr;
            int wrong = 0;
            for (int c = column; c < column + 39; ++c)
                if ((cell(row, c) >> 8) != want) ++wrong;
            EXPECT_EQ(wrong, 0) << "entry " << i << " not in attribute " << want;
        }
    }

    // The bar is given apart from the active entry, since active_index can point at an entry while
    // no bar is drawn.
    static void expect_state(int top, int end, int mode, int active, int bar) {
        EXPECT_EQ(top_index, top);
        EXPECT_EQ(end_index, end);
        EXPECT_EQ(active_mode, mode);
        EXPECT_EQ(active_index, active);
        expect_lines(bar);
    }

    test::TempDir tree;
};

std::vector<std::int16_t> repeat(std::int16_t key, int times) {
    // Parentheses choose the constructor that takes a count and a value; braces would mean a list
    // of two elements.
    return std::vector<std::int16_t>(times, key);
}

std::vector<std::int16_t> join(std::initializer_list<std::vector<std::int16_t>> parts) {
    std::vector<std::int16_t> keys;
    for (const auto &part : parts) keys.insert(keys.end(), part.begin(), part.end());
    return keys;
}

// The five numbers stand in the order in which expect_state takes them.
struct KeyCase {
    const char *what;
    std::vector<std::int16_t> keys;
    int top, end, mode, active, bar;
};

// The first Right puts the bar on the first visible entry, so 39 Rights reach entry 38, one past
// the window 0 to 37, and the screen turns to 38 to 75. After End the window starts at 100 - 38 =
// 62, and 39 Rights stop at entry 99. After five Downs, Left from entry 5 turns back to a window
// clamped at 0, with the bar on its last entry, 37.
TEST_F(CursorTest, KeySequencesOverAHundredEntries) {
    list(100);
    // The expected numbers below hold only for 100 entries and 38 to a screen, so other values end
    // the test here.
    ASSERT_EQ(entry_count, 100);
    ASSERT_EQ(list_capacity, 38);
    const KeyCase cases[] = {
        {"Right from off", {right}, 0, 38, 1, 0, 0},
        {"Left from off", {left}, 0, 38, 1, -1, no_bar},
        {"Left, Right", {left, right}, 0, 38, 1, 0, 0},
        {"Left twice", {left, left}, 0, 38, 1, -1, no_bar},
        {"Right, Left on the first entry", {right, left}, 0, 38, 1, 0, 0},
        {"Right moves one on", {right, right, right}, 0, 38, 1, 2, 2},
        {"Left moves one back", {right, right, right, left}, 0, 38, 1, 1, 1},
        {"right column", repeat(right, 20), 0, 38, 1, 19, 19},
        {"Right on the last entry of the list", join({{end}, repeat(right, 39)}), 62, 100, 1, 99, 99},
        {"Right turns the screen", repeat(right, 39), 38, 76, 1, 38, 38},
        {"Left turns the screen back", join({repeat(right, 39), {left}}), 0, 38, 1, 37, 37},
        {"Left turns back from the last screen", {page_down, page_down, right, left}, 38, 76, 1, 75, 75},
        {"Left after five Downs", join({repeat(down, 5), {right, left}}), 0, 38, 1, 37, 37},
        {"Right twice after Down", {down, right, right}, 1, 39, 1, 2, 2},
        {"Left after Down, Down, Up", {down, down, up, left}, 1, 39, 1, 0, no_bar},
        {"Right after Up", join({repeat(down, 3), {up, right}}), 2, 40, 1, 2, 2},
        {"Left from off on a later screen", {page_down, left}, 38, 76, 1, 37, no_bar},
        {"Left, Right on a later screen", {page_down, left, right}, 38, 76, 1, 38, 38},
        {"Off on the first entry, Left turns back", {page_down, right, space, left}, 0, 38, 1, -1, no_bar},
        {"Off on the last entry, Right turns", join({repeat(right, 38), {space, right}}), 38, 76, 1, 38, 38},
        {"Tab keeps the bar", {right, right, right, tab}, 0, 38, 1, 2, 2},
        {"F1 on a bar reached by Left", {page_down, right, right, left, f1}, 38, 76, 1, 38, 38},
        {"F1 after Left from off shows the first entry", {page_down, left, f1}, 38, 76, 1, 38, 38},
        {"Space switches off", {right, right, space}, 0, 38, 0, 1, no_bar},
        // p takes the bar off (the report's name prompt gets no reply here).
        {"p, then Down twice and Right", {right, right, scan_p, down, down, right}, 2, 40, 1, 2, 2},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.what);
        list_again();
        press(c.keys);
        expect_state(c.top, c.end, c.mode, c.active, c.bar);
        // No case ends in Up or Down, and after the last key neither scroll flag may still be set.
        EXPECT_EQ(scrolled_up + scrolled_down, 0);
    }
}

// What v, l and b leave: the list drawn afresh, then the resume step.
void resume() {
    draw_list();
    cursor_resume();
}

// Three Rights leave the bar on 2, and each resume goes one further, to 3 and 4. Left moves to 3
// and turns the direction, so the next resume goes to 2.
TEST_F(CursorTest, ResumeGoesOnInTheDirectionOfTheLastArrow) {
    list(100);
    press({right, right, right});
    resume();
    expect_state(0, 38, 1, 3, 3);
    resume();
    expect_state(0, 38, 1, 4, 4);

    press({left});
    resume();
    expect_state(0, 38, 1, 2, 2);
}

// From 37, the last visible entry, a step forward would leave the window; resume goes back to 36
// instead of turning the screen. It also stores the new direction, so the following one reaches
// 35.
TEST_F(CursorTest, ResumeTurnsBackAtTheLastVisibleEntry) {
    list(100);
    press(repeat(right, 38));
    ASSERT_EQ(active_index, 37);
    resume();
    expect_state(0, 38, 1, 36, 36);
    EXPECT_EQ(cursor_direction, moving_backward);
    resume();
    expect_state(0, 38, 1, 35, 35);
    press({right});
    resume();
    expect_state(0, 38, 1, 37, 37);
}

// Left on the first entry does not move but still sets the direction. Resume then finds nothing
// before entry 0: the cursor stays on, without a bar.
TEST_F(CursorTest, ResumeOnTheFirstEntryBackwardShowsNoBar) {
    list(10);
    press({right, left});
    resume();
    expect_state(0, 10, 1, 0, no_bar);
}

// With one entry there is no neighbour in either direction, so resume ends with the cursor off and
// its move count cleared.
TEST_F(CursorTest, ResumeOnASingleEntrySwitchesTheCursorOff) {
    list(1);
    press({right});
    expect_state(0, 1, 1, 0, 0);
    resume();
    expect_state(0, 1, 0, 0, no_bar);
    EXPECT_EQ(forward_moves, 0);
}

// The window must not scroll under a visible bar, neither on the first screen nor on a later one.
TEST_F(CursorTest, UpAndDownAreIgnoredWhileTheCursorIsOn) {
    list(100);
    press({right, down, down});
    expect_state(0, 38, 1, 0, 0);
    press({page_down, right, up});
    expect_state(38, 76, 1, 38, 38);
}

}  // namespace
}  // namespace zivo
