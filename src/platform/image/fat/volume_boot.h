// Inside the platform only: where the geometry of a volume on a disk comes
// from: its boot sector; else, on a DOS 1.x floppy, the media byte of its
// FAT; else, on FAT32, the backup of its boot sector.
#pragma once

#include <cstdint>

#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/disk.h"
#include "platform/image/fat/result.h"

namespace zivo::fat {

enum class BootSource {
    boot_sector,  // the parameter block of the volume's first sector
    old_floppy,   // a floppy image without one: its size and its FAT's media byte
    backup,       // a first sector that cannot be trusted: the FAT32 backup in sector 6
};

// Bit 0 of the boot sector's state byte: the volume is in use, not closed cleanly.
constexpr std::uint8_t state_dirty = 0x01;

struct VolumeBoot {
    Geometry geometry{};
    BootSource source = BootSource::boot_sector;
    // The offset in the first sector of its state byte, where the extended
    // boot signature (28h or 29h) says it is one, and that byte; 0 and 0 for
    // none (always so but from the boot sector itself).
    std::uint32_t state_offset = 0;
    std::uint8_t state = 0;
};

// Reads the geometry of the volume at a place of a disk, cut to the bytes
// the disk has there. A first sector without the 55h AAh signature counts
// only when its FAT starts with its media byte. When it cannot be trusted:
// at partition 0, an image of a DOS 1.x floppy's size whose FAT copies say
// it is one (read_old_floppy); else a FAT32 boot sector in sector 6 (of 512
// to 4,096 bytes, as it names itself) whose backup field says 6. not_ready
// when the place is shorter than a sector or its first one cannot be read;
// not_fat when no trusted volume is there.
Result read_volume_boot(Disk &disk, const VolumePlace &place, VolumeBoot *boot);

}  // namespace zivo::fat
