/*
 * Checks the quick help texts, the three summary rows near the bottom of the screen and the
 * two-page help box, mostly by comparing whole screens cell by cell. The drawing tests scribble a
 * known pattern first, run the code once through the BIOS and once directly, and require both
 * screens to agree. For the help box, after_help builds the expected screen from the page tables
 * and the snapshot taken before the call. Scripted keys drive show_help, and the number left
 * unread shows where it stopped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keys.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "screen/screen.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using namespace test;
using namespace test::list_colours;

// The low byte 0x51 is 81, while the scan code in the high byte is 0x10. Help that compared the
// wrong byte would turn the page on this key instead of closing.
constexpr std::uint16_t capital_q = 0x1051;  // character 81, the scan code of PgDn
// The same trap for page 2: the low byte 0x49 is 73, but the scan code is 0x17.
constexpr std::uint16_t capital_i = 0x1749;  // character 73, the scan code of PgUp
constexpr std::uint16_t left_over = 0x1E61;  // a, which the help must not read

// prepare_quick_help fills the shared buffers that draw_summary shows on pages 1, 2 and 4, so it
// has to run before any drawing.
void fresh_screen(int rows) {
    test::use_list_screen(rows, normal, highlight, frame);
    prepare_quick_help();
}

// The 13 characters before the first arrow put it at index 13 and the second at index 15, the
// positions TextsAreExact looks at.
const std::string scroll_text = std::string("Scroll keys: ") + '\x18' + ' ' + '\x19' +
                                " Home PgUp PgDn End  c - upper/lower case  p - print";
const std::string sort_text = "Sort: n(ame) e(xt.) s(ize) a(ge) f(ile type) % efficiency  r - reverse";
const std::string exit_text = "Esc: exit (to home)  q - exit (to current directory)  F10: delete & re-list";
const std::string active_text = std::string("\"Active file\" keys:  ") + '\x1A' + ' ' + '\x1B' +
                                " - move through current list  b - copy file";
const std::string enter_text =
    "Enter: change directory  + - toggle file protect  Del: mark/unmark for deletion";
const std::string viewer_text = "File viewer interface:  v - TEPO  l - LIST     u: user-defined";
const std::string flags_text = "File flags: +:read only  *:hidden  $:system";
const std::string dos_text = "d - DOS file size     w - \"wasted\" space";
const std::string total_text = "t - total space       x - DOS size, \"wasted\" space and efficiency (%)";

TEST(QuickHelp, TextsAreExact) {
    char *const buffers[] = {quick_scroll_line, quick_sort_line,  quick_exit_line,
                             quick_active_line, quick_enter_line, quick_viewer_line,
                             quick_flags_line,  quick_dos_line,   quick_total_line};
    // Fills the buffers with no zero byte in them, so the lengths below come out right only if
    // prepare_quick_help terminates each text itself.
    for (char *buffer : buffers) std::memset(buffer, 'x', quick_text_size);
    prepare_quick_help();
    struct Case {
        const char *text;
        const std::string &expected;
        std::size_t length;
    };
    const Case cases[] = {
        {quick_scroll_line, scroll_text, 68}, {quick_sort_line, sort_text, 70},
        {quick_exit_line, exit_text, 75},     {quick_active_line, active_text, 67},
        {quick_enter_line, enter_text, 79},   {quick_viewer_line, viewer_text, 62},
        {quick_flags_line, flags_text, 43},   {quick_dos_line, dos_text, 40},
        {quick_total_line, total_text, 69},
    };
    for (const Case &c : cases) {
        // One side is a std::string, so this compares the contents and not the pointers.
        EXPECT_EQ(c.text, c.expected);
        // The lengths are written out as numbers because they decide the centring: the exit text
        // has 75 characters and so starts at column (80 - 75) / 2 = 2.
        EXPECT_EQ(std::strlen(c.text), c.length) << c.expected;
    }
    EXPECT_EQ(quick_scroll_line[13], 24);
    EXPECT_EQ(quick_scroll_line[15], 25);
    EXPECT_EQ(quick_active_line[21], 26);
    EXPECT_EQ(quick_active_line[23], 27);
}

class SummaryHelpTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_screen(25); }
};

TEST_F(SummaryHelpTest, EachPageShowsItsThreeTextsCentred) {
    // The three lengths are 80, 79 and 67, giving start columns 0, 0 and 6. Different letters
    // reveal swapped lines, and the closing exclamation marks reveal a text cut short by one
    // character.
    const std::string files_text(80, 'F');
    const std::string space_text = std::string(78, 'S') + "!";
    const std::string free_text = std::string(66, 'R') + "!";
    // The expected start of a text on its row; a null text stands for a row that must be blank.
    struct Line {
        int column;
        const std::string *text;
    };
    struct Case {
        int rows;
        std::int16_t page;
        std::uint64_t used;
        Line lines[3];
    };
    // Page 1 shows the sort line when used_bytes is above zero: 0 leaves that row blank and 1 is
    // enough to bring it back. Pages 0 and 5 lie outside the range 1 to 4 and must still blank all
    // three rows.
    const Case cases[] = {
        {25, 1, 5000, {{6, &scroll_text}, {5, &sort_text}, {2, &exit_text}}},
        {25, 1, 0, {{6, &scroll_text}, {0, nullptr}, {2, &exit_text}}},
        {25, 2, 0, {{6, &active_text}, {0, &enter_text}, {9, &viewer_text}}},
        {25, 3, 0, {{0, &files_text}, {0, &space_text}, {6, &free_text}}},
        {25, 4, 0, {{18, &flags_text}, {20, &dos_text}, {5, &total_text}}},
        {25, 0, 5000, {{0, nullptr}, {0, nullptr}, {0, nullptr}}},
        {25, 5, 5000, {{0, nullptr}, {0, nullptr}, {0, nullptr}}},
        {50, 3, 0, {{0, &files_text}, {0, &space_text}, {6, &free_text}}},
        {50, 1, 1, {{6, &scroll_text}, {5, &sort_text}, {2, &exit_text}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, page " << c.page << ", used " << c.used);
        fresh_screen(c.rows);
        // files_line needs room for 81 bytes here, 80 characters and the terminator.
        std::strcpy(files_line, files_text.c_str());
        std::strcpy(space_line, space_text.c_str());
        std::strcpy(free_line, free_text.c_str());
        used_bytes = c.used;
        summary_page = c.page;
        std::vector<std::uint16_t> shown[2];
        // The BIOS pass runs first so that the direct screen is the one left for the row checks
        // after the loop; the comparison of both snapshots extends those checks to the BIOS. The
        // counter has to be signed, since the loop ends when it reaches -1.
        for (std::int16_t use_bios = 1; use_bios >= 0; --use_bios) {
            use_screen(c.rows);
            // On a blank screen a row that draw_summary failed to clear would look correct; over
            // the pattern it shows.
            scribble();
            bios_output = use_bios;
            draw_summary();
            shown[use_bios] = snapshot();
        }
        EXPECT_EQ(first_difference(shown[1], shown[0]), "") << "BIOS output against direct output";

        const int last_row = c.rows - 1;
        for (int i = 0; i < 3; ++i) {
            // The summary sits just above the last row: rows 21 to 23 on a 25-row screen and 46 to
            // 48 on a 50-row one.
            const int row = last_row - 3 + i;
            std::string expected(80, ' ');
            if (c.lines[i].text != nullptr)
                expected.replace(static_cast<std::size_t>(c.lines[i].column), c.lines[i].text->size(),
                                 *c.lines[i].text);
            EXPECT_EQ(row_text(row), expected) << row;
            // The frame colour must cover the full width, including the blanks on both sides of
            // the text.
            for (int column = 0; column < 80; ++column) EXPECT_EQ(attribute_at(row, column), frame) << row;
        }
        // The rows directly above and below the summary must keep the pattern, which catches
        // output that is one row off.
        for (int row : {last_row - 4, last_row})
            for (int column = 0; column < 80; ++column)
                EXPECT_EQ(cell(row, column), scribble_cell(row, column)) << row << "," << column;
    }
}

// One line of a help page: a text at its row and column, and a second text
// right after it in normal_attr.
struct HelpLine {
    int row;
    int column;
    // Applies to text alone; normal_after keeps the normal colour even when this is true.
    bool highlighted;
    std::string text;
    std::string normal_after;
};

// Rows 3 to 19 fill the inside of the box, whose edges lie on rows 2 and 20.
const std::vector<HelpLine> page_one = {
    {3, 12, true, "ZIVO 9.2 HELP! 1 of 2", ""},
    {4, 10, false, "Usage: zivo [drive:][path][filename]", ""},
    {5, 10, true, "File space toggles:", ""},
    {6, 10, false, "t - total file space    w - file \"wasted space\"", ""},
    {7, 10, false, "d - DOS file size       x - DOS size, \"wasted space\", efficiency", ""},
    {8, 10, true, "Scroll keys:", ""},
    {9, 10, false, std::string(1, '\x18') + ", " + '\x19' + "       - scroll up/down one file", ""},
    {10, 10, false, "PgUp, PgDn - scroll up/down one screen", ""},
    {11, 10, false, "Home - go to first screen      End - go to last screen", ""},
    {12, 10, true, "Tab: ", "- change summary information at bottom of screen. Default"},
    {13, 10, false, "  is information on file space etc. Others give quick help.", ""},
    {14, 10, true, "Sort:", " n - by name  e - by extension  s - by size"},
    {15, 10, false, "      a - by age   f - by file attribute", ""},
    {16, 10, false, "      x - by storage efficiency      r - reverse sort order", ""},
    {17, 10, false, "Esc: exit to home directory   q: exit to current directory", ""},
    {18, 10, true, "Others: ", "c - upper/lower case  p - print list  u - user defined"},
    {19, 10, true, "    *** PgDn - more help;  any other key to continue ***", ""},
};

// Row 18 has no entry, so after_help leaves it blank inside the box. That also proves that turning
// the page wipes the line page 1 had there.
const std::vector<HelpLine> page_two = {
    {3, 12, true, "ZIVO 9.2 HELP! 2 of 2", ""},
    {4, 10, true, "File select:", ""},
    {5, 10, false, "left arrow, right arrow - move backwards and forwards", ""},
    {6, 10, false, "through current screen list. NOTE: up and down arrow", ""},
    {7, 10, false, "file-by-file scroll is disabled when in \"active\" mode. Press", ""},
    {8, 10, false, "Spacebar, PgUp, PgDn, End or Home to re-enable.", ""},
    {9, 10, true, "Enter: ", "change to highlighted directory."},
    {10, 10, true, "Del: ", "mark/unmark highlighted file for deletion (Del is a toggle)."},
    {11, 10, true, "F10: ", "delete marked files immediately and re-list remainder."},
    {12, 10, true, "+ (or =):", " - toggle file protect/unprotect"},
    {13, 10, true, "b:   ", "copy marked file to target you select."},
    {14, 10, true, "u:   ", "user-defined function (e.g. call to 4PAX/MURVEN)"},
    {15, 10, true, "File viewers (if available in your path):", ""},
    {16, 10, false, "v - TEPO (WordPerfect, Word, Write, ASCII)", ""},
    {17, 10, false, "l - LIST (ASCII)", ""},
    {19, 10, true, "  *** PgUp - previous help;  any other key to continue ***", ""},
};

// The screen that leaving the help on `page` makes of `cells`: the framed
// box with the page's lines, and the separator down to the last list row.
std::vector<std::uint16_t> after_help(std::vector<std::uint16_t> cells, const std::vector<HelpLine> &page) {
    const auto put = [&](int row, int column, char character, std::int16_t attribute) {
        // The cast to an unsigned byte matters for the frame glyphs. Where char is signed, '\xDA'
        // would widen to a negative number and its set upper bits would overwrite the attribute.
        cells[static_cast<std::size_t>(row * video_columns + column)] =
            static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(character));
    };
    for (int row = 2; row <= 20; ++row)
        for (int column = 5; column <= 75; ++column) {
            // The box spans rows 2 to 20 and columns 5 to 75, edges included.
            const bool top = row == 2, bottom = row == 20, left = column == 5, right = column == 75;
            char character = ' ';
            if (top || bottom)
                character = left ? (top ? '\xDA' : '\xC0') : right ? (top ? '\xBF' : '\xD9') : '\xC4';
            else if (left || right)
                character = '\xB3';
            // A blank is an inside cell and gets the normal colour; whatever else was chosen above
            // is part of the frame.
            put(row, column, character, character == ' ' ? normal : frame);
        }
    for (const HelpLine &line : page) {
        int column = line.column;
        for (char character : line.text)
            put(line.row, column++, character, line.highlighted ? highlight : normal);
        // column carries on from the loop above: "Tab: " takes columns 10 to 14, so its
        // explanation starts at 15.
        for (char character : line.normal_after) put(line.row, column++, character, normal);
    }
    // Comes last because the separator runs over the help text and both box edges in column 39.
    // With 25 rows it ends at row 20, the bottom edge; with 50 rows it goes on to row 45, far
    // below the box.
    for (int row = 2; row <= screen_last_row - 4; ++row) put(row, 39, '\xB3', frame);
    return cells;
}

TEST_F(SummaryHelpTest, LongestHelpLineEndsInsideTheBox) {
    // PgDn turns to page 2 and Esc closes it. The page stays on the screen after show_help
    // returns, so it can be read then.
    const std::uint16_t keys[] = {key_page_down, key_escape};
    terminal_script_keys(keys, std::size(keys));
    show_help();
    EXPECT_EQ(row_text(3, 12, 33), "ZIVO 9.2 HELP! 2 of 2");
    EXPECT_EQ(attribute_at(3, 12), highlight);
    EXPECT_EQ(row_text(10, 10, 15), "Del: ");
    EXPECT_EQ(attribute_at(10, 14), highlight);
    EXPECT_EQ(attribute_at(10, 15), normal);
    // The explanation has 60 characters and starts at column 15, so its full stop lands on 74, the
    // last column before the right edge.
    EXPECT_EQ(character_at(10, 74), '.');
    EXPECT_EQ(character_at(10, 75), 179);
    // Column 39 is left out because the separator crosses the blank row there: 33 cells to its
    // left and 35 to its right make 68.
    EXPECT_EQ(row_text(18, 6, 39) + row_text(18, 40, 75), std::string(68, ' '));
}

TEST_F(SummaryHelpTest, HelpPagesAndTheirKeys) {
    struct Case {
        const char *name;
        int rows;
        std::vector<std::uint16_t> keys;
        // The page still displayed when the help ends.
        const std::vector<HelpLine> *last_page;
    };
    // PgDn turns the page on page 1 and PgUp on page 2. The other keys tried here close the help,
    // including PgUp on page 1 and PgDn on page 2, so paging does not wrap around.
    const Case cases[] = {
        {"empty script reads as Esc", 25, {}, &page_one},
        {"Esc on page 1", 25, {key_escape}, &page_one},
        {"PgUp on page 1 ends", 25, {key_page_up}, &page_one},
        {"Enter on page 1 ends", 25, {key_return}, &page_one},
        {"character of PgDn's scan code ends", 25, {capital_q}, &page_one},
        {"PgDn then Esc", 25, {key_page_down, key_escape}, &page_two},
        {"PgDn on page 2 ends", 25, {key_page_down, key_page_down}, &page_two},
        {"character of PgUp's scan code ends", 25, {key_page_down, capital_i}, &page_two},
        {"back to page 1", 25, {key_page_down, key_page_up, key_escape}, &page_one},
        {"PgDn, PgUp, PgDn, Esc", 25, {key_page_down, key_page_up, key_page_down, key_escape}, &page_two},
        {"50 rows, page 1", 50, {key_escape}, &page_one},
        {"50 rows, page 2", 50, {key_page_down, key_return}, &page_two},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_screen(c.rows);
        std::vector<std::uint16_t> shown[2];
        for (std::int16_t use_bios = 1; use_bios >= 0; --use_bios) {
            use_screen(c.rows);
            scribble();
            // Taken after scribbling and before the help draws; it is the base from which
            // after_help builds the expected screen.
            const std::vector<std::uint16_t> before = snapshot();
            // A key after the closing one shows that the help reads no further.
            std::vector<std::uint16_t> keys = c.keys;
            // An empty script has to stay empty, because the extra key would otherwise be the
            // first one read and the Esc default would go untested.
            if (!keys.empty()) keys.push_back(left_over);
            terminal_script_keys(keys.data(), keys.size());
            bios_output = use_bios;
            show_help();
            shown[use_bios] = snapshot();
            // One key left means the closing key was the last one consumed; zero would mean the
            // help had also read the extra key.
            EXPECT_EQ(terminal_keys_left(), keys.empty() ? 0u : 1u) << "BIOS output " << use_bios;
            EXPECT_EQ(first_difference(shown[use_bios], after_help(before, *c.last_page)), "")
                << "BIOS output " << use_bios;
        }
        EXPECT_EQ(first_difference(shown[1], shown[0]), "") << "BIOS output against direct output";
    }
}

}  // namespace
}  // namespace zivo
