// Inside the platform only: the DOS services of drives.h and files.h on a
// drive that is a FAT volume (an image file or a block device), read-only:
// the stored names, attributes, dates and sizes as they are. No host path
// inside the volume is ever made. The program folders use drives.h and
// files.h instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "platform/drives.h"
#include "platform/fat/volume.h"
#include "platform/files.h"

namespace zivo::image {

// The drive's volume, opened when first needed (and tried again while it
// cannot be opened); nullptr with error_not_ready or error_not_fat left.
std::shared_ptr<fat::Volume> volume_of(int drive);

// true, with the drive, when a DOS path lies on an image drive.
bool on_image(const char *dos_path, int *drive);

// What every service on the drive fails with now: error_not_ready,
// error_not_fat, or 0 when its volume can be read.
std::int16_t drive_error(int drive);

bool find_first(const char *pattern, std::uint8_t mask, FindRecord *record);
bool find_next(FindRecord *record);
bool searching();
void end_search();

bool get_attributes(const char *path, std::uint16_t *attributes);
bool file_length(const char *path, std::uint64_t *length);
bool full_path(const char *path, char *out, std::size_t size);
bool change_directory(const char *path);
bool select_drive(int drive);
bool disk_free(int drive, DiskFree *out);

// Binds the path to the entry a search found: same folder, same slot, same
// first cluster; false (error_file_not_found) otherwise.
bool bind_entry(const char *path, const FileIdentity &identity);
void clear_binding();

// "r" reads a file of the volume in DOS text mode; "w" and "x" are refused.
std::FILE *open_text(const char *path, const char *mode);

// Fails as every write on an image drive does: with the drive's own error,
// else error_image_read_only.
bool refuse_write(const char *path);

// The file a path names, for copying it out; false with error_not_ready,
// error_not_fat, error_data, or error_file_not_found (also for a folder).
struct File {
    std::shared_ptr<fat::Volume> volume;
    fat::FolderEntry entry;
};
bool find_file(const char *path, File *file);

// The host name a copy of the entry takes: its long name, else its 8.3 name
// (as UTF-8), never "", ".", ".." or a name holding '/'.
std::string host_name_for(const fat::FolderEntry &entry);

// The entry's stored local date and time as a host time.
std::time_t host_time(std::uint16_t date, std::uint16_t time);

}  // namespace zivo::image
