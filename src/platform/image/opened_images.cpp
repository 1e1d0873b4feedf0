/*
 * Keeps one OpenedImage per file, matched by device and inode, so different paths to one file
 * share its disk and volumes. Both open functions look in the list first, and otherwise open a
 * disk and pass it to keep(), which looks again, finds the volumes and lists the image. The list
 * holds weak pointers, so an image lives only as long as its users hold it. volume_index() turns a
 * partition number into the index that volume_at() opens on first use.
 */
#include "platform/image/opened_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/host/host_paths.h"
#include "platform/image/image_disks.h"

namespace zivo::image {

namespace {

// Alive while a drive (or a caller) holds it; a closed one is forgotten.
std::vector<std::weak_ptr<OpenedImage>> opened;

// Drops expired entries on the way to a match; those behind the match stay until a later walk.
std::shared_ptr<OpenedImage> already_open(std::uint64_t device, std::uint64_t inode) {
    for (auto it = opened.begin(); it != opened.end();) {
        std::shared_ptr<OpenedImage> image = it->lock();
        if (image == nullptr) {
            it = opened.erase(it);
            continue;
        }
        if (image->device == device && image->inode == inode) return image;
        ++it;
    }
    return nullptr;
}

// The image of an open disk, or the one already open of the same file.
std::shared_ptr<OpenedImage> keep(const std::string &path, std::shared_ptr<fat::Disk> disk) {
    struct stat st {};
    // The identity comes from the open descriptor, since the path may name another file by now.
    if (::fstat(disk->lock_fd(), &st) != 0) return nullptr;
    // On a match the disk just opened is let go and the listed one is used.
    if (std::shared_ptr<OpenedImage> image = already_open(st.st_dev, st.st_ino)) return image;
    auto image = std::make_shared<OpenedImage>();
    image->path = path;
    image->device = st.st_dev;
    image->inode = st.st_ino;
    image->disk = std::move(disk);
    image->count = fat::find_volumes(*image->disk, image->places);
    opened.push_back(image);
    return image;
}

}  // namespace

std::shared_ptr<OpenedImage> open_mapped_image(const std::string &path, fat::Result *result) {
    struct stat st {};
    // The same file as one open already: its disk, never a second descriptor.
    if (host::stat_path(path, st))
        if (std::shared_ptr<OpenedImage> image = already_open(st.st_dev, st.st_ino)) {
            *result = fat::Result::ok;
            return image;
        }
    std::shared_ptr<fat::Disk> disk = open_image_disk(path, result);
    if (disk == nullptr) return nullptr;
    std::shared_ptr<OpenedImage> image = keep(path, std::move(disk));
    // Replaces whatever the successful open left in *result.
    if (image == nullptr) *result = fat::Result::not_ready;
    return image;
}

std::shared_ptr<OpenedImage> open_listed_image(const std::string &path, std::uint64_t device,
                                               std::uint64_t inode, fat::Result *result) {
    *result = fat::Result::not_ready;
    if (std::shared_ptr<OpenedImage> image = already_open(device, inode)) {
        // Still that file under that name: no link planted in its place.
        struct stat st {};
        if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_dev != device || st.st_ino != inode)
            return nullptr;
        *result = fat::Result::ok;
        return image;
    }
    // The file type is checked only after opening, so O_NONBLOCK keeps a FIFO put at this path
    // from stalling the open.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_RDWR);
    const bool writable = fd >= 0;
    if (fd < 0) fd = ::open(path.c_str(), flags | O_RDONLY);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checked on the descriptor, so a file swapped in since the listing is turned away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device || st.st_ino != inode) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<fat::Disk> disk = open_image_disk(fd, writable, path, result);
    if (disk == nullptr) return nullptr;
    std::shared_ptr<OpenedImage> image = keep(path, std::move(disk));
    if (image == nullptr) *result = fat::Result::not_ready;
    return image;
}

int volume_index(const OpenedImage &image, int partition) {
    // Without volumes even partition 0 gives -1. With places of partitions 1 and 5, asking for 5
    // gives index 1.
    if (image.count == 0) return -1;
    if (partition == 0) return 0;
    for (int i = 0; i < image.count; ++i)
        if (image.places[i].partition == partition) return i;
    return -1;
}

std::shared_ptr<fat::Volume> volume_at(OpenedImage &image, int index, fat::Result *result) {
    *result = fat::Result::ok;
    // The -1 of volume_index() ends here too: a 300-byte disk gives not_ready, a readable one
    // not_fat.
    if (index < 0 || index >= image.count) {
        // A disk whose first sector cannot be read is a drive without its disk.
        std::uint8_t sector[512];
        *result = image.disk->bytes() < sizeof sector || image.disk->read(0, sector, sizeof sector) != fat::Result::ok
                      ? fat::Result::not_ready
                      : fat::Result::not_fat;
        return nullptr;
    }
    // A null from a failed open is not remembered as a failure, so the next call tries again.
    if (image.volumes[index] == nullptr)
        image.volumes[index] = fat::Volume::open(image.disk, image.places[index], result);
    return image.volumes[index];
}

}  // namespace zivo::image
