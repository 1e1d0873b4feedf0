// Inside the platform only: entries of a File Allocation Table, read from
// the bytes of a FAT. Pure functions, no host calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/fat/boot_sector.h"

namespace zivo::fat {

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
