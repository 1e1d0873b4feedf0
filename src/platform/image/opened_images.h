// Inside the image wing: every image file open now, held once however many
// drives show its volumes: one disk (one descriptor, so one set of locks),
// where its volumes lie, and each volume once opened (one cache of its FAT).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/image/fat/volume.h"

namespace zivo::image {

struct OpenedImage {
    std::string path;  // as it was opened
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::shared_ptr<fat::Disk> disk;
    int count = 0;  // volumes, in the order they take letters
    fat::VolumePlace places[fat::max_volumes];
    std::shared_ptr<fat::Volume> volumes[fat::max_volumes];
};

// The image file or block device at path, a root the user mapped (links
// followed), or the one already open that is the same file. nullptr with
// *result not_ready when it cannot be opened, or the disk's own reason.
std::shared_ptr<OpenedImage> open_mapped_image(const std::string &path, fat::Result *result);

// A file a listing showed, at a host path: opened without following a last
// link, and taken only when it is a regular file of that device and inode
// (else *result not_ready); the one already open when it is. An image
// with no FAT volume comes back with count 0.
std::shared_ptr<OpenedImage> open_listed_image(const std::string &path, std::uint64_t device,
                                               std::uint64_t inode, fat::Result *result);

// The index among the image's volumes that partition picks: 0 for partition 0
// (the first volume), else that partition's; -1 when there is none.
int volume_index(const OpenedImage &image, int partition);

// The volume at an index, opened once; nullptr with *result.
std::shared_ptr<fat::Volume> volume_at(OpenedImage &image, int index, fat::Result *result);

}  // namespace zivo::image
