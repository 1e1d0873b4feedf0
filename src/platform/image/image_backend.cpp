// The image backend of the drive table: a FAT volume in an image file or on
// a block device, whole or as partition N of a root written "image:N".
#include <sys/stat.h>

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

// A folder is a folder whatever its name ends in.
bool mount(int drive, const std::string &root) {
    images[drive] = ImageDrive{};
    struct stat st {};
    if (host::stat_path(root, st) && S_ISDIR(st.st_mode)) return false;
    std::string image;
    int partition = 0;
    if (!holds_volume(root) && !partition_of(root, image, partition)) return false;
    if (image.empty()) image = root;
    char *real = ::realpath(image.c_str(), nullptr);
    drive_table[drive].root = real != nullptr ? real : image;
    std::free(real);
    images[drive].mounted = true;
    images[drive].partition = partition;
    return true;
}

void unmount(int drive) { images[drive] = ImageDrive{}; }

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

// A volume whose state byte says it was not closed cleanly is told of once.
bool notice(int drive, std::string &text) {
    const std::shared_ptr<fat::Volume> volume = volume_of(drive);
    if (volume == nullptr || !volume->dirty_at_open() || images[drive].told_dirty) return false;
    images[drive].told_dirty = true;
    text = std::string("Drive ") + static_cast<char>('A' + drive - 1) +
           ": was not closed cleanly. Check it with fsck.fat before writing to it.";
    return true;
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
};

}  // namespace zivo
