/*
 * Defines the program-wide variables and gives them their starting values through reset_state,
 * which runs during static initialisation and can be called again to start afresh. It leaves the
 * active-file cursor's variables to reset_cursor_state, which also works alone. Static
 * initialisers in other source files run in no fixed order to this one, so they must not depend on
 * these values or set them.
 */
#include "zivo.h"

#include <algorithm>
#include <iterator>

#include "platform/video.h"

namespace zivo {

Settings settings;
std::int16_t home_drive;
char home_directory[home_directory_size];
std::uint16_t saved_cursor_shape;
char search_pattern[path_size];
std::int16_t wildcard_given;
std::int16_t bios_output;
std::int16_t lower_case;
std::int16_t screen_last_row;
std::int16_t screen_columns;

std::int16_t top_index;
std::int16_t end_index;
std::int16_t list_capacity;
std::int16_t space_mode;
std::int16_t summary_page;
std::int16_t dir_changed;
char return_entry[short_name_size];

std::int16_t exit_to_current;

// Of these fixed slots only the first entry_count are in use; code that walks the table stops
// there.
FileEntry entry_table[table_slots];
std::int16_t entry_count;
std::uint64_t total_bytes;
std::uint64_t waste_bytes;
std::uint64_t used_bytes;
std::uint64_t new_bytes;
std::int16_t dir_count;
std::int16_t new_count;
std::int16_t marked_count;
std::uint64_t dir_efficiency;
std::uint64_t unit_used_bytes[unit_count];
std::uint64_t unit_lost_bytes[unit_count];
std::int16_t listed_drive;
std::uint32_t cluster_bytes;
std::uint64_t free_bytes;
double mb_free;
std::int16_t listing_shown;
std::int16_t today_day;
std::int16_t today_month;
std::int16_t today_year;
char files_line[summary_text_size];
char space_line[summary_text_size];
char free_line[summary_text_size];
char cluster_text[16];
char unit_line[summary_text_size];
char unit_used_line[summary_text_size];
char unit_lost_line[summary_text_size];
char grouped_text[32];

std::int16_t active_mode;
std::int16_t active_index;
std::int16_t cursor_direction;
std::int16_t forward_moves;
std::int16_t scrolled_up;
std::int16_t scrolled_down;

char full_path[path_size];
char command_buffer[command_size];
char copy_command[copy_command_size];
std::uint16_t attribute_word;
char report_name[report_name_size];
std::int16_t print_to_printer;

std::uint16_t video_segment;
std::int16_t bios_columns;
std::int16_t startup_attr;
char listed_path[path_size];
char listed_directory[path_size];
std::int16_t title_ready;
std::int16_t current_index;
std::int16_t shown_count;
char line_buffer[line_buffer_size];
char quick_scroll_line[quick_text_size];
char quick_sort_line[quick_text_size];
char quick_exit_line[quick_text_size];
char quick_active_line[quick_text_size];
char quick_enter_line[quick_text_size];
char quick_viewer_line[quick_text_size];
char quick_flags_line[quick_text_size];
char quick_dos_line[quick_text_size];
char quick_total_line[quick_text_size];

namespace {

// Takes the array by reference, so its length comes from its type; a plain pointer does not
// compile here.
template <typename T, std::size_t count>
void clear(T (&array)[count]) {
    // T{} is zero for numbers and characters, and an entry with its members value-initialised for
    // the table.
    std::fill(std::begin(array), std::end(array), T{});
}

}  // namespace

// Leaves the table and the visible window alone, so the cursor can be switched off without losing
// the listing. The direction goes back to moving_backward, not to 0, because it holds one of two
// named values.
void reset_cursor_state() {
    active_mode = 0;
    active_index = 0;
    cursor_direction = moving_backward;
    forward_moves = 0;
    scrolled_up = 0;
    scrolled_down = 0;
}

// The one place that gives each variable its initial value.
void reset_state() {
    // Takes the defaults from the member initialisers of Settings, so a default is changed there
    // and not here.
    settings = Settings{};
    // Drives count from 1 = A, so this is C.
    home_drive = 3;
    clear(home_directory);
    saved_cursor_shape = 0;
    clear(search_pattern);
    wildcard_given = 0;
    bios_output = 1;
    lower_case = 0;
    screen_last_row = 24;
    screen_columns = 80;

    top_index = 0;
    end_index = 0;
    // Has to agree with screen_last_row above: 2 x (24 - 5) = 38, two columns of 19 rows.
    list_capacity = 38;
    space_mode = 0;
    summary_page = 3;
    dir_changed = 0;
    std::memset(return_entry, 0, sizeof return_entry);

    exit_to_current = 0;

    // Clears every slot, not just the first entry_count, so no mark or file identity of an earlier
    // listing stays behind.
    clear(entry_table);
    entry_count = 0;
    total_bytes = waste_bytes = used_bytes = new_bytes = 0;
    dir_count = new_count = marked_count = 0;
    dir_efficiency = 0;
    clear(unit_used_bytes);
    clear(unit_lost_bytes);
    listed_drive = 0;
    cluster_bytes = 0;
    free_bytes = 0;
    mb_free = 0.0;
    listing_shown = 0;
    // 1 January 1980 is the earliest date that a DOS file date can hold.
    today_day = 1;
    today_month = 1;
    today_year = 1980;
    clear(files_line);
    clear(space_line);
    clear(free_line);
    clear(cluster_text);
    clear(unit_line);
    clear(unit_used_line);
    clear(unit_lost_line);
    clear(grouped_text);

    // Called from here so that a full reset and a reset of the cursor alone cannot drift apart.
    reset_cursor_state();

    clear(full_path);
    clear(command_buffer);
    clear(copy_command);
    attribute_word = 0;
    clear(report_name);
    print_to_printer = 0;

    video_segment = colour_segment;
    bios_columns = 80;
    // clear_screen blanks with this attribute, so a usable value has to stand here even before the
    // screen is probed.
    startup_attr = 7;
    clear(listed_path);
    clear(listed_directory);
    title_ready = 0;
    current_index = 0;
    shown_count = 0;
    clear(line_buffer);
    clear(quick_scroll_line);
    clear(quick_sort_line);
    clear(quick_exit_line);
    clear(quick_active_line);
    clear(quick_enter_line);
    clear(quick_viewer_line);
    clear(quick_flags_line);
    clear(quick_dos_line);
    clear(quick_total_line);
}

namespace {

// Every variable holds its initial value before main, as a DOS program's
// data segment does.
[[maybe_unused]] const bool initial_values_set = (reset_state(), true);

}  // namespace

}  // namespace zivo
