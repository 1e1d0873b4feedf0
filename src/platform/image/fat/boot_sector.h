// Inside the platform only: the first sectors of a FAT volume and of a
// partitioned disk, read from byte buffers. Pure functions, no host calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/fat/fat_table.h"

namespace zivo::fat {

// Where everything of a volume lies, from its boot sector. Sector numbers
// count from the volume's first sector; sizes are in bytes or sectors as named.
struct Geometry {
    FatType type = FatType::fat12;
    std::uint32_t bytes_per_sector = 0;     // 512, 1024, 2048 or 4096
    std::uint32_t sectors_per_cluster = 0;  // a power of two, 1 to 128
    std::uint32_t cluster_bytes = 0;
    std::uint32_t reserved_sectors = 0;
    std::uint32_t fat_count = 0;      // 1 or more
    std::uint32_t fat_sectors = 0;    // of one FAT
    std::uint32_t root_entries = 0;   // FAT12 and FAT16: the fixed root folder's slots
    std::uint32_t root_sectors = 0;   // their sectors
    std::uint32_t root_cluster = 0;   // FAT32: the root folder's first cluster
    std::uint32_t fsinfo_sector = 0;  // FAT32: 0 when there is none
    std::uint64_t total_sectors = 0;
    std::uint32_t first_fat_sector = 0;   // = reserved_sectors
    std::uint32_t first_root_sector = 0;  // FAT12 and FAT16
    std::uint32_t first_data_sector = 0;  // cluster 2 starts here
    std::uint32_t cluster_count = 0;      // data clusters: 2 to cluster_count + 1 exist
    std::uint8_t media = 0;
};

// Bytes a FAT of the type needs for the entries of clusters 0 to clusters + 1.
std::uint64_t fat_bytes_needed(FatType type, std::uint64_t clusters);

// Reads the BIOS parameter block of a boot sector (at least 512 bytes) and
// works out the geometry, the FAT type by its cluster count as DOS does
// (below 4,085 FAT12, below 65,525 FAT16, else FAT32). false when the sector
// cannot be trusted: a sector size or cluster size that is not a power of
// two in range, no reserved sector, no FAT, a media byte other than F0h or
// F8h to FFh, FAT or root area beyond the volume's sectors, no data cluster,
// a FAT too small for the clusters, a fixed root folder on FAT32 or none on
// FAT12 and FAT16, a FAT32 root cluster out of range; a sector without the
// 55h AAh signature also when it has no jump (EBh or E9h) at its start or
// more than two FATs (and its caller checks the FAT's first bytes with
// fat_starts_with_media). volume_sectors, when not 0, is the size the image
// really has, and a boot sector that claims more sectors is cut to it (the
// type still follows the clusters it claims, cluster_count those that are
// there).
bool read_boot_sector(const std::uint8_t *sector, std::size_t size, std::uint64_t volume_sectors,
                      Geometry *geometry);

// Whether a sector ends in the 55h AAh signature at bytes 510 and 511.
bool boot_sector_signed(const std::uint8_t *sector);

// Whether the first bytes of a FAT (size of them) are the media byte, a
// valid one, and FFh: the first entry as every FAT type stores it.
bool fat_starts_with_media(const std::uint8_t *fat, std::size_t size, std::uint8_t media);

// An MBR partition table (the first 512 bytes of a disk): the first
// sector and sector count of partition number (1 to 4), or with number 0 of
// the first FAT partition (types 01h, 04h, 06h, 0Bh, 0Ch, 0Eh). false when the
// sector has no signature, no such partition, or the partition is no FAT one.
// An entry whose status byte is neither 00h nor 80h, or that starts at
// sector 0 or has no sectors, is no partition.
bool read_partition(const std::uint8_t *mbr, int number, std::uint64_t *first_sector, std::uint64_t *sectors);

// Where a volume lies on a disk, in bytes: a volume that fills the disk
// (partition 0) or partition 1 to 4 of its MBR.
struct VolumePlace {
    int partition = 0;
    std::uint64_t start = 0;
    std::uint64_t bytes = 0;
};
constexpr int max_volumes = 4;

// The FAT partitions of an MBR in partition order, at most max_volumes:
// how many (0 when the sector has no partition table with one). An entry
// counts as read_partition counts it; disk_bytes cuts each to the disk.
int read_partitions(const std::uint8_t *mbr, std::uint64_t disk_bytes, VolumePlace places[max_volumes]);

// The FSInfo sector of FAT32: the free cluster count when its three
// signatures are valid and the count is no larger than cluster_count;
// false otherwise.
bool read_fsinfo(const std::uint8_t *sector, std::size_t size, std::uint32_t cluster_count,
                 std::uint32_t *free_clusters);

// Sets the free cluster count (bytes 488-491) and the hint of the next free
// cluster (492-495) of an FSInfo sector whose signatures read_fsinfo would
// accept; false, changing nothing, for any other sector.
bool write_fsinfo(std::uint8_t *sector, std::size_t size, std::uint32_t free_clusters,
                  std::uint32_t next_free);

}  // namespace zivo::fat
