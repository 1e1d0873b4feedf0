#include "platform/image/fat/volume.h"

namespace zivo::fat {

int find_volumes(Disk &disk, VolumePlace places[max_volumes]) {
    std::uint8_t sector[512];
    if (disk.bytes() < sizeof sector || disk.read(0, sector, sizeof sector) != Result::ok) return 0;
    const VolumePlace whole{0, 0, disk.bytes()};
    VolumeBoot boot;
    const Result result = read_volume_boot(disk, whole, &boot);
    if (result == Result::ok && boot.source == BootSource::boot_sector) {
        places[0] = whole;
        return 1;
    }
    // A partition table before a DOS 1.x floppy or a FAT32 backup boot
    // sector, which only a disk without one can be.
    const int count = read_partitions(sector, disk.bytes(), places);
    if (count > 0 || result != Result::ok) return count;
    places[0] = whole;
    return 1;
}

}  // namespace zivo::fat
