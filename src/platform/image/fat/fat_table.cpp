#include "platform/image/fat/fat_table.h"

namespace zivo::fat {

namespace {

// The number of entries that lie whole in fat_bytes bytes.
std::uint64_t entries_in(std::size_t fat_bytes, FatType type) {
    switch (type) {
        case FatType::fat12:
            return static_cast<std::uint64_t>(fat_bytes) * 2 / 3;
        case FatType::fat16:
            return fat_bytes / 2;
        case FatType::fat32:
            break;
    }
    return fat_bytes / 4;
}

// The largest value of an entry; the last eight mark the end of a chain and
// the one before them a bad cluster.
std::uint32_t top_of(FatType type) {
    switch (type) {
        case FatType::fat12:
            return 0xFFF;
        case FatType::fat16:
            return 0xFFFF;
        case FatType::fat32:
            break;
    }
    return 0x0FFFFFFF;
}

}  // namespace

std::uint32_t fat_entry(const std::uint8_t *fat, std::size_t fat_bytes, FatType type, std::uint32_t cluster) {
    if (cluster >= entries_in(fat_bytes, type)) return 0;
    switch (type) {
        case FatType::fat12: {
            // Two entries share three bytes: the even one takes the low 12 bits
            // of the pair, the odd one the high 12.
            const std::size_t at = cluster + cluster / 2;
            const std::uint32_t pair = static_cast<std::uint32_t>(fat[at] | fat[at + 1] << 8);
            return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
        }
        case FatType::fat16: {
            const std::size_t at = std::size_t{cluster} * 2;
            return static_cast<std::uint32_t>(fat[at] | fat[at + 1] << 8);
        }
        case FatType::fat32:
            break;
    }
    const std::uint8_t *p = fat + std::size_t{cluster} * 4;
    const std::uint32_t value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                static_cast<std::uint32_t>(p[2]) << 16 |
                                static_cast<std::uint32_t>(p[3]) << 24;
    return value & 0x0FFFFFFF;
}

Link classify(std::uint32_t value, FatType type, std::uint32_t cluster_count) {
    const std::uint32_t top = top_of(type);
    if (value == 0) return Link::free;
    if (value > top) return Link::reserved;
    if (value >= top - 7) return Link::last;
    if (value == top - 8) return Link::bad;
    if (value >= 2 && value - 2 < cluster_count) return Link::next;
    return Link::reserved;
}

std::uint32_t count_free(const std::uint8_t *fat, std::size_t fat_bytes, FatType type,
                         std::uint32_t cluster_count) {
    std::uint64_t end = std::uint64_t{cluster_count} + 2;
    const std::uint64_t entries = entries_in(fat_bytes, type);
    if (end > entries) end = entries;
    std::uint32_t free = 0;
    for (std::uint64_t cluster = 2; cluster < end; ++cluster)
        if (fat_entry(fat, fat_bytes, type, static_cast<std::uint32_t>(cluster)) == 0) ++free;
    return free;
}

void set_fat_entry(std::uint8_t *fat, std::size_t fat_bytes, FatType type, std::uint32_t cluster,
                   std::uint32_t value) {
    if (cluster >= entries_in(fat_bytes, type)) return;
    value &= top_of(type);
    switch (type) {
        case FatType::fat12: {
            // The even entry owns the low 12 bits of the pair, the odd one the
            // high 12: the nibble they share keeps the other's half.
            const std::size_t at = cluster + cluster / 2;
            if (cluster % 2 == 0) {
                fat[at] = static_cast<std::uint8_t>(value);
                fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | value >> 8);
            } else {
                fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | (value << 4 & 0xF0));
                fat[at + 1] = static_cast<std::uint8_t>(value >> 4);
            }
            return;
        }
        case FatType::fat16: {
            const std::size_t at = std::size_t{cluster} * 2;
            fat[at] = static_cast<std::uint8_t>(value);
            fat[at + 1] = static_cast<std::uint8_t>(value >> 8);
            return;
        }
        case FatType::fat32:
            break;
    }
    // The top four bits are reserved: whatever is stored there stays.
    std::uint8_t *p = fat + std::size_t{cluster} * 4;
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | value >> 24);
}

std::uint32_t end_of_chain(FatType type) { return top_of(type); }

}  // namespace zivo::fat
