/*
 * Reads and writes single entries of a FAT held in memory and says what their values mean. The
 * public functions pick the codec row of the FAT type and work through its widths, marks and load
 * and store pointers, so the packing of each type stays in its own pair of helpers. Those helpers
 * check no bounds: fat_entry, count_free and set_fat_entry hold the cluster against entries_in
 * before they call them.
 */
#include "platform/image/fat/fat_table.h"

#include "platform/image/fat/little_endian.h"

namespace zivo::fat {

namespace {

std::uint32_t load12(const std::uint8_t *fat, std::uint32_t cluster) {
    // Entry 2 starts at byte 3 and is the low 12 bits of the pair; entry 3 starts at byte 4 and is
    // the high 12.
    const std::uint32_t pair = load16(fat + cluster + cluster / 2);
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

void store12(std::uint8_t *fat, std::uint32_t cluster, std::uint32_t value) {
    // The nibble the two entries of a pair share keeps the other's half.
    std::uint8_t *p = fat + cluster + cluster / 2;
    value &= 0xFFF;
    // ABCh stored in entry 2 puts BCh in byte 3 and Ah in the low half of byte 4; in entry 3 it
    // puts Ch in the high half of byte 4 and ABh in byte 5.
    if (cluster % 2 == 0) {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | value >> 8);
    } else {
        p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | (value << 4 & 0xF0));
        p[1] = static_cast<std::uint8_t>(value >> 4);
    }
}

std::uint32_t load16_entry(const std::uint8_t *fat, std::uint32_t cluster) {
    return load16(fat + std::size_t{cluster} * 2);
}

void store16_entry(std::uint8_t *fat, std::uint32_t cluster, std::uint32_t value) {
    store16(fat + std::size_t{cluster} * 2, static_cast<std::uint16_t>(value));
}

std::uint32_t load32_entry(const std::uint8_t *fat, std::uint32_t cluster) {
    return load32(fat + std::size_t{cluster} * 4) & 0x0FFFFFFF;
}

void store32_entry(std::uint8_t *fat, std::uint32_t cluster, std::uint32_t value) {
    // The top four bits are reserved: whatever is stored there stays.
    std::uint8_t *p = fat + std::size_t{cluster} * 4;
    store32(p, (load32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
}

// In the order of FatType.
constexpr EntryCodec codecs[] = {
    {FatType::fat12, 3, 0xFFF, 0xFF8, 0xFF7, load12, store12},
    {FatType::fat16, 4, 0xFFFF, 0xFFF8, 0xFFF7, load16_entry, store16_entry},
    {FatType::fat32, 8, 0x0FFFFFFF, 0x0FFFFFF8, 0x0FFFFFF7, load32_entry, store32_entry},
};
// entry_codec indexes the table by the enum's number, so a row out of place would read a FAT with
// another type's widths.
static_assert(codecs[0].type == FatType::fat12 && codecs[1].type == FatType::fat16 &&
              codecs[2].type == FatType::fat32);

}  // namespace

const EntryCodec &entry_codec(FatType type) { return codecs[static_cast<int>(type)]; }

std::uint32_t fat_entry(const std::uint8_t *fat, std::size_t fat_bytes, FatType type, std::uint32_t cluster) {
    const EntryCodec &codec = entry_codec(type);
    // Only whole entries count: 512 bytes of FAT12 hold 341, as entry 341 would start at byte 511
    // and need byte 512 too.
    return cluster < codec.entries_in(fat_bytes) ? codec.load(fat, cluster) : 0;
}

Link classify(std::uint32_t value, FatType type, std::uint32_t cluster_count) {
    const EntryCodec &codec = entry_codec(type);
    if (value == 0) return Link::free;
    if (value > codec.end_of_chain) return Link::reserved;
    if (value >= codec.first_end) return Link::last;
    // Tested before the range below, so that the bad mark is never followed as a link, however
    // large cluster_count is.
    if (value == codec.bad) return Link::bad;
    if (value >= 2 && value - 2 < cluster_count) return Link::next;
    return Link::reserved;
}

std::uint32_t count_free(const std::uint8_t *fat, std::size_t fat_bytes, FatType type,
                         std::uint32_t cluster_count) {
    const EntryCodec &codec = entry_codec(type);
    // One past the last cluster, as numbering starts at 2; in 64 bits the sum cannot wrap.
    std::uint64_t end = std::uint64_t{cluster_count} + 2;
    const std::uint64_t entries = codec.entries_in(fat_bytes);
    if (end > entries) end = entries;
    std::uint32_t free = 0;
    for (std::uint64_t cluster = 2; cluster < end; ++cluster)
        if (codec.load(fat, static_cast<std::uint32_t>(cluster)) == 0) ++free;
    return free;
}

void set_fat_entry(std::uint8_t *fat, std::size_t fat_bytes, FatType type, std::uint32_t cluster,
                   std::uint32_t value) {
    const EntryCodec &codec = entry_codec(type);
    if (cluster < codec.entries_in(fat_bytes)) codec.store(fat, cluster, value);
}

std::uint32_t end_of_chain(FatType type) { return entry_codec(type).end_of_chain; }

}  // namespace zivo::fat
