// Inside the image wing: the DOS services of drives.h and files.h on a
// drive that is a FAT volume (an image file or a block device), which
// image_backend.cpp gathers into the image backend of the drive table: the
// stored names, attributes, dates and sizes as they are, and writes in the
// order that keeps the volume sound. No host path inside the volume is ever
// made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/image/fat/volume.h"
#include "platform/image/opened_images.h"

namespace zivo::image {

// What the wing keeps of each image drive beside the drive table.
struct ImageDrive {
    bool mounted = false;
    int partition = 0;  // of a partitioned image; 0 for the first FAT partition or a bare volume
    std::shared_ptr<OpenedImage> image;       // its file, once opened
    std::shared_ptr<fat::Volume> volume;      // once opened
    std::vector<std::uint32_t> cwd_clusters;  // the first clusters of the drive's cwd folders
    bool told = false;                        // its notice (not closed cleanly, read from a backup) was given
};

extern ImageDrive images[last_drive + 1];

// The drive's volume, opened when first needed (and tried again while it
// cannot be opened); nullptr with error_not_ready or error_not_fat left.
std::shared_ptr<fat::Volume> volume_of(int drive);

// The DOS error of a result of the FAT codec, left as the last error; true,
// leaving the last error as it was, for ok.
bool fail_with_result(fat::Result result);

// What every service on the drive fails with now: error_not_ready,
// error_not_fat, or 0 when its volume can be read.
std::int16_t drive_error(int drive);

bool find_first(const DosPath &pattern, std::uint8_t mask, FindRecord *record);
bool find_next(FindRecord *record);
void end_search();

bool get_attributes(const DosPath &path, std::uint16_t *attributes);
bool file_length(const DosPath &path, std::uint64_t *length);
bool full_path(const DosPath &path, std::string &text);
bool change_directory(const DosPath &path);
bool select_drive(int drive);
bool disk_free(int drive, DiskFree *out);

// Binds the path to the entry a search found: same folder, same slot, same
// first cluster; false (error_file_not_found) otherwise.
bool bind_entry(const DosPath &path, const FileIdentity &identity);
void clear_binding();

// 'r' reads a file of the volume in DOS text mode; 'w' writes a file
// there, in place of one of that name, 'x' only where the name is free
// (error_file_exists otherwise). Code page 437 text, CR LF line ends.
std::FILE *open_text(const DosPath &path, char mode);
std::FILE *create_text(const DosPath &path, bool replace);

// The identity that a file written by a text stream of open_text takes;
// false for any other stream.
bool text_identity(std::FILE *stream, FileIdentity *identity);

// The read-only, hidden, system and archive bits of an entry set.
bool set_attributes(const DosPath &path, std::uint16_t attributes);

// Deletes a file of the volume: with an identity, only the entry listed
// (same folder, slot and first cluster; checked unchanged also its size,
// date and time), else error_file_not_found. A folder or a read-only file:
// error_access_denied.
bool delete_file(const DosPath &path, const FileIdentity *identity, DeleteCheck check);

// The file a path names, for copying it out; false with error_not_ready,
// error_not_fat, error_data, or error_file_not_found (also for a folder).
struct File {
    std::shared_ptr<fat::Volume> volume;
    std::uint32_t folder = 0;  // as FolderReader::folder names it
    fat::FolderEntry entry;
};
bool find_file(const DosPath &path, File *file);

// Copies into the volume: into the folder target names (the source's name
// the new file's name there), or to the file name it ends in, in place of a
// file of that name. false with the error of the write, error_access_denied
// for a folder or read-only file in the way, error_same_file for the source
// itself; trouble tells a failed read of the source and a replacement the
// user declined from a failed write.
bool copy_in(const DosPath &target, const CopySource &source, CopyTrouble *trouble);

// The host name a copy of the entry takes: its long name, else its 8.3 name
// (as UTF-8), never "", ".", ".." or a name holding '/'.
std::string host_name_for(const fat::FolderEntry &entry);

// The entry's stored local date and time as a host time.
std::time_t host_time(std::uint16_t date, std::uint16_t time);

}  // namespace zivo::image
