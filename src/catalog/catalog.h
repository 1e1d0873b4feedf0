// The directory catalogue: one record per listed file or subdirectory with
// its ready-made texts and keys, the totals of the last scan, the disk
// figures and the summary texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace zivo {

struct FileEntry {
    char name[9];           // name part; blank-filled to 8 when the name has a dot
    char ext[4];            // extension, blank-filled to 3; three blanks when none
    char size_text[10];     // "%8ld" of the size, "...dir..." for a directory
    char total_text[10];    // allocated space, size plus slack
    char waste_text[10];    // slack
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
    float efficiency;  // percent, 0.0 to 100.0
    std::uint8_t marked;    // marked for deletion by the user
    FileIdentity identity;  // the host file the scan saw, checked before a deletion
};

constexpr int table_slots = 675;

extern FileEntry entry_table[table_slots];
extern std::int16_t entry_count;

// Totals of the last scan. Byte counts are 64-bit so that large files and
// disks give true figures.
extern std::uint64_t total_bytes;
extern std::uint64_t waste_bytes;
extern std::uint64_t used_bytes;
extern std::uint64_t new_bytes;
extern std::int16_t dir_count;
extern std::int16_t new_count;
extern std::int16_t marked_count;
extern std::uint64_t dir_efficiency;

// Disk figures of listed_drive (1 = A, 0 the current drive).
extern std::int16_t listed_drive;
extern std::uint32_t cluster_bytes;
extern std::uint64_t free_bytes;
extern double mb_free;

// Today, read once at start-up.
extern std::int16_t today_day;
extern std::int16_t today_month;
extern std::int16_t today_year;

// Summary texts of the last scan.
constexpr std::size_t summary_text_size = 128;
extern char files_line[summary_text_size];
extern char space_line[summary_text_size];
extern char free_line[summary_text_size];
extern char cluster_text[16];
extern char grouped_text[32];

// The attribute that the scan works with: the low five bits, and exactly 16
// for every directory without the system bit.
std::int16_t normalised_attribute(const FindRecord &record);

// Derives the entry at slot entry_count from a found record and adds it to
// the totals ("." is skipped whole).
void derive_entry(const FindRecord &record);

// Scans search_pattern into the table, sorts it and redraws the whole screen;
// ends the program when nothing matches.
void list_directory();

void read_disk_figures();
void group_thousands(std::uint64_t value);
void build_summary();

// Sorts the table by sort_mode with the routine of its key; 9 and unknown
// codes change nothing.
void sort_entries();

// One routine per key; each switches the cursor off and sorts in the
// direction of sort_mode when it holds the routine's base or reversed code.
void sort_by_name();
void sort_by_size();
void sort_by_extension();
void sort_by_age();
void sort_by_attribute();
void sort_by_efficiency();

}  // namespace zivo
