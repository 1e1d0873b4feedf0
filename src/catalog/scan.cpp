#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "actions/actions.h"
#include "catalog/catalog.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/process.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

constexpr std::uint8_t search_attribute = 23;

char name_buffer[8];
char ext_buffer[3];

// The files of this scan that have more than one name, so that each adds
// its bytes once however many of its names are listed.
StorageKey linked_files[table_slots];
int linked_file_count = 0;

bool counted_already(const FindRecord &record) {
    if (record.links <= 1) return false;
    for (int i = 0; i < linked_file_count; ++i)
        if (linked_files[i].volume == record.storage.volume && linked_files[i].item == record.storage.item)
            return true;
    if (linked_file_count < table_slots) linked_files[linked_file_count++] = record.storage;
    return false;
}

// Size in percent of the space allocated. An exact fit alone is 100.0: a
// file a little smaller than its space gives at most 99.9 and one a little
// larger (sparse, compressed) at least 100.1; data kept in no space at all
// (inside the file system's own records) is infinitely efficient.
float efficiency_of(std::uint64_t size, std::uint64_t allocated) {
    if (size == 0) return 0.0f;
    if (allocated == 0) return std::numeric_limits<float>::infinity();
    if (allocated == size) return 100.0f;
    const double efficiency = static_cast<double>(size) / static_cast<double>(allocated) * 100.0;
    if (allocated > size) return static_cast<float>(std::min(efficiency, 99.9));
    return static_cast<float>(std::max(efficiency, 100.1));
}

// The units are powers of two: rounding up is a mask, not a division.
void add_unit_totals(std::uint64_t size) {
    std::uint64_t unit = first_unit_bytes;
    for (int i = 0; i < unit_count; ++i, unit *= 2) {
        const std::uint64_t used = (size + unit - 1) & ~(unit - 1);
        unit_used_bytes[i] += used;
        unit_lost_bytes[i] += used - size;
    }
}

void split_name(const char *found, FileEntry &entry) {
    std::memset(name_buffer, ' ', sizeof name_buffer);
    std::memset(ext_buffer, ' ', sizeof ext_buffer);
    std::memcpy(entry.ext, "   ", 4);
    const char *dot = found[0] == '.' && found[1] == '.' ? nullptr : std::strrchr(found + 1, '.');
    if (dot == nullptr) {
        // An 8.3 name without a dot has at most eight characters.
        const std::size_t length = std::min(std::strlen(found), sizeof entry.name - 1);
        std::memcpy(entry.name, found, length);
        entry.name[length] = '\0';
        return;
    }
    const std::size_t name_length = static_cast<std::size_t>(dot - found);
    std::memcpy(name_buffer, found, std::min(name_length, sizeof name_buffer));
    std::memcpy(ext_buffer, dot + 1, std::min(std::strlen(dot + 1), sizeof ext_buffer));
    std::memcpy(entry.name, name_buffer, 8);
    entry.name[8] = '\0';
    std::memcpy(entry.ext, ext_buffer, 3);
    entry.ext[3] = '\0';
}

// Today's entries are drawn highlighted, and today's files counted as new.
void mark_if_new(std::uint16_t date, bool directory, std::uint64_t size, FileEntry &entry) {
    const int year = 1980 + (date >> 9);
    const int month = date >> 5 & 0x0F;
    const int day = date & 0x1F;
    if (day == today_day && month == today_month && year == today_year) {
        entry.scan_attr = static_cast<std::uint8_t>(settings.highlight_attr);
        if (!directory) {
            ++new_count;
            new_bytes += size;
        }
    } else {
        entry.scan_attr = static_cast<std::uint8_t>(settings.normal_attr);
    }
    entry.display_attr = entry.scan_attr;
}

// The three warning lines of a full table, then a key. They go on the
// screen, so that its first frame shows them rather than clearing them away.
void warn_table_full() {
    if (!screen_in_use()) clear_screen(screen_last_row, screen_columns);
    char text[96];
    std::snprintf(text, sizeof text, "\n\nWarning!! More than %d files and subdirectories found\n",
                  table_slots);
    dos_write_stdout(text);
    dos_write_stdout("ZIVO cannot list them all.  Suggest you do some cleaning up!!\n");
    dos_write_stdout("                    Please press a key... ");
    read_key();
}

}  // namespace

std::int16_t normalised_attribute(const FindRecord &record) {
    const std::int16_t low = record.attribute & 31;
    if ((low & attr_system) == 0 && low >= 16) return 16;
    return low;
}

