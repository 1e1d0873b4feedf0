#include "actions/cursor.h"

#include <algorithm>

#include <cstring>

#include "actions/actions.h"
#include "platform/short_names.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

void write_line(std::int16_t index, std::int16_t attribute) {
    current_index = index;
    set_cursor(entry_table[index].screen_row, entry_table[index].screen_col);
    write_entry_line(attribute);
}

// The host name of the entry under the bar in code page 437 ('?' for what
// it cannot show), or nullptr when the bar is off or the host name is the
// entry's DOS name. With case_matters clear, a host name that differs from
// the DOS name in letter case alone counts as that name.
const char *active_host_name(bool case_matters, char (&shown)[host_name_size]) {
    if (!active_entry_visible()) return nullptr;
    const FileEntry &entry = entry_table[active_index];
    if (entry.identity.host_name[0] == '\0') return nullptr;
    char dos_name[short_name_size];
    entry_dos_name(entry, dos_name);
    if (case_matters && std::strcmp(entry.identity.host_name, dos_name) == 0) return nullptr;
    host_name_to_cp437(entry.identity.host_name, shown, sizeof shown, '?');
    if (case_matters) return shown;
    char upper[host_name_size];
    std::strcpy(upper, shown);
    upper_case_cp437(upper);
    return std::strcmp(upper, dos_name) == 0 ? nullptr : shown;
}

// Linux names rarely fit 8.3: while the bar is on an entry whose host name
// is not its DOS name, the bottom row shows the host name; otherwise it is
// blank, as the exit leaves it. A terminal one row short has no bottom row:
// there the title row shows the name in place of the hint, unless it is the
// DOS name in other letter case.
void show_host_name() {
    char shown[host_name_size];
    if (screen_bottom_row_hidden()) {
        show_title_name(active_host_name(false, shown));
        return;
    }
    // The terminal may have grown by the row since the title showed a name.
    show_title_name(nullptr);
    const std::int16_t last = screen_last_row;
    const std::int16_t right = static_cast<std::int16_t>(screen_columns - 1);
    if (const char *name = active_host_name(true, shown); name != nullptr) {
        char fitted[line_buffer_size + 1];
        fit_name(name, static_cast<std::size_t>(screen_columns), true, fitted);
        fill_window(last, 0, last, right, settings.normal_attr);
        set_cursor(last, 0);
        write_text(bios_output, settings.normal_attr, fitted);
        return;
    }
    fill_window(last, 0, last, right, startup_attr);
}

// The bar on the entry, and its host name below.
void write_bar(std::int16_t index) {
    write_line(index, settings.cursor_attr);
    show_host_name();
}

void switch_on() {
    if (active_mode == 0) {
        active_mode = 1;
        active_index = static_cast<std::int16_t>(top_index - 1);
    }
    if (scrolled_up != 0 || scrolled_down != 0) {
        scrolled_up = 0;
        scrolled_down = 0;
        draw_list();
    }
}

}  // namespace

void leave_active_mode() {
    const bool was_on = active_mode != 0;
    active_mode = 0;
    forward_moves = 0;
    if (was_on) show_host_name();
}

bool active_entry_visible() {
    return active_mode != 0 && active_index >= top_index && active_index < end_index;
}

void cursor_forward() {
    switch_on();
    if (active_index >= end_index - 1) return;
    if (forward_moves > 0) write_line(active_index, entry_table[active_index].display_attr);
    ++active_index;
    write_bar(active_index);
    ++forward_moves;
}

void cursor_backward() {
    switch_on();
    if (active_index <= top_index) return;
    write_line(active_index, entry_table[active_index].display_attr);
    --active_index;
    write_bar(active_index);
}

void cursor_right() {
    cursor_direction = moving_forward;
    if (active_index == end_index - 1 && active_index < entry_count - 1) show_next_page();
    cursor_forward();
}

void show_next_page() {
    leave_active_mode();
    top_index = static_cast<std::int16_t>(top_index + shown_count);
    end_index = window_end(top_index);
    draw_list();
}

void cursor_left() {
    if (active_index == top_index && active_index > 0) {
        top_index = static_cast<std::int16_t>(std::max(0, top_index - list_capacity));
        end_index = window_end(top_index);
        draw_list();
        cursor_direction = moving_backward;
        if (active_mode != 0) {
            active_index = static_cast<std::int16_t>(end_index - 1);
            write_bar(active_index);
        } else {
            switch_on();
        }
        return;
    }
    cursor_direction = moving_backward;
    cursor_backward();
}

void cursor_resume() {
    if (entry_count == 1) {
        leave_active_mode();
        draw_list();
        return;
    }
    if (active_index == end_index - 1) cursor_direction = moving_backward;
    if (cursor_direction == moving_forward)
        cursor_forward();
    else
        cursor_backward();
}

void cursor_show_again() {
    if (active_index >= top_index && active_index < end_index)
        write_bar(active_index);
    else if (active_index == top_index - 1)
        cursor_forward();
}

void cursor_on_entry(std::int16_t index) {
    if (index < 0 || index >= entry_count) return;
    const std::int16_t top = static_cast<std::int16_t>(index - index % list_capacity);
    if (top != top_index) {
        top_index = top;
        end_index = window_end(top_index);
        draw_list();
    }
    active_mode = 1;
    active_index = index;
    // The next step forward draws this line back without the bar.
    forward_moves = 1;
    write_bar(index);
}

}  // namespace zivo
