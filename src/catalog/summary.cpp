/*
 * Turns the totals gathered by the scan into the finished text lines of the summary. The totals
 * are only read here; the one figure worked out from them and kept is the overall efficiency.
 * Amounts pass through one shared buffer, grouped_text, so each result has to be printed before
 * the next number is grouped. The disk figures are read again on every build, since free space can
 * change between listings.
 */
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "platform/drives.h"
#include "screen/entry_texts.h"
#include "zivo.h"

namespace zivo {

namespace {

// Holds total_bytes * 100, which would overflow 64 bits from about 184 petabytes on.
__extension__ typedef unsigned __int128 wide_count;

// The buffer must hold a terminated string and be summary_text_size bytes long; text that does not
// fit is cut off.
template <typename... Values>
void append(char *text, const char *format, Values... values) {
    const std::size_t length = std::strlen(text);
    std::snprintf(text + length, summary_text_size - length, format, values...);
}

// A figure of the units page in at most eight characters: in bytes grouped
// by commas where that fits, else in units as the list writes large amounts.
void write_unit_figure(char *text, std::size_t size, std::uint64_t amount) {
    group_thousands(amount);
    // 999,999 takes seven characters and stays in bytes; 1,000,000 would take nine and goes to
    // units.
    if (std::strlen(grouped_text) <= 8)
        std::snprintf(text, size, "%s", grouped_text);
    else
        write_in_units(text, size, amount);
}

// The three lines of the other allocation units: a label of six characters,
// then a column of nine for each unit.
void build_unit_lines() {
    // Copying the labels starts the lines afresh; append would otherwise extend those of the
    // previous summary.
    std::strcpy(unit_line, "Unit: ");
    std::strcpy(unit_used_line, "Used: ");
    std::strcpy(unit_lost_line, "Lost: ");
    std::uint32_t unit = first_unit_bytes;
    char figure[24];
    // Must double in step with add_unit_totals, as index i of both arrays belongs to the same
    // unit.
    for (int i = 0; i < unit_count; ++i, unit *= 2) {
        if (unit < 1024)
            std::snprintf(figure, sizeof figure, "%u", static_cast<unsigned>(unit));
        else
            std::snprintf(figure, sizeof figure, "%uK", static_cast<unsigned>(unit / 1024));
        append(unit_line, "%9s", figure);
        write_unit_figure(figure, sizeof figure, unit_used_bytes[i]);
        append(unit_used_line, "%9s", figure);
        write_unit_figure(figure, sizeof figure, unit_lost_bytes[i]);
        append(unit_lost_line, "%9s", figure);
    }
}

}  // namespace

void read_disk_figures() {
    DiskFree figures{};
    if (!dos_disk_free(listed_drive, &figures)) return;
    cluster_bytes = figures.cluster_bytes;
    free_bytes = figures.free_bytes;
}

// 1234567 splits into 1, 234 and 567. Millions are not split further, so 1234567890 gives
// "1234,567,890".
void group_thousands(std::uint64_t value) {
    const unsigned long long millions = value / 1000000;
    const unsigned long long rest = value % 1000000;
    const unsigned long long thousands = rest / 1000;
    const unsigned long long units = rest % 1000;
    if (millions != 0)
        std::snprintf(grouped_text, sizeof grouped_text, "%llu,%03llu,%03llu", millions, thousands, units);
    else if (thousands != 0)
        std::snprintf(grouped_text, sizeof grouped_text, "%llu,%03llu", thousands, units);
    else
        std::snprintf(grouped_text, sizeof grouped_text, "%llu", units);
}

void build_summary() {
    group_thousands(total_bytes);
    std::snprintf(files_line, summary_text_size, "%d file(s): %s bytes", entry_count - dir_count,
                  grouped_text);
    // Tests bytes, not the count: new files that are all empty go unmentioned.
    if (new_bytes != 0) {
        group_thousands(new_bytes);
        append(files_line, " (%d new: %s bytes)", new_count, grouped_text);
    }
    if (dir_count != 0) append(files_line, dir_count == 1 ? "  %d directory" : "  %d directories", dir_count);

    space_line[0] = '\0';
    // Also guards the division below; with no space used the line stays empty.
    if (used_bytes != 0) {
        group_thousands(used_bytes);
        std::snprintf(space_line, summary_text_size, "Space used: %s bytes ", grouped_text);
        group_thousands(waste_bytes);
        append(space_line, "[%s bytes dead] ", grouped_text);
        // Rounded down: 1500 bytes in 2048 give 73.
        dir_efficiency = static_cast<std::uint64_t>(static_cast<wide_count>(total_bytes) * 100 / used_bytes);
        // Sparse and compressed files can hold more than their space: three digits at most.
        if (dir_efficiency > 999) dir_efficiency = 999;
        append(space_line, " Efficiency %llu%%", static_cast<unsigned long long>(dir_efficiency));
    }

    build_unit_lines();

    std::snprintf(cluster_text, sizeof cluster_text, "%lu", static_cast<unsigned long>(cluster_bytes));
    group_thousands(cluster_bytes);
    std::snprintf(free_line, summary_text_size, "Minimum file space: %s bytes     ", grouped_text);
    read_disk_figures();
    if (free_bytes > 1000000000u) {
        // The factor is 1/1048576, so 2147483648 bytes show as 2048.0.
        mb_free = static_cast<double>(free_bytes) * 9.5367431640625e-07;
        append(free_line, "   %8.1lf Mb free.", mb_free);
    } else {
        group_thousands(free_bytes);
        append(free_line, " %s bytes free.", grouped_text);
    }
}

}  // namespace zivo
