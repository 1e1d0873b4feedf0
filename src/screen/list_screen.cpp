#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/drives.h"
#include "screen/entry_texts.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

constexpr const char *space_hints[] = {
    " F1: help DOS           ", " F1: help WASTE         ", " F1: help TOTAL         ", nullptr,
    " F1: help SIZE/WASTE/EFF",
};

void upper_case(char *text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void work_out_listed_path() {
    char full[sizeof listed_path];
    // When the full path cannot be made, the previous one stays.
    if (dos_full_path(search_pattern, full, sizeof full)) std::memcpy(listed_path, full, sizeof full);
    title_ready = 1;
    const char *last_backslash = std::strrchr(listed_path, '\\');
    const std::size_t length =
        last_backslash == nullptr ? 0 : static_cast<std::size_t>(last_backslash - listed_path);
    std::memcpy(listed_directory, listed_path, length);
    listed_directory[length] = '\\';
    listed_directory[length + 1] = '\0';
}

// "%-8s %-3s%c %9s %6s %8s": name, extension, flag, the space column, time
// and date, laid out by hand, for this line is written for every entry shown.
char *put_left(char *at, const char *text, int width) {
    for (; *text != '\0'; --width) *at++ = *text++;
    for (; width > 0; --width) *at++ = ' ';
    return at;
}

char *put_right(char *at, const char *text, int width) {
    for (int pad = width - static_cast<int>(std::strlen(text)); pad > 0; --pad) *at++ = ' ';
    while (*text != '\0') *at++ = *text++;
    return at;
}

void format_plain_line(FileEntry &entry) {
    make_entry_texts(entry);
    const char *space = space_mode == 1   ? entry.waste_text
                        : space_mode == 2 ? entry.total_text
                                          : entry.size_text;
    char *at = put_left(line_buffer, entry.name, 8);
    *at++ = ' ';
    at = put_left(at, entry.ext, 3);
    *at++ = entry.flag_char;
    *at++ = ' ';
    at = put_right(at, space, 9);
    *at++ = ' ';
    at = put_right(at, entry.time_text, 6);
    *at++ = ' ';
    at = put_right(at, entry.date_text, 8);
    *at = '\0';
}

constexpr const char *title_start = "ZIVO 9.2 ";
// The columns the name has at least when the path is long: the path gives
// up its start for them.
constexpr std::size_t title_name_room = 20;

// The name shown in place of the hint; empty while the hint shows.
char title_name[host_name_size];

// The path and the hint after it, the path losing its start when too long
// for both; or, with a name, the path and the name right-aligned, one blank
// at least between them.
void draw_title_row() {
    set_cursor(0, 0);
    write_text(bios_output, settings.frame_attr, title_start);
    upper_case(listed_path);
    const std::size_t width = static_cast<std::size_t>(screen_columns) - std::strlen(title_start);
    char shown[line_buffer_size + 1];
    if (title_name[0] == '\0') {
        const char *hint = space_mode >= 0 && space_mode <= 4 ? space_hints[space_mode] : nullptr;
        // A path too long for the row loses its start, so that the hint stays.
        fit_name(listed_path, width - (hint != nullptr ? std::strlen(hint) : 0), false, shown);
        write_text(bios_output, settings.frame_attr, shown);
        if (hint != nullptr) write_text(bios_output, settings.highlight_attr, hint);
        return;
    }
    const std::size_t path_length = std::strlen(listed_path);
    const std::size_t name_length = std::strlen(title_name);
    const std::size_t left = path_length + 1 < width ? width - path_length - 1 : 0;
    const std::size_t name_room =
        name_length <= left ? name_length : std::max(left, std::min(name_length, title_name_room));
    char name[line_buffer_size + 1];
    fit_name(listed_path, width - name_room - 1, false, shown);
    fit_name(title_name, name_room, true, name);
    const std::size_t name_start = width - std::strlen(name);
    const std::size_t path_end = std::strlen(shown);
    std::memset(shown + path_end, ' ', name_start - path_end);
    std::memcpy(shown + name_start, name, std::strlen(name) + 1);
    write_text(bios_output, settings.frame_attr, shown);
}

}  // namespace

void draw_separator() {
    for (std::int16_t row = 2; row <= screen_last_row - 4; ++row) {
        set_cursor(row, 39);
        put_chars(179, 1, settings.frame_attr);
    }
}

std::int16_t window_end(std::int16_t top) {
    return static_cast<std::int16_t>(std::min<int>(top + list_capacity, entry_count));
}

void draw_title_bar() {
    if (title_ready == 0) {
        work_out_listed_path();
        // A new listing: the name of an entry of the last one no longer applies.
        title_name[0] = '\0';
    }
    draw_title_row();
    set_cursor(1, 0);
    put_chars(205, screen_columns, settings.frame_attr);
    set_cursor(1, 39);
    put_chars(209, 1, settings.frame_attr);
    draw_separator();
}

void show_title_name(const char *name) {
    if (name == nullptr) name = "";
    if (std::strcmp(name, title_name) == 0) return;
    std::snprintf(title_name, sizeof title_name, "%s", name);
    // The row is blanked first: the hint layout does not reach its end.
    fill_window(0, 0, 0, static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
    draw_title_row();
}

void draw_list() {
    fill_window(2, 0, static_cast<std::int16_t>(screen_last_row - 4), 38, settings.normal_attr);
    fill_window(2, 40, static_cast<std::int16_t>(screen_last_row - 4),
                static_cast<std::int16_t>(screen_columns - 1), settings.normal_attr);
    if (list_capacity > entry_count) end_index = entry_count;
    std::int16_t row = 2;
    std::int16_t column = 0;
    shown_count = 0;
    for (current_index = top_index; current_index < end_index; ++current_index) {
        FileEntry &entry = entry_table[current_index];
        set_cursor(row, column);
        entry.screen_row = static_cast<std::uint8_t>(row);
        entry.screen_col = static_cast<std::uint8_t>(column);
        write_entry_line(entry.display_attr);
        ++shown_count;
        if (++row == screen_last_row - 3) {
            row = 2;
            column = static_cast<std::int16_t>(column + 41);
        }
    }
}

void write_entry_line(std::int16_t attribute) {
    FileEntry &entry = entry_table[current_index];
    make_entry_texts(entry);
    const double efficiency = shown_efficiency(entry);
    if (space_mode == 4 && entry.dir_mark == 'x')
        std::snprintf(line_buffer, sizeof line_buffer, "%-8s %-3s%c %9lu  %8lu  %4.1f", entry.name, entry.ext,
                      entry.flag_char, 0ul, static_cast<unsigned long>(cluster_bytes), efficiency);
    else if (space_mode == 4)
        std::snprintf(line_buffer, sizeof line_buffer,
                      efficiency < 100.0 ? "%-8s %-3s%c %9s  %8s  %4.1f" : "%-8s %-3s%c %9s  %8s %4.1f",
                      entry.name, entry.ext, entry.flag_char, entry.size_text, entry.waste_text, efficiency);
    else
        format_plain_line(entry);
    if (lower_case != 0) lower_case_line(line_buffer);
    write_text(bios_output, attribute, line_buffer);
}

void redraw_list_area() {
    draw_separator();
    draw_list();
}

}  // namespace zivo
