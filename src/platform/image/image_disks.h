// Inside the image wing: the disk an image file holds, whatever its format,
// opened once for every drive that shows one of its volumes.
#pragma once

#include <memory>
#include <string>

#include "platform/image/fat/disk.h"

namespace zivo::image {

// Opens the image file or block device at path as fat::open_image_file
// does and gives its disk: the file's bytes as they stand, or the disk a
// container format inside it keeps. nullptr with *result not_ready when it
// cannot be opened, or the container's reason when it cannot be used.
std::shared_ptr<fat::Disk> open_image_disk(const std::string &path, fat::Result *result);

// The same on a file already open (fd, which the disk then owns, or closes
// on failure), opened for writing or not; path names it for what lies beside it.
std::shared_ptr<fat::Disk> open_image_disk(int fd, bool writable, const std::string &path, fat::Result *result);

}  // namespace zivo::image
