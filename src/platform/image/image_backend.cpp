// The image backend of the drive table: a FAT volume in an image file or on
// a block device, whole or as partition N of a root written "image:N".
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dos_error.h"
#include "platform/host/host_paths.h"
#include "platform/image/image_drives.h"

namespace zivo::image {

namespace {

// A regular file or a block device holds a FAT volume.
bool holds_volume(const std::string &path) {
    struct stat st {};
    return host::stat_path(path, st) && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// The image of a root that ends in ":N", partition N of it; false when the
// root has no such ending or the image is not there.
bool partition_of(const std::string &root, std::string &image, int &partition) {
    const std::size_t colon = root.rfind(':');
    if (colon == std::string::npos || colon + 1 == root.size() || root.size() - colon > 3) return false;
    for (std::size_t i = colon + 1; i < root.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(root[i]))) return false;
    partition = std::atoi(root.c_str() + colon + 1);
    image = root.substr(0, colon);
    return partition >= 1 && holds_volume(image);
}

// The image open_container opened last, until its drives are mounted.
std::shared_ptr<OpenedImage> pending;

// A folder is a folder whatever its name ends in.
bool mount(int drive, const std::string &root) {
    images[drive] = ImageDrive{};
    struct stat st {};
    if (host::stat_path(root, st) && S_ISDIR(st.st_mode)) return false;
    std::string image;
    int partition = 0;
    if (!holds_volume(root) && !partition_of(root, image, partition)) return false;
    if (image.empty()) image = root;
    // The file a listing showed, as open_container checked it: taken as it is.
    if (pending != nullptr && pending->path == image) {
        drive_table[drive].root = image;
        images[drive].mounted = true;
        images[drive].partition = partition;
        images[drive].image = pending;
        return true;
    }
    char *real = ::realpath(image.c_str(), nullptr);
    drive_table[drive].root = real != nullptr ? real : image;
    std::free(real);
    images[drive].mounted = true;
    images[drive].partition = partition;
    return true;
}

void unmount(int drive) {
    // An image opened for drives that are let go again is closed with them.
    if (pending != nullptr && images[drive].image == pending) pending = nullptr;
    images[drive] = ImageDrive{};
}

// No host path inside an image ever reaches a program.
bool host_path(const DosPath &path, std::string &) {
    const std::int16_t error = drive_error(path.drive);
    return fail_with(error != 0 ? error : error_path_not_found);
}

// The stored bytes, dated as the entry is (DOS keeps local time).
bool open_source(const DosPath &path, CopySource &source) {
    File file;
    if (!find_file(path, &file)) return false;
    const fat::ShortEntry &entry = file.entry.entry;
    auto reader = std::make_shared<fat::FileReader>(file.volume, entry.first_cluster, entry.size);
    source.drive = path.drive;
    source.identity = FileIdentity{};
    source.identity.image.folder = file.folder;
    source.identity.image.slot = file.entry.slot;
    source.identity.image.first_cluster = entry.first_cluster;
    source.name = host_name_for(file.entry);
    source.size = entry.size;
    source.accessed = source.modified = host_time(entry.date, entry.time);
    source.accessed_ns = source.modified_ns = 0;
    source.mode = 0;
    // The reader's -1 is a chain that breaks before the file's size.
    source.read = [reader](std::uint8_t *buffer, std::size_t size) {
        const long got = reader->read(buffer, size);
        if (got < 0) fail_with(error_data);
        return got;
    };
    source.holds = reader;
    return true;
}

// A file of an image is a slot of a folder of one volume, as the drive opened it.
bool same_file(int drive_a, const FileIdentity &a, int drive_b, const FileIdentity &b) {
    return images[drive_a].volume == images[drive_b].volume && a.image.folder == b.image.folder &&
           a.image.slot == b.image.slot;
}

// One F10's deletions in one batch on the volume.
bool hold(int drive, bool held) {
    const std::shared_ptr<fat::Volume> volume = volume_of(drive);
    if (volume == nullptr) return false;
    return fail_with_result(held ? volume->hold() : volume->release());
}

// A volume whose state byte says it was not closed cleanly, or that is read
// from its backup boot sector, is told of once.
bool notice(int drive, std::string &text) {
    const std::shared_ptr<fat::Volume> volume = volume_of(drive);
    if (volume == nullptr || images[drive].told) return false;
    const std::string letter = std::string("Drive ") + static_cast<char>('A' + drive - 1) + ":";
    if (volume->from_backup())
        text = letter + " has a damaged boot sector; it is read from its backup and not written.";
    else if (volume->dirty_at_open())
        text = letter + " was not closed cleanly. Check it with fsck.fat before writing to it.";
    else
        return false;
    images[drive].told = true;
    return true;
}

// The root mount takes for volume i of an image: the file, or the file and
// the partition when it has partitions.
std::string root_of(const OpenedImage &image, const std::string &path, int i) {
    const int partition = image.places[i].partition;
    return partition == 0 ? path : path + ":" + std::to_string(partition);
}

// Read when the drives are mapped, and let go again: the drive itself
// opens its image when first used.
int other_volumes(int drive, std::string roots[], int max) {
    fat::Result result = fat::Result::ok;
    const std::shared_ptr<OpenedImage> opened = open_mapped_image(drive_table[drive].root, &result);
    if (opened == nullptr) return 0;
    const OpenedImage &image = *opened;
    const int shown = volume_index(image, images[drive].partition);
    int count = 0;
    for (int i = 0; i < image.count && count < max; ++i)
        if (i != shown) roots[count++] = root_of(image, drive_table[drive].root, i);
    return count;
}

// The drive that shows volume i of an image already, or 0.
int drive_showing(const OpenedImage &image, int i) {
    for (int d = 1; d <= last_drive; ++d) {
        const ImageDrive &shown = images[d];
        if (!shown.mounted) continue;
        bool same = shown.image != nullptr && shown.image->device == image.device &&
                    shown.image->inode == image.inode;
        struct stat st {};
        if (shown.image == nullptr)
            same = host::stat_path(drive_table[d].root, st) && st.st_dev == image.device && st.st_ino == image.inode;
        if (same && volume_index(image, shown.partition) == i) return d;
    }
    return 0;
}

int open_container(const std::string &host_path, const FileIdentity &identity, std::string roots[],
                   int shown_by[], int max, std::string &refusal) {
    pending = nullptr;
    fat::Result result = fat::Result::ok;
    std::shared_ptr<OpenedImage> image =
        open_listed_image(host_path, identity.host.device, identity.host.inode, &result);
    if (image == nullptr) {
        // A file that is no image, or is gone: Enter does what it does on any file.
        const char *why = nullptr;
        switch (result) {
            case fat::Result::parent_missing:
                why = ": its parent disk is missing.";
                break;
            case fat::Result::parent_mismatch:
                why = ": its parent disk is not the one it was made on.";
                break;
            case fat::Result::parent_link:
                why = ": its parent disk is reached through a link, which is not followed.";
                break;
            default:
                return 0;
        }
        refusal = std::string(identity.host_name) + why;
        return -1;
    }
    const int count = std::min(image->count, max);
    for (int i = 0; i < count; ++i) {
        roots[i] = root_of(*image, image->path, i);
        shown_by[i] = drive_showing(*image, i);
    }
    if (count > 0) pending = image;
    return count;
}

constexpr std::int16_t own_errors[] = {error_not_ready,     error_not_fat,           error_data,
                                       error_write_protect, error_sharing_violation, error_folder_full,
                                       error_changed_elsewhere, error_differencing, error_parent_missing,
                                       error_parent_mismatch,   error_parent_link,  0};

}  // namespace

}  // namespace zivo::image

namespace zivo {

const DriveBackend image_backend = {
    image::mount,
    image::unmount,
    image::drive_error,
    image::own_errors,
    false,
    image::select_drive,
    image::change_directory,
    image::full_path,
    image::host_path,
    image::disk_free,
    image::find_first,
    image::find_next,
    image::end_search,
    nullptr,  // every stored entry has its 8.3 name
    image::get_attributes,
    image::file_length,
    image::bind_entry,
    image::clear_binding,
    image::set_attributes,
    image::delete_file,
    image::open_text,
    image::text_identity,
    image::open_source,
    image::copy_in,
    image::hold,
    image::notice,
    image::same_file,
    image::other_volumes,
    image::open_container,
};

}  // namespace zivo
