// Inside the platform only: entries of a File Allocation Table, read from
// the bytes of a FAT. Pure functions, no host calls.
#pragma once

#include <cstddef>
#include <cstdint>


namespace zivo::fat {

enum class FatType { fat12, fat16, fat32 };

// How the entries of one FAT type lie in the FAT's bytes and which values
// mark what. Entry n starts at byte n * nibbles / 2 and takes span() bytes:
// FAT12 packs two entries in three bytes, the even one in the low 12 bits
// of its pair and the odd one in the high 12; FAT32 keeps four reserved
// bits at the top of each entry, which are no part of its value.
struct EntryCodec {
    FatType type;
    unsigned nibbles;            // 3, 4 or 8: the width of an entry in the FAT
    std::uint32_t end_of_chain;  // FFFh, FFFFh, 0FFFFFFFh: the largest value, and the mask of its bits
    std::uint32_t first_end;     // FF8h, FFF8h, 0FFFFFF8h: this value and those above end a chain
    std::uint32_t bad;           // FF7h, FFF7h, 0FFFFFF7h: a bad cluster
    // The value of entry cluster, and the value stored there (cut to its
    // bits; the bits of the FAT12 neighbour and the top four of FAT32 kept).
    // Both take the entry to lie whole in the bytes given.
    std::uint32_t (*load)(const std::uint8_t *fat, std::uint32_t cluster);
    void (*store)(std::uint8_t *fat, std::uint32_t cluster, std::uint32_t value);

    std::uint64_t first_byte(std::uint32_t cluster) const { return std::uint64_t{cluster} * nibbles / 2; }
    std::uint32_t span() const { return (nibbles + 1) / 2; }
    // The entries that lie whole in bytes bytes, and the bytes entries 0 to entries - 1 take.
    std::uint64_t entries_in(std::uint64_t bytes) const { return bytes * 2 / nibbles; }
    std::uint64_t bytes_for(std::uint64_t entries) const { return (entries * nibbles + 1) / 2; }
};

const EntryCodec &entry_codec(FatType type);

// What a FAT entry says of its cluster.
enum class Link { free, next, last, bad, reserved };

// The raw value of the entry for cluster in a FAT of fat_bytes bytes (12, 16
// or 28 bits; the top four bits of FAT32 entries are not part of it). 0 for
// an entry that lies beyond the bytes given.
std::uint32_t fat_entry(const std::uint8_t *fat, std::size_t fat_bytes, FatType type, std::uint32_t cluster);

// What the value says: free (0), the next cluster (2 to cluster_count + 1),
// the last of its chain (FF8h-FFFh, FFF8h-FFFFh, 0FFFFFF8h-0FFFFFFFh), bad
// (FF7h, FFF7h, 0FFFFFF7h), or reserved (1, and any value past the last
// cluster that is none of those: a broken chain).
Link classify(std::uint32_t value, FatType type, std::uint32_t cluster_count);

// Free clusters of a whole FAT, counted; clusters whose entries lie beyond
// the bytes given are not counted.
std::uint32_t count_free(const std::uint8_t *fat, std::size_t fat_bytes, FatType type,
                         std::uint32_t cluster_count);

// Sets the entry for cluster in a FAT of fat_bytes bytes to value (12, 16 or
// 28 bits; FAT32 keeps the top four bits stored, FAT12 the other entry that
// shares its bytes); an entry beyond the bytes given is left alone.
void set_fat_entry(std::uint8_t *fat, std::size_t fat_bytes, FatType type, std::uint32_t cluster,
                   std::uint32_t value);

// The value that ends a chain: FFFh, FFFFh or 0FFFFFFFh.
std::uint32_t end_of_chain(FatType type);

}  // namespace zivo::fat