void derive_entry(const FindRecord &record) {
    if (std::strcmp(record.name, ".") == 0) return;
    FileEntry &entry = entry_table[entry_count];
    const std::int16_t attribute = record.attribute & 31;
    entry.dos_attr = attribute;
    bool directory = false;
    if (attribute == 0)
        entry.flag_char = ' ';
    else if (attribute == 1)
        entry.flag_char = '+';
    else if (attribute == 2 || attribute == 3)
        entry.flag_char = '*';
    else if ((attribute & attr_system) != 0)
        entry.flag_char = '$';
    else if (attribute >= 16)
        directory = true;
    else
        entry.flag_char = ' ';  // volume label bits only: never found
    if (directory) entry.flag_char = ' ';
    entry.dir_mark = directory ? 'x' : ' ';

    split_name(record.name, entry);

    // The volume says what a file takes (on FAT whole clusters, on a Linux
    // file system its blocks); a directory counts one allocation unit. The
    // texts wait until the entry is drawn, reported or sorted by them.
    const std::uint64_t size = record.size;
    std::uint64_t counted_size = size;
    entry.size = size;
    entry.allocated = directory ? 0 : record.allocated;
    entry.dos_time = record.time;
    entry.dos_date = record.date;
    entry.texts_made = 0;
    if (directory) {
        entry.efficiency = 0.0f;
        total_bytes += size;
        waste_bytes += cluster_bytes;
        used_bytes += cluster_bytes;
        ++dir_count;
    } else {
        const std::uint64_t allocated = record.allocated;
        const std::uint64_t slack = allocated > size ? allocated - size : 0;
        entry.efficiency = efficiency_of(size, allocated);
        if (counted_already(record)) {
            counted_size = 0;
        } else {
            total_bytes += size;
            waste_bytes += slack;
            used_bytes += allocated;
            add_unit_totals(size);
        }
    }

    mark_if_new(record.date, directory, counted_size, entry);
    entry.screen_row = 0;
    entry.screen_col = 0;
    entry.marked = 0;
    entry.identity = record.identity;
    ++entry_count;
}

void stop_nothing_found(bool clear) {
    const std::int16_t error = dos_extended_error();
    char text[128];
    set_cursor_shape(saved_cursor_shape);
    if (dos_drive_error_text(search_pattern, error, text, sizeof text - 1)) {
        std::strcat(text, "\n");
        dos_write_stderr(text);
        dos_exit(1);
    }
    if (clear) clear_screen(screen_last_row, screen_columns);
    dos_write_stdout("No files found.\n");
    dos_exit(0);
}

void reset_totals() {
    total_bytes = waste_bytes = new_bytes = used_bytes = 0;
    dir_efficiency = 0;
    entry_count = dir_count = new_count = marked_count = 0;
    for (int i = 0; i < unit_count; ++i) unit_used_bytes[i] = unit_lost_bytes[i] = 0;
    linked_file_count = 0;
}

void list_directory() {
    reset_totals();
    // A listing on another drive (an image opened with Enter, or left by its
    // ".."): its directories count that drive's unit from the first entry.
    if (search_pattern[1] == ':') {
        const auto drive = static_cast<std::int16_t>(std::toupper(static_cast<unsigned char>(search_pattern[0])) - 64);
        if (listing_shown != 0 && drive != listed_drive) {
            listed_drive = drive;
            read_disk_figures();
        }
    }

    FindRecord record;
    const bool found = dos_find_first(search_pattern, search_attribute, &record);
    if (!found && listing_shown == 0) stop_nothing_found(true);
    // Why the search ended: a broken folder of an image is told after the listing.
    std::int16_t read_error = found ? 0 : dos_extended_error();
    // Once the program runs, a listing of nothing is an empty table.
    if (found) derive_entry(record);
    if (settings.sort_mode != 9) {
        clear_screen(screen_last_row, screen_columns);
        set_cursor(10, 0);
        write_text(bios_output, settings.frame_attr, "Sorting ..");
    }
    bool warned = false;
    while (found) {
        if (!dos_find_next(&record)) {
            read_error = dos_extended_error();
            break;
        }
        if (entry_count == table_slots) {
            warn_table_full();
            warned = true;
            break;
        }
        derive_entry(record);
        if (dir_changed != 0) {
            title_ready = 0;
            draw_title_bar();
        }
    }
    // Files the search could not give are missing from the listing as
    // those past a full table are, and the user is told so the same way.
    if (!warned && dos_search_left_out()) warn_table_full();
    sort_entries();

    const std::int16_t last = screen_last_row;
    fill_window(0, 0, 2, static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
    fill_window(3, 0, static_cast<std::int16_t>(last - 3), static_cast<std::int16_t>(screen_columns - 1),
                settings.normal_attr);
    draw_title_bar();
    top_index = 0;
    list_capacity = static_cast<std::int16_t>(2 * (last - 5));
    end_index = std::min(entry_count, list_capacity);
    listed_drive = static_cast<std::int16_t>(std::toupper(static_cast<unsigned char>(listed_path[0])) - 64);
    fill_window(static_cast<std::int16_t>(last - 2), 0, static_cast<std::int16_t>(last - 1),
                static_cast<std::int16_t>(screen_columns - 1), settings.frame_attr);
    draw_list();
    set_cursor(static_cast<std::int16_t>(last - 3), 0);
    build_summary();
    draw_summary();
    listing_shown = 1;
    char text[128];
    if (dos_drive_error_text(search_pattern, read_error, text, sizeof text)) {
        message_box(text);
        redraw_list_area();
    }
    // A drive with something to say about itself says it once, over its first listing.
    if (dos_drive_notice(listed_drive, text, sizeof text)) {
        message_box(text);
        redraw_list_area();
    }
}

}  // namespace zivo
