#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "platform/drives.h"
#include "zivo.h"

namespace zivo {

namespace {

__extension__ typedef unsigned __int128 wide_count;

template <typename... Values>
void append(char *text, const char *format, Values... values) {
    const std::size_t length = std::strlen(text);
    std::snprintf(text + length, summary_text_size - length, format, values...);
}

}  // namespace

void read_disk_figures() {
    DiskFree figures{};
    if (!dos_disk_free(listed_drive, &figures)) return;
    cluster_bytes = figures.cluster_bytes;
    free_bytes = figures.free_bytes;
}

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
    if (new_bytes != 0) {
        group_thousands(new_bytes);
        append(files_line, " (%d new: %s bytes)", new_count, grouped_text);
    }
    if (dir_count != 0) append(files_line, dir_count == 1 ? "  %d directory" : "  %d directories", dir_count);

    space_line[0] = '\0';
    if (used_bytes != 0) {
        group_thousands(used_bytes);
        std::snprintf(space_line, summary_text_size, "Space used: %s bytes ", grouped_text);
        group_thousands(waste_bytes);
        append(space_line, "[%s bytes dead] ", grouped_text);
        dir_efficiency = static_cast<std::uint64_t>(static_cast<wide_count>(total_bytes) * 100 / used_bytes);
        append(space_line, " Efficiency %llu%%", static_cast<unsigned long long>(dir_efficiency));
    }

    std::snprintf(cluster_text, sizeof cluster_text, "%lu", static_cast<unsigned long>(cluster_bytes));
    group_thousands(cluster_bytes);
    std::snprintf(free_line, summary_text_size, "Minimum file space: %s bytes     ", grouped_text);
    read_disk_figures();
    if (free_bytes > 1000000000u) {
        mb_free = static_cast<double>(free_bytes) * 9.5367431640625e-07;
        append(free_line, "   %8.1lf Mb free.", mb_free);
    } else {
        group_thousands(free_bytes);
        append(free_line, " %s bytes free.", grouped_text);
    }
}

}  // namespace zivo
