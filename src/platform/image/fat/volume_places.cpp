#include "platform/image/fat/volume.h"

namespace zivo::fat {

int find_volumes(Disk &disk, VolumePlace places[max_volumes]) {
    std::uint8_t sector[512];
    if (disk.bytes() < sizeof sector || disk.read(0, sector, sizeof sector) != Result::ok) return 0;
    Geometry geometry{};
    if (read_boot_sector(sector, sizeof sector, 0, &geometry)) {
        places[0] = VolumePlace{0, 0, disk.bytes()};
        return 1;
    }
    return read_partitions(sector, disk.bytes(), places);
}

}  // namespace zivo::fat
