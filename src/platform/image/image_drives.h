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
#include <functional>
#include <memory>
#include <string>

#include "platform/drives.h"
#include "platform/image/fat/volume.h"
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

// "r" reads a file of the volume in DOS text mode; "w" writes a file
// there, in place of one of that name, "x" only where the name is free
// (error_file_exists otherwise). Code page 437 text, CR LF line ends.
std::FILE *open_text(const char *path, const char *mode);
std::FILE *create_text(const char *path, bool replace);

// The identity that a file written by a text stream of open_text takes;
// false for any other stream.
bool text_identity(std::FILE *stream, FileIdentity *identity);

// The read-only, hidden, system and archive bits of an entry set.
bool set_attributes(const char *path, std::uint16_t attributes);

// Deletes a file of the volume: with an identity, only the entry listed
// (same folder, slot and first cluster; with unchanged also its size, date
// and time), else error_file_not_found. A folder or a read-only file:
// error_access_denied.
bool delete_file(const char *path, const FileIdentity *identity, bool unchanged);

// The file a path names, for copying it out; false with error_not_ready,
// error_not_fat, error_data, or error_file_not_found (also for a folder).
struct File {
    std::shared_ptr<fat::Volume> volume;
    std::uint32_t folder = 0;  // as FolderReader::folder names it
    fat::FolderEntry entry;
};
bool find_file(const char *path, File *file);

// What a copy into the volume reads: its bytes, their number, their time,
// and the file of an image it is, when it is one.
struct CopyIn {
    const File *file = nullptr;
    std::uint64_t size = 0;
    std::time_t modified = 0;
    std::function<long(std::uint8_t *, std::size_t)> read;
    // Asked, with the DOS path of the file in the way, before it is replaced.
    std::function<bool(const std::string &)> confirm;
};

enum class CopyTrouble { none, reading, declined, writing };

// Copies into the volume: into the folder target names (source_name the
// new file's name there), or to the file name it ends in, in place of a file
// of that name. false with the error of the write, error_access_denied for a
// folder or read-only file in the way, error_file_exists for the source
// itself. trouble tells a failed read of the source and a replacement the
// user declined from a failed write.
bool copy_in(const char *target, const std::string &source_name, const CopyIn &source, CopyTrouble *trouble);

// The host name a copy of the entry takes: its long name, else its 8.3 name
// (as UTF-8), never "", ".", ".." or a name holding '/'.
std::string host_name_for(const fat::FolderEntry &entry);

// The entry's stored local date and time as a host time.
std::time_t host_time(std::uint16_t date, std::uint16_t time);

}  // namespace zivo::image
