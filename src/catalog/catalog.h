// The directory catalogue: the scan that fills the entry table with each
// entry's ready-made texts and keys, the sort orders, the totals, the disk
// figures and the summary texts.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace zivo {

// The attribute that the scan works with: the low five bits, and exactly 16
// for every directory without the system bit.
std::int16_t normalised_attribute(const FindRecord &record);

// Sets the totals of a scan to zero and forgets the files counted so far.
void reset_totals();
// Derives the entry at slot entry_count from a found record and adds it to
// the totals ("." is skipped whole; a second name of a file counted already
// adds no bytes).
void derive_entry(const FindRecord &record);

// The early stop when the first listing finds nothing: an error of the drive
// itself ("Not ready reading drive D", "Drive D: is not a FAT volume", "Data
// error reading drive D") on standard error with status 1; otherwise the
// screen cleared when clear is set, "No files found." and status 0.
[[noreturn]] void stop_nothing_found(bool clear);

// Scans search_pattern into the table, sorts it and redraws the whole screen;
// ends the program when nothing matches.
void list_directory();

// cluster_bytes and free_bytes of listed_drive; unchanged when DOS cannot tell.
void read_disk_figures();
// grouped_text := the value with commas between its thousands.
void group_thousands(std::uint64_t value);
// files_line, space_line, free_line, cluster_text and the three lines of the
// other allocation units from the totals.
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
