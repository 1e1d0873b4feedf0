#include "actions/cursor.h"

#include <algorithm>

#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

void write_line(std::int16_t index, std::int16_t attribute) {
    current_index = index;
    set_cursor(entry_table[index].screen_row, entry_table[index].screen_col);
    write_entry_line(attribute);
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
    active_mode = 0;
    forward_moves = 0;
}

bool active_entry_visible() {
    return active_mode != 0 && active_index >= top_index && active_index < end_index;
}

void cursor_forward() {
    switch_on();
    if (active_index >= end_index - 1) return;
    if (forward_moves > 0) write_line(active_index, entry_table[active_index].display_attr);
    ++active_index;
    write_line(active_index, settings.cursor_attr);
    ++forward_moves;
}

void cursor_backward() {
    switch_on();
    if (active_index <= top_index) return;
    write_line(active_index, entry_table[active_index].display_attr);
    --active_index;
    write_line(active_index, settings.cursor_attr);
}

void cursor_right() {
    cursor_direction = moving_forward;
    if (active_index == end_index - 1 && active_index < entry_count - 1) {
        leave_active_mode();
        top_index = static_cast<std::int16_t>(top_index + shown_count);
        end_index = window_end(top_index);
        draw_list();
    }
    cursor_forward();
}

void cursor_left() {
    if (active_index == top_index && active_index > 0) {
        top_index = static_cast<std::int16_t>(std::max(0, top_index - list_capacity));
        end_index = window_end(top_index);
        draw_list();
        cursor_direction = moving_backward;
        if (active_mode != 0) {
            active_index = static_cast<std::int16_t>(end_index - 1);
            write_line(active_index, settings.cursor_attr);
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
        write_line(active_index, settings.cursor_attr);
    else if (active_index == top_index - 1)
        cursor_forward();
}

}  // namespace zivo
