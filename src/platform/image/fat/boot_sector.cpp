#include "platform/image/fat/boot_sector.h"

#include <algorithm>

#include "platform/image/fat/little_endian.h"

namespace zivo::fat {

namespace {

bool has_signature(const std::uint8_t *sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// The media byte of a boot sector and of its FAT's first entry: F0h or F8h to FFh.
bool valid_media(std::uint8_t media) { return media == 0xF0 || media >= 0xF8; }

// The jump to the boot code: EB xx (most often followed by 90h) or E9 xx xx.
bool has_jump(const std::uint8_t *sector) { return sector[0] == 0xEB || sector[0] == 0xE9; }

bool power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

FatType type_of(std::uint64_t clusters) {
    if (clusters < 4085) return FatType::fat12;
    if (clusters < 65525) return FatType::fat16;
    return FatType::fat32;
}

// FAT32 numbers clusters up to 0FFFFFF6h; 0FFFFFF7h marks a bad one.
constexpr std::uint64_t max_fat32_clusters = 0x0FFFFFF5;

bool is_fat_partition_type(std::uint8_t type) {
    switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::uint64_t fat_bytes_needed(FatType type, std::uint64_t clusters) {
    return entry_codec(type).bytes_for(clusters + 2);
}

bool read_boot_sector(const std::uint8_t *sector, std::size_t size, std::uint64_t volume_sectors,
                      Geometry *geometry) {
    if (size < 512) return false;
    // Without the signature only the parameter block vouches for itself: it
    // then needs the jump to the boot code and one FAT or two.
    const bool signed_sector = has_signature(sector);
    if (!signed_sector && !has_jump(sector)) return false;
    const std::uint32_t bytes_per_sector = load16(sector + 11);
    const std::uint32_t sectors_per_cluster = sector[13];
    const std::uint32_t reserved = load16(sector + 14);
    const std::uint32_t fat_count = sector[16];
    const std::uint32_t root_entries = load16(sector + 17);
    const std::uint32_t total16 = load16(sector + 19);
    const std::uint32_t fat16 = load16(sector + 22);
    if (!power_of_two(bytes_per_sector) || bytes_per_sector < 512 || bytes_per_sector > 4096) return false;
    if (!power_of_two(sectors_per_cluster) || sectors_per_cluster > 128) return false;
    // The boot sector is the first reserved sector.
    if (reserved == 0 || fat_count == 0) return false;
    if (!signed_sector && fat_count > 2) return false;
    if (!valid_media(sector[21])) return false;
    const std::uint64_t claimed_total = total16 != 0 ? total16 : load32(sector + 32);
    const std::uint64_t fat_sectors = fat16 != 0 ? fat16 : load32(sector + 36);
    if (fat_sectors == 0) return false;
    const std::uint64_t root_sectors = (root_entries * 32ull + bytes_per_sector - 1) / bytes_per_sector;
    const std::uint64_t first_root = reserved + fat_count * fat_sectors;
    const std::uint64_t first_data = first_root + root_sectors;
    if (first_data >= claimed_total) return false;

    // The type follows the clusters the boot sector claims: a cut image
    // keeps the FAT format it was made with.
    const std::uint64_t claimed_clusters = (claimed_total - first_data) / sectors_per_cluster;
    const FatType type = type_of(claimed_clusters);
    if (type == FatType::fat32 && claimed_clusters > max_fat32_clusters) return false;
    if (fat_bytes_needed(type, claimed_clusters) > fat_sectors * bytes_per_sector) return false;
    // FAT12 and FAT16 keep the root folder in its fixed area, FAT32 in clusters.
    if ((type == FatType::fat32) != (root_entries == 0)) return false;

    std::uint64_t total = claimed_total;
    if (volume_sectors != 0 && total > volume_sectors) total = volume_sectors;
    if (first_data >= total) return false;
    const std::uint64_t clusters = (total - first_data) / sectors_per_cluster;
    if (clusters == 0) return false;

    Geometry g;
    g.type = type;
    g.bytes_per_sector = bytes_per_sector;
    g.sectors_per_cluster = sectors_per_cluster;
    g.cluster_bytes = bytes_per_sector * sectors_per_cluster;
    g.reserved_sectors = reserved;
    g.fat_count = fat_count;
    g.fat_sectors = static_cast<std::uint32_t>(fat_sectors);
    g.root_entries = root_entries;
    g.root_sectors = static_cast<std::uint32_t>(root_sectors);
    g.total_sectors = total;
    g.first_fat_sector = reserved;
    g.first_data_sector = static_cast<std::uint32_t>(first_data);
    g.cluster_count = static_cast<std::uint32_t>(clusters);
    g.media = sector[21];
    if (type == FatType::fat32) {
        g.root_cluster = load32(sector + 44);
        if (g.root_cluster < 2 || g.root_cluster - 2 >= g.cluster_count) return false;
        // FFFFh and 0 both say there is none; one outside the reserved area is not trusted.
        const std::uint32_t fsinfo = load16(sector + 48);
        g.fsinfo_sector = fsinfo != 0 && fsinfo < reserved ? fsinfo : 0;
    } else {
        g.first_root_sector = static_cast<std::uint32_t>(first_root);
    }
    *geometry = g;
    return true;
}

bool boot_sector_signed(const std::uint8_t *sector) { return has_signature(sector); }

bool fat_starts_with_media(const std::uint8_t *fat, std::size_t size, std::uint8_t media) {
    return size >= 2 && valid_media(media) && fat[0] == media && fat[1] == 0xFF;
}

bool read_partition(const std::uint8_t *mbr, int number, std::uint64_t *first_sector,
                    std::uint64_t *sectors) {
    if (number < 0 || number > 4 || !has_signature(mbr)) return false;
    for (int i = number == 0 ? 1 : number; i <= (number == 0 ? 4 : number); ++i) {
        const std::uint8_t *entry = mbr + 446 + 16 * (i - 1);
        // The status byte is 00h or 80h in a partition table; anything else
        // is boot code, as in the boot sector of an unpartitioned volume.
        if (entry[0] != 0x00 && entry[0] != 0x80) continue;
        if (!is_fat_partition_type(entry[4])) continue;
        const std::uint32_t first = load32(entry + 8);
        const std::uint32_t count = load32(entry + 12);
        if (first == 0 || count == 0) continue;
        *first_sector = first;
        *sectors = count;
        return true;
    }
    return false;
}

int read_partitions(const std::uint8_t *mbr, std::uint64_t disk_bytes, VolumePlace places[max_volumes]) {
    int count = 0;
    for (int number = 1; number <= 4; ++number) {
        std::uint64_t first = 0;
        std::uint64_t sectors = 0;
        if (!read_partition(mbr, number, &first, &sectors)) continue;
        const std::uint64_t start = first * 512;
        if (start >= disk_bytes) continue;
        places[count++] = VolumePlace{number, start, std::min(sectors * 512, disk_bytes - start)};
    }
    return count;
}

bool read_fsinfo(const std::uint8_t *sector, std::size_t size, std::uint32_t cluster_count,
                 std::uint32_t *free_clusters) {
    if (size < 512) return false;
    if (load32(sector) != 0x41615252 || load32(sector + 484) != 0x61417272 ||
        load32(sector + 508) != 0xAA550000)
        return false;
    // FFFFFFFFh, the count not known, is larger than any cluster count.
    const std::uint32_t count = load32(sector + 488);
    if (count > cluster_count) return false;
    *free_clusters = count;
    return true;
}

bool write_fsinfo(std::uint8_t *sector, std::size_t size, std::uint32_t free_clusters,
                  std::uint32_t next_free) {
    // Only a sector read_fsinfo would take is one: never write into another.
    if (size < 512) return false;
    if (load32(sector) != 0x41615252 || load32(sector + 484) != 0x61417272 ||
        load32(sector + 508) != 0xAA550000)
        return false;
    store32(sector + 488, free_clusters);
    store32(sector + 492, next_free);
    return true;
}

}  // namespace zivo::fat
