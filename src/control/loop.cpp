/*
 * Turns each key into calls on the sorting, cursor, drawing and file actions, then brings the
 * screen back in line with the shared state. That state is chiefly the window from top_index to
 * end_index over entry_table, active_mode, the marks and settings.sort_mode. run_key_loop reads a
 * key and passes it to handle_key, which settles short cases itself and leaves longer ones to the
 * helpers. Home, End and PgUp leave the active mode before they move the window, while Up and Down
 * scroll only when it is off.
 */
#include "control/loop.h"

#include <algorithm>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/exit.h"
#include "platform/scan_codes.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// The list fills rows 2 to screen_last_row - 4, so a last row of 24 gives 19 rows in each of the
// two columns.
std::int16_t list_rows() { return static_cast<std::int16_t>(screen_last_row - 5); }

bool active_entry_directory() { return active_entry_visible() && entry_table[active_index].dir_mark == 'x'; }

void show_first_screen() {
    top_index = 0;
    end_index = list_capacity;
    draw_list();
}

// A reversed order counts as a different mode: with 11 in force, n asks for 1, sorts again and
// goes back to the first screen.
void sort_key(std::int16_t mode) {
    if (settings.sort_mode == mode) return;
    settings.sort_mode = mode;
    sort_entries();
    show_first_screen();
}

// Adds or takes away 10, so 2 becomes 12 and 12 becomes 2 again; mode 9, which space_key sets, has
// no reverse. top_index stays, so the same positions are shown with their new entries.
void reverse_order() {
    if (settings.sort_mode == 9) return;
    settings.sort_mode = static_cast<std::int16_t>(settings.sort_mode < 10 ? settings.sort_mode + 10
                                                                           : settings.sort_mode - 10);
    sort_entries();
    draw_list();
}

void space_key(std::int16_t mode) {
    if (space_mode == mode) return;
    leave_active_mode();
    space_mode = mode;
    draw_title_bar();
    // With 9 in force the next sort key passes the test in sort_key, even the key used last; mode
    // 4 keeps the order as it is.
    if (mode != 4) settings.sort_mode = 9;
    draw_list();
}

// write_entry_line is handed only a colour, so current_index and the cursor must be set first. The
// entry keeps its position because after_toggle rewrites the line there.
void write_entry_at(std::int16_t index, std::int16_t row, std::int16_t column) {
    set_cursor(row, column);
    current_index = index;
    entry_table[index].screen_row = static_cast<std::uint8_t>(row);
    entry_table[index].screen_col = static_cast<std::uint8_t>(column);
    write_entry_line(entry_table[index].display_attr);
}

// The columns scroll as two windows, so screen column 39 between them stays put.
void scroll_list(std::int16_t direction) {
    const std::int16_t bottom = static_cast<std::int16_t>(screen_last_row - 4);
    scroll_window(2, 0, bottom, 38, 1, direction, settings.normal_attr);
    scroll_window(2, 40, bottom, static_cast<std::int16_t>(screen_columns - 1), 1, direction,
                  settings.normal_attr);
}

void scroll_back_one() {
    if (active_mode != 0 || top_index <= 0) return;
    scrolled_up = 1;
    scrolled_down = 0;
    --top_index;
    end_index = window_end(top_index);
    scroll_list(scroll_down);
    write_entry_at(top_index, 2, 0);
    // The right column begins list_rows() entries after the top one. With a last row of 24 it
    // needs at least 20 entries in the window; with fewer it is cleared.
    if (end_index - top_index >= screen_last_row - 4)
        write_entry_at(static_cast<std::int16_t>(top_index + list_rows()), 2, 41);
    else
        fill_window(2, 40, static_cast<std::int16_t>(screen_last_row - 4),
                    static_cast<std::int16_t>(screen_columns - 1), settings.normal_attr);
}

void scroll_on_one() {
    if (active_mode != 0 || end_index == entry_count) return;
    ++top_index;
    end_index = window_end(top_index);
    scroll_list(scroll_up);
    const std::int16_t bottom = static_cast<std::int16_t>(screen_last_row - 4);
    // Both columns need a new bottom line. With 19 rows and top_index now 1, entry 19 goes to the
    // left and entry 38 to the right.
    write_entry_at(static_cast<std::int16_t>(top_index + list_rows() - 1), bottom, 0);
    write_entry_at(static_cast<std::int16_t>(top_index + 2 * list_rows() - 1), bottom, 41);
    scrolled_down = 1;
    scrolled_up = 0;
}

