// The program-wide state: every variable that more than one file reads or
// sets, with the record types and sizes it needs, declared once and grouped
// by the subsystem that sets it. The four program folders include this
// header; the platform never does. Defined in zivo.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/drives.h"
#include "platform/files.h"

namespace zivo {

// Puts every variable below back to its value at program start.
void reset_state();
// The same for the variables of the active-file cursor alone.
void reset_cursor_state();

// DOS path buffers: as long as a host path may be, a NUL included.
constexpr std::size_t path_size = dos_max_path;

// ---- Start-up and settings (control/startup.cpp, control/settings.cpp)

// The settings in the order "zivo9cfg.sav" holds them; 16-bit signed as read.
struct Settings {
    std::int16_t normal_attr = 7;      // ordinary list text and the list background
    std::int16_t highlight_attr = 14;  // headings, prompts, files dated today
    std::int16_t frame_attr = 15;      // title bar, frame lines, separator, summary rows
    std::int16_t date_style = 3;       // date and clock style; +10 lower case, +100 direct video
    std::int16_t force_25_lines = 1;   // non-zero: 25 lines whatever the adapter has
    std::int16_t sort_mode =
        9;  // 1 name, 2 size, 3 ext, 4 age, 5 attribute, 6 efficiency, +10 reversed, 9 none
    std::int16_t delete_attr = 1;    // entries marked for deletion
    std::int16_t cursor_attr = 112;  // the active-file cursor bar
};

constexpr int settings_count = 8;
constexpr std::size_t home_directory_size = path_size;

extern Settings settings;
extern std::int16_t home_drive;                   // the drive started on, 1 = A
extern char home_directory[home_directory_size];  // the directory started in, for example C:\WORK
extern std::uint16_t saved_cursor_shape;          // the cursor shape to give back at the end
extern char search_pattern[path_size];            // path and pattern that every listing scans
extern std::int16_t wildcard_given;               // the argument held '*' or '?'
extern std::int16_t bios_output;                  // 1 through the BIOS, 0 straight into video memory
extern std::int16_t lower_case;                   // names shown and printed in lower case
extern std::int16_t screen_last_row;              // L: 24, or 27, 43, 49 with direct video
extern std::int16_t screen_columns;               // always 80

// ---- The key loop and its window over the table (control/loop.cpp)

extern std::int16_t top_index;      // first visible entry
extern std::int16_t end_index;      // one past the last visible entry
extern std::int16_t list_capacity;  // entries on one screen: 2 x (screen_last_row - 5)
extern std::int16_t space_mode;     // 0 DOS size, 1 waste, 2 total, 4 size, waste and efficiency
extern std::int16_t summary_page;   // 1 to 5
extern std::int16_t dir_changed;    // set once Enter has changed directory
// After Enter on the ".." that leads out of an opened image: the image
// file's 8.3 name, on which the bar stands in the folder listed; else "".
extern char return_entry[short_name_size];

// ---- The exit (control/exit.cpp)

extern std::int16_t exit_to_current;  // 0 for Esc, 1 for q

// ---- The catalogue (catalog/)

// The space column's text for a directory, in every space text of its entry.
constexpr char dir_text[] = "...dir...";

// One listed file or subdirectory with its ready-made texts and keys.
struct FileEntry {
    char name[9];           // name part; blank-filled to 8 when the name has a dot
    char ext[4];            // extension, blank-filled to 3; three blanks when none
    char size_text[10];     // "%8ld" of the size, "...dir..." for a directory
    char total_text[10];    // allocated space, as the volume reports it
    char waste_text[10];    // slack: what is allocated beyond the size
    char time_text[7];      // "hh:mm" and 'a', 'p' or a blank
    char time_key[7];       // "hhmm", 24-hour
    char date_text[9];      // by date_style
    std::int16_t dos_attr;  // attribute byte, low five bits
    char flag_char;         // '+' read-only, '*' hidden, '$' system, blank
    char dir_mark;          // 'x' for a directory
    char date_key[15];      // "yyyymmdd"
    std::uint8_t display_attr;
    std::uint8_t scan_attr;
    std::uint8_t screen_row;
    std::uint8_t screen_col;
    float efficiency;       // size in percent of the space allocated; infinite for data in no space
    std::uint8_t marked;    // marked for deletion by the user
    FileIdentity identity;  // the host file the scan saw, checked before a deletion
    // What the size, time and date texts are made from when the entry is
    // first drawn, reported or sorted by them (screen/entry_texts.h).
    std::uint64_t size;       // bytes
    std::uint64_t allocated;  // bytes the volume keeps for it
    std::uint16_t dos_time;   // as found
    std::uint16_t dos_date;
    std::uint8_t texts_made;  // the texts above are filled
};

// true for the entry of a subdirectory (its space texts are dir_text).
inline bool is_directory(const FileEntry &entry) { return entry.dir_mark == 'x'; }

// The efficiency as it is shown: a sparse or compressed file holds more than
// its space, up to the five characters of 999.9.
constexpr float shown_efficiency_cap = 999.9f;
inline float shown_efficiency(const FileEntry &entry) {
    return entry.efficiency > shown_efficiency_cap ? shown_efficiency_cap : entry.efficiency;
}

constexpr int table_slots = 675;
constexpr std::size_t summary_text_size = 128;

extern FileEntry entry_table[table_slots];
extern std::int16_t entry_count;

// Totals of the last scan; byte counts 64-bit so that large files and disks
// give true figures. A file with several names (hard links) adds its bytes
// once, under the first name listed.
extern std::uint64_t total_bytes;     // sizes of the files
extern std::uint64_t waste_bytes;     // their slack, and a unit per directory
extern std::uint64_t used_bytes;      // space allocated to them, and a unit per directory
extern std::uint64_t new_bytes;       // sizes of the files dated today
extern std::int16_t dir_count;        // directories listed
extern std::int16_t new_count;        // files dated today
extern std::int16_t marked_count;     // entries marked for deletion
extern std::uint64_t dir_efficiency;  // total_bytes in percent of used_bytes, at most 999

// What the listed files would take at other allocation units: 512 bytes,
// then twice as much each, to 64 KiB. Directories do not count.
constexpr int unit_count = 8;
constexpr std::uint32_t first_unit_bytes = 512;
extern std::uint64_t unit_used_bytes[unit_count];  // the files' sizes rounded up to each unit
extern std::uint64_t unit_lost_bytes[unit_count];  // the slack that leaves at each unit

// Disk figures of listed_drive.
extern std::int16_t listed_drive;    // 1 = A, 0 the current drive
extern std::uint32_t cluster_bytes;  // allocation unit
extern std::uint64_t free_bytes;     // free space
extern double mb_free;               // the same in MiB, when it is shown so

// A listing has been shown: from then on one that finds nothing shows an
// empty table instead of ending the program.
extern std::int16_t listing_shown;

// Today, read once at start-up.
extern std::int16_t today_day;
extern std::int16_t today_month;
extern std::int16_t today_year;

// Summary texts of the last scan, shown on summary page 3 and in the report.
extern char files_line[summary_text_size];
extern char space_line[summary_text_size];
extern char free_line[summary_text_size];
extern char cluster_text[16];  // the allocation unit, ungrouped
// The same files at other allocation units, shown on summary page 5 and in
// the printed report: the units, the space used at each, the slack at each.
extern char unit_line[summary_text_size];
extern char unit_used_line[summary_text_size];
extern char unit_lost_line[summary_text_size];
extern char grouped_text[32];  // the last number group_thousands formatted

// ---- The active-file cursor (actions/cursor.cpp)

// cursor_direction: the direction of the last arrow key.
constexpr std::int16_t moving_backward = 100;
constexpr std::int16_t moving_forward = 101;

extern std::int16_t active_mode;       // 0 off, 1 on
extern std::int16_t active_index;      // the active entry; top_index - 1 before the visible ones
extern std::int16_t cursor_direction;  // moving_backward or moving_forward
extern std::int16_t forward_moves;     // forward moves since the cursor was switched on
extern std::int16_t scrolled_up;       // Up or Down moved the list by one line since
extern std::int16_t scrolled_down;

// ---- File operations and the report (actions/)

// "tepo " or "list " and a path; "copy ", a path, a blank and the 79
// characters of the reply.
constexpr std::size_t command_size = path_size + 8;
constexpr std::size_t copy_command_size = path_size + 88;
constexpr std::size_t report_name_size = 64;

extern char full_path[path_size];             // the entry acted on, as an absolute DOS name
extern char command_buffer[command_size];     // cd, viewer and lister lines
extern char copy_command[copy_command_size];  // the copy line
extern std::uint16_t attribute_word;          // attributes the protect toggle last read
extern char report_name[report_name_size];    // the name typed for the report
extern std::int16_t print_to_printer;         // the report goes to "prn"

// ---- The screen (screen/)

constexpr std::size_t line_buffer_size = 80;
constexpr std::size_t quick_text_size = 81;

extern std::uint16_t video_segment;  // text video memory: B000h in mode 7, else B800h
extern std::int16_t bios_columns;    // text columns as the BIOS reports them
extern std::int16_t startup_attr;    // the attribute under the cursor when the screen was probed

extern char listed_path[path_size];       // absolute path of search_pattern, upper-cased
extern char listed_directory[path_size];  // listed_path up to its last backslash, with it
extern std::int16_t title_ready;          // listed_path is worked out for this listing
extern std::int16_t current_index;        // the entry write_entry_line formats
extern std::int16_t shown_count;          // entries the last draw_list showed
extern char line_buffer[line_buffer_size];

// The quick-help texts of summary pages 1, 2 and 4.
extern char quick_scroll_line[quick_text_size];
extern char quick_sort_line[quick_text_size];
extern char quick_exit_line[quick_text_size];
extern char quick_active_line[quick_text_size];
extern char quick_enter_line[quick_text_size];
extern char quick_viewer_line[quick_text_size];
extern char quick_flags_line[quick_text_size];
extern char quick_dos_line[quick_text_size];
extern char quick_total_line[quick_text_size];

}  // namespace zivo
