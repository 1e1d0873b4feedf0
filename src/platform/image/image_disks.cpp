#include "platform/image/image_disks.h"

namespace zivo::image {

std::shared_ptr<fat::Disk> open_image_disk(const std::string &path, fat::Result *result) {
    *result = fat::Result::not_ready;
    bool writable = false;
    const int fd = fat::open_image_file(path.c_str(), &writable);
    if (fd < 0) return nullptr;
    return open_image_disk(fd, writable, path, result);
}

std::shared_ptr<fat::Disk> open_image_disk(int fd, bool writable, const std::string &, fat::Result *result) {
    *result = fat::Result::ok;
    return fat::raw_disk(fd, writable);
}

}  // namespace zivo::image