void help_key() {
    show_help();
    if (active_mode != 0) {
        fill_window(0, 0, 2, static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
        draw_title_bar();
        draw_list();
        cursor_show_again();
        return;
    }
    draw_list();
}

// After = or Del: the active entry's line again, in its colour now, then the
// bar one entry on.
void after_toggle() {
    if (active_entry_visible()) {
        current_index = active_index;
        set_cursor(entry_table[active_index].screen_row, entry_table[active_index].screen_col);
        write_entry_line(entry_table[active_index].display_attr);
    }
    cursor_forward();
}

// Marks are settled before anything is opened, while entry_table still holds the entries they
// belong to. A directory that cannot be entered falls through to the end, where the list is drawn
// again only if the question was asked.
void enter_key() {
    if (active_mode == 0) {
        leave_active_mode();
        return;
    }
    bool asked = false;
    if (marked_count != 0) {
        confirm_deletion();
        marked_count = 0;
        // The answer settles every mark.
        for (std::int16_t i = 0; i < entry_count; ++i) {
            entry_table[i].marked = 0;
            entry_table[i].display_attr = entry_table[i].scan_attr;
        }
        asked = true;
    }
    if (active_entry_directory() && change_directory()) {
        dir_changed = 1;
        list_directory();
        leave_active_mode();
        show_return_entry();
        return;
    }
    // A file that holds FAT volumes opens as a drive, unless marks were asked about.
    if (!asked && !active_entry_directory() && open_image()) {
        dir_changed = 1;
        list_directory();
        leave_active_mode();
        return;
    }
    if (asked) {
        // No new listing covers the question's box: the list comes back, and
        // the bar where one was shown.
        redraw_list_area();
        if (active_entry_visible()) cursor_show_again();
    }
}

// Also false when no entry is on show, so v, l and b then do nothing.
bool active_file() { return active_entry_visible() && !active_entry_directory(); }

void after_viewer() {
    // The saved shape goes back first, so that hide_cursor returns that one and not whatever the
    // viewer left; leave_program later restores the value saved here.
    set_cursor_shape(saved_cursor_shape);
    saved_cursor_shape = hide_cursor();
    draw_title_bar();
    draw_list();
    draw_summary();
    cursor_resume();
}

void after_lister() {
    fill_window(0, 0, 2, static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
    draw_title_bar();
    draw_list();
    cursor_resume();
    if (entry_count != 1) {
        fill_window(static_cast<std::int16_t>(screen_last_row - 3), 0, screen_last_row,
                    static_cast<std::int16_t>(screen_columns - 1), startup_attr);
        draw_summary();
    }
}

void after_copy() {
    fill_window(0, 0, 2, static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
    draw_title_bar();
    draw_list();
    cursor_resume();
}

void relist() {
    // F10 calls delete_marked directly, not confirm_deletion as Enter and leave_program do. It
    // must run before list_directory, because the marks live in the entries of the present
    // listing.
    if (marked_count != 0) delete_marked();
    if (active_mode != 0) leave_active_mode();
    list_directory();
}

}  // namespace

void handle_key(std::int16_t key) {
    switch (key) {
        case scan_escape:
            leave_program();
            break;
        case scan_q:
            exit_to_current = 1;
            leave_program();
            break;
        case scan_n:
            sort_key(1);
            break;
        case scan_s:
            sort_key(2);
            break;
        case scan_e:
            sort_key(3);
            break;
        case scan_a:
            sort_key(4);
            break;
        case scan_f:
            sort_key(5);
            break;
        case scan_five:
            sort_key(6);
            break;
        case scan_r:
            reverse_order();
            break;
        case scan_d:
            space_key(0);
            break;
        case scan_w:
            space_key(1);
            break;
        case scan_t:
            space_key(2);
            break;
        case scan_x:
            space_key(4);
            break;
        case scan_c:
            leave_active_mode();
            lower_case = static_cast<std::int16_t>(1 - lower_case);
            draw_list();
            break;
        case scan_space:
            if (active_mode != 0) {
                leave_active_mode();
                draw_list();
            }
            break;
        case scan_tab:
            // Pages run from 1 to 5: on page 5 the sum is 6, which goes back to 1.
            summary_page = static_cast<std::int16_t>(summary_page + 1 > 5 ? 1 : summary_page + 1);
            draw_summary();
            break;
        case scan_f1:
            help_key();
            break;
        case scan_f10:
            relist();
            break;
        case scan_home:
            if (top_index == 0) break;
            leave_active_mode();
            show_first_screen();
            break;
        case scan_end:
            if (end_index == entry_count) break;
            leave_active_mode();
            end_index = entry_count;
            top_index = static_cast<std::int16_t>(std::max(0, entry_count - list_capacity));
            draw_list();
            break;
        case scan_page_up:
            if (top_index == 0) break;
            leave_active_mode();
            // From top_index 20 with a capacity of 38 the result, -18, is raised to 0; that screen
            // then overlaps the one before it.
            top_index = static_cast<std::int16_t>(std::max(0, top_index - list_capacity));
            end_index = window_end(top_index);
            draw_list();
            break;
        case scan_page_down:
            if (end_index == entry_count) break;
            show_next_page();
            break;
        case scan_up:
            scroll_back_one();
            break;
        case scan_down:
            scroll_on_one();
            break;
        case scan_right:
            cursor_right();
            break;
        case scan_left:
            cursor_left();
            break;
        case scan_equals:
            if (!active_entry_visible()) break;
            toggle_protect();
            after_toggle();
            break;
        case scan_delete:
            if (toggle_mark()) after_toggle();
            break;
        case scan_enter:
            enter_key();
            break;
        case scan_v:
            if (!active_file()) break;
            display_file();
            after_viewer();
            break;
        case scan_l:
            if (!active_file()) break;
            list_file();
            after_lister();
            break;
        case scan_b:
            if (!active_file()) break;
            copy_file();
            after_copy();
            break;
        case scan_p:
            if (active_mode != 0) {
                leave_active_mode();
                draw_list();
            }
            write_report(0);
            redraw_list_area();
            break;
        case scan_u:
            write_report(1);
            leave_active_mode();
            fill_window(0, 0, 2, static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
            draw_title_bar();
            draw_list();
            draw_summary();
            break;
        default:
            break;
    }
}

void run_key_loop() {
    for (;;) {
        const std::int16_t key = read_key();
        // Tested before the key is acted on, so a key read on a terminal that cannot show the list
        // marks, deletes and opens nothing.
        if (screen_unusable()) leave_without_screen();
        handle_key(key);
    }
}

}  // namespace zivo
