#include "platform/image/fat/volume_boot.h"

#include <algorithm>

#include "platform/image/fat/little_endian.h"
#include "platform/image/fat/old_floppy.h"

namespace zivo::fat {

namespace {

constexpr std::uint32_t backup_sector = 6;

bool read_at(Disk &disk, const VolumePlace &place, std::uint64_t offset, void *buffer, std::size_t size) {
    if (offset > place.bytes || size > place.bytes - offset) return false;
    return disk.read(place.start + offset, buffer, size) == Result::ok;
}

// A boot sector that read_boot_sector trusts before it is cut to the place,
// and, without its signature, whose FAT starts with its media byte.
bool trusted(Disk &disk, const VolumePlace &place, const std::uint8_t *sector, Geometry *geometry) {
    if (!read_boot_sector(sector, 512, 0, geometry)) return false;
    if (boot_sector_signed(sector)) return true;
    std::uint8_t fat[2];
    const std::uint64_t at = std::uint64_t{geometry->first_fat_sector} * geometry->bytes_per_sector;
    return read_at(disk, place, at, fat, sizeof fat) &&
           fat_starts_with_media(fat, sizeof fat, geometry->media);
}

// The state byte's offset, as the Linux driver and dosfstools find it: only
// where the extended boot signature says the extended fields are there.
std::uint32_t state_byte_offset(const std::uint8_t *boot, FatType type) {
    const std::uint32_t signature = type == FatType::fat32 ? 0x42 : 0x26;
    return boot[signature] == 0x28 || boot[signature] == 0x29 ? signature - 1 : 0;
}

}  // namespace

Result read_volume_boot(Disk &disk, const VolumePlace &place, VolumeBoot *boot) {
    std::uint8_t sector[512];
    // A disk too short for a boot sector holds no volume: a drive without its disk.
    if (place.start > disk.bytes() || place.bytes < sizeof sector ||
        disk.read(place.start, sector, sizeof sector) != Result::ok)
        return Result::not_ready;
    // The sectors really there: a boot sector that claims more is cut to them.
    const VolumePlace there{place.partition, place.start, std::min(place.bytes, disk.bytes() - place.start)};
    VolumeBoot found;
    Geometry &g = found.geometry;
    if (trusted(disk, there, sector, &g)) {
        if (!read_boot_sector(sector, sizeof sector, there.bytes / g.bytes_per_sector, &g))
            return Result::not_fat;
        found.state_offset = state_byte_offset(sector, g.type);
        found.state = found.state_offset != 0 ? sector[found.state_offset] : 0;
        *boot = found;
        return Result::ok;
    }
    std::uint8_t fats[old_floppy_fat_bytes];
    if (there.partition == 0 && read_at(disk, there, 512, fats, sizeof fats) &&
        read_old_floppy(there.bytes, fats, sizeof fats, &g)) {
        found.source = BootSource::old_floppy;
        *boot = found;
        return Result::ok;
    }
    for (std::uint32_t size = 512; size <= 4096; size *= 2) {
        std::uint8_t backup[512];
        if (!read_at(disk, there, std::uint64_t{backup_sector} * size, backup, sizeof backup)) continue;
        if (!trusted(disk, there, backup, &g) || g.type != FatType::fat32 || g.bytes_per_sector != size ||
            load16(backup + 50) != backup_sector)
            continue;
        if (!read_boot_sector(backup, sizeof backup, there.bytes / size, &g)) return Result::not_fat;
        found.source = BootSource::backup;
        *boot = found;
        return Result::ok;
    }
    return Result::not_fat;
}

}  // namespace zivo::fat
