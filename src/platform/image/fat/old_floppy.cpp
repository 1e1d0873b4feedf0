#include "platform/image/fat/old_floppy.h"

#include <cstring>

#include "platform/image/fat/little_endian.h"

namespace zivo::fat {

namespace {

// 512-byte sectors, one reserved sector (the boot sector) and two FATs on each.
struct OldFloppy {
    std::uint64_t bytes;
    std::uint8_t media;
    std::uint8_t sectors_per_cluster;
    std::uint16_t fat_sectors;
    std::uint16_t root_entries;
};

constexpr OldFloppy old_floppies[] = {
    {163840, 0xFE, 1, 1, 64},   // single-sided, 8 sectors a track
    {184320, 0xFC, 1, 2, 64},   // single-sided, 9 sectors a track
    {327680, 0xFF, 2, 1, 112},  // double-sided, 8 sectors a track
    {368640, 0xFD, 2, 2, 112},  // double-sided, 9 sectors a track
};

}  // namespace

bool read_old_floppy(std::uint64_t image_bytes, const std::uint8_t *fats, std::size_t size,
                     Geometry *geometry) {
    for (const OldFloppy &f : old_floppies) {
        if (f.bytes != image_bytes) continue;
        const std::size_t fat_bytes = std::size_t{f.fat_sectors} * 512;
        if (size < 2 * fat_bytes) return false;
        if (fats[0] != f.media || fats[1] != 0xFF || fats[2] != 0xFF) return false;
        if (std::memcmp(fats, fats + fat_bytes, fat_bytes) != 0) return false;
        // The parameter block these floppies would have, read as any other.
        std::uint8_t boot[512] = {0xEB, 0x3C, 0x90};
        store16(boot + 11, 512);
        boot[13] = f.sectors_per_cluster;
        store16(boot + 14, 1);
        boot[16] = 2;
        store16(boot + 17, f.root_entries);
        store16(boot + 19, static_cast<std::uint16_t>(f.bytes / 512));
        boot[21] = f.media;
        store16(boot + 22, f.fat_sectors);
        boot[510] = 0x55;
        boot[511] = 0xAA;
        return read_boot_sector(boot, sizeof boot, 0, geometry);
    }
    return false;
}

}  // namespace zivo::fat
