/*
 * Draws the three summary rows that end just above the last screen row, and fills the fixed help
 * texts that pages 1, 2 and 4 show. The quick_ buffers are shared state, so prepare_quick_help has
 * to run before those pages are drawn; after reset_state they hold empty strings. Pages 3 and 5
 * show lines that are only read here.
 */
#include <cstdio>
#include <cstring>

#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

// strcpy checks no length: a text here may have at most quick_text_size - 1 = 80 characters, which
// is also one full row.
void prepare_quick_help() {
    std::strcpy(quick_scroll_line,
                "Scroll keys: \x18 \x19 Home PgUp PgDn End  c - upper/lower case  p - print");
    std::strcpy(quick_sort_line, "Sort: n(ame) e(xt.) s(ize) a(ge) f(ile type) % efficiency  r - reverse");
    std::strcpy(quick_exit_line,
                "Esc: exit (to home)  q - exit (to current directory)  F10: delete & re-list");
    std::snprintf(quick_active_line, quick_text_size,
                  "\"Active file\" keys:  %c %c - move through current list  b - copy file", 26, 27);
    std::strcpy(quick_enter_line,
                "Enter: change directory  + - toggle file protect  Del: mark/unmark for deletion");
    std::strcpy(quick_viewer_line, "File viewer interface:  v - TEPO  l - LIST     u: user-defined");
    std::strcpy(quick_flags_line, "File flags: +:read only  *:hidden  $:system");
    std::strcpy(quick_dos_line, "d - DOS file size     w - \"wasted\" space");
    std::strcpy(quick_total_line, "t - total space       x - DOS size, \"wasted\" space and efficiency (%)");
}

void draw_summary() {
    // With screen_last_row 24 the window covers rows 21 to 23; row 24 is left as it is.
    const std::int16_t first = static_cast<std::int16_t>(screen_last_row - 3);
    fill_window(first, 0, static_cast<std::int16_t>(screen_last_row - 1),
                static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
    // A line left null stays blank, so a page outside 1 to 5 shows three empty rows.
    const char *lines[3] = {nullptr, nullptr, nullptr};
    switch (summary_page) {
        case 1:
            lines[0] = quick_scroll_line;
            // With no space in use the sort line is dropped and its row stays blank; the exit line
            // does not move up.
            lines[1] = used_bytes != 0 ? quick_sort_line : nullptr;
            lines[2] = quick_exit_line;
            break;
        case 2:
            lines[0] = quick_active_line;
            lines[1] = quick_enter_line;
            lines[2] = quick_viewer_line;
            break;
        case 3:
            lines[0] = files_line;
            lines[1] = space_line;
            lines[2] = free_line;
            break;
        case 4:
            lines[0] = quick_flags_line;
            lines[1] = quick_dos_line;
            lines[2] = quick_total_line;
            break;
        case 5:
            lines[0] = unit_line;
            lines[1] = unit_used_line;
            lines[2] = unit_lost_line;
            break;
        default:
            break;
    }
    for (int i = 0; i < 3; ++i)
        if (lines[i] != nullptr)
            write_centred(static_cast<std::int16_t>(first + i), screen_columns, bios_output,
                          settings.frame_attr, lines[i]);
}

}  // namespace zivo
