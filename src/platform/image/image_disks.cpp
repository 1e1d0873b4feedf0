#include "platform/image/image_disks.h"

#include "platform/image/vhd/vhd_disk.h"

namespace zivo::image {

std::shared_ptr<fat::Disk> open_image_disk(const std::string &path, fat::Result *result) {
    *result = fat::Result::not_ready;
    bool writable = false;
    const int fd = fat::open_image_file(path.c_str(), &writable);
    if (fd < 0) return nullptr;
    return open_image_disk(fd, writable, path, result);
}

std::shared_ptr<fat::Disk> open_image_disk(int fd, bool writable, const std::string &path, fat::Result *result) {
    // A file with a VHD footer at its end (or a dynamic disk's copy at its
    // start) is a VHD, whole or refused; any other is its bytes as they stand.
    if (vhd::looks_like_vhd(fd)) return vhd::open_vhd_disk(fd, writable, path, result);
    *result = fat::Result::ok;
    return fat::raw_disk(fd, writable);
}

}  // namespace zivo::image
