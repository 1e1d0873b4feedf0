/*
 * Defines the state that the listing, the summary and the key loop share: one fixed table of
 * entries with its count, the running totals and the disk figures.
 */
#include "catalog/catalog.h"

namespace zivo {

FileEntry entry_table[table_slots];
std::int16_t entry_count = 0;

std::uint64_t total_bytes = 0;
std::uint64_t waste_bytes = 0;
std::uint64_t used_bytes = 0;
std::uint64_t new_bytes = 0;
std::int16_t dir_count = 0;
std::int16_t new_count = 0;
std::int16_t marked_count = 0;
std::uint64_t dir_efficiency = 0;

std::int16_t listed_drive = 0;
std::uint32_t cluster_bytes = 0;
std::uint64_t free_bytes = 0;
double mb_free = 0.0;

// 1 January 1980 stands until start_up calls get_date.
std::int16_t today_day = 1;
std::int16_t today_month = 1;
std::int16_t today_year = 1980;

char files_line[summary_text_size];
char space_line[summary_text_size];
char free_line[summary_text_size];
char cluster_text[16];
char grouped_text[32];

}  // namespace zivo
