/*
 * Shows two pages of help in a box over the list and turns between them until some other key ends
 * it. Each page is a table of texts with fixed screen positions; show_help picks the table,
 * draw_page paints it whole, and the next key decides whether to loop. The list entries under the
 * box are not redrawn here.
 */
#include "platform/scan_codes.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// One line of a help page: a text at its row and column, and a second text
// right after it in the other colour when the line has two parts.
struct HelpLine {
    std::int16_t row;
    std::int16_t column;
    bool highlighted;
    const char *text;
    // Starts where the cursor stands after text, so blanks between the two belong in the strings:
    // "Tab: " at column 10 puts this part at column 15. It is written in normal_attr even when
    // text is highlighted.
    const char *normal_after;
};

// Rows 3 to 19 and columns 6 to 74 lie inside the frame, so a line from column 10 has room for 65
// characters; nothing here wraps or cuts a longer one.
constexpr HelpLine page_one[] = {
    {3, 12, true, "ZIVO 9.2 HELP! 1 of 2", nullptr},
    {4, 10, false, "Usage: zivo [drive:][path][filename]", nullptr},
    {5, 10, true, "File space toggles:", nullptr},
    {6, 10, false, "t - total file space    w - file \"wasted space\"", nullptr},
    {7, 10, false, "d - DOS file size       x - DOS size, \"wasted space\", efficiency", nullptr},
    {8, 10, true, "Scroll keys:", nullptr},
    {9, 10, false, "\x18, \x19       - scroll up/down one file", nullptr},
    {10, 10, false, "PgUp, PgDn - scroll up/down one screen", nullptr},
    {11, 10, false, "Home - go to first screen      End - go to last screen", nullptr},
    {12, 10, true, "Tab: ", "- change summary information at bottom of screen. Default"},
    {13, 10, false, "  is information on file space etc. Others give quick help.", nullptr},
    {14, 10, true, "Sort:", " n - by name  e - by extension  s - by size"},
    {15, 10, false, "      a - by age   f - by file attribute", nullptr},
    {16, 10, false, "      x - by storage efficiency      r - reverse sort order", nullptr},
    {17, 10, false, "Esc: exit to home directory   q: exit to current directory", nullptr},
    {18, 10, true, "Others: ", "c - upper/lower case  p - print list  u - user defined"},
    {19, 10, true, "    *** PgDn - more help;  any other key to continue ***", nullptr},
};

// The last line of each page names the paging key that show_help accepts there, so the two must
// change together.
constexpr HelpLine page_two[] = {
    {3, 12, true, "ZIVO 9.2 HELP! 2 of 2", nullptr},
    {4, 10, true, "File select:", nullptr},
    {5, 10, false, "left arrow, right arrow - move backwards and forwards", nullptr},
    {6, 10, false, "through current screen list. NOTE: up and down arrow", nullptr},
    {7, 10, false, "file-by-file scroll is disabled when in \"active\" mode. Press", nullptr},
    {8, 10, false, "Spacebar, PgUp, PgDn, End or Home to re-enable.", nullptr},
    {9, 10, true, "Enter: ", "change to highlighted directory."},
    {10, 10, true, "Del: ", "mark/unmark highlighted file for deletion (Del is a toggle)."},
    {11, 10, true, "F10: ", "delete marked files immediately and re-list remainder."},
    {12, 10, true, "+ (or =):", " - toggle file protect/unprotect"},
    {13, 10, true, "b:   ", "copy marked file to target you select."},
    {14, 10, true, "u:   ", "user-defined function (e.g. call to 4PAX/MURVEN)"},
    {15, 10, true, "File viewers (if available in your path):", nullptr},
    {16, 10, false, "v - TEPO (WordPerfect, Word, Write, ASCII)", nullptr},
    {17, 10, false, "l - LIST (ASCII)", nullptr},
    {19, 10, true, "  *** PgUp - previous help;  any other key to continue ***", nullptr},
};

// The array reference lets the compiler deduce the number of lines, so pages may differ in length
// without an end marker.
template <std::size_t count>
void draw_page(const HelpLine (&lines)[count]) {
    // Blanking the box first clears the other page: row 18 has text on page one but none on page
    // two.
    draw_box(2, 5, 20, 75, settings.normal_attr, settings.frame_attr);
    for (const HelpLine &line : lines) {
        set_cursor(line.row, line.column);
        write_text(bios_output, line.highlighted ? settings.highlight_attr : settings.normal_attr, line.text);
        if (line.normal_after != nullptr) write_text(bios_output, settings.normal_attr, line.normal_after);
    }
}

}  // namespace

void show_help() {
    int page = 1;
    for (;;) {
        if (page == 1)
            draw_page(page_one);
        else
            draw_page(page_two);
        // The key that ends the help is used up here. PgUp on page one and PgDn on page two end it
        // too, as does the Esc that an unusable terminal gives.
        const std::int16_t key = read_key();
        if (page == 1 && key == scan_page_down)
            page = 2;
        else if (page == 2 && key == scan_page_up)
            page = 1;
        else
            break;
    }
    draw_separator();
}

}  // namespace zivo
