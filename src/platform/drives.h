// DOS drives: the drive map, the current drive, one current directory per
// drive, the full-path service, free disk space and the texts of a drive's
// own errors, for folder drives and image drives alike.
// Drives are numbered 1 = A to 26 = Z; 0 stands for the current drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_types.h"

namespace zivo {

// Maps drives from a map such as "C=/;D=/mnt/usb" (null or empty: "C=/") and
// makes current the drive whose root is the longest prefix of the host working
// directory, with the rest of it as that drive's current directory; the other
// drives start in their roots. A root that is missing (or no directory) maps
// a drive that is not ready: every service on it fails with error_not_ready.
// false, with a message for standard error in message, when the map is
// malformed, a root is not an absolute path, or the working directory lies on
// no drive.
bool start_drives(const char *map, char *message, std::size_t message_size);

// The current drive (1 = A).
std::int16_t dos_current_drive();

// true when the drive is mapped.
bool dos_drive_exists(std::int16_t drive);

// true when the drive is mapped and its root is there to be read (a folder
// that is missing is a drive that is not ready).
bool dos_drive_ready(std::int16_t drive);

// true when the drive is mapped and its files have host paths that a
// program may be given: a folder drive, not a FAT volume in an image.
bool dos_drive_has_host_paths(std::int16_t drive);

// Makes the drive current and the host working directory follow it; false,
// changing nothing, when the drive is not mapped or its directory is gone.
bool dos_select_drive(std::int16_t drive);

// The current directory of a drive as DOS gives it: 8.3 names in upper case
// with '\' between them, no drive and no leading '\' ("" for the root).
// false when the drive is not mapped or the text does not fit in size bytes.
bool dos_get_directory(std::int16_t drive, char *out, std::size_t size);

// Makes an existing directory the current directory of its drive (the
// current drive is not changed). false, changing nothing, when the path does
// not name a directory or its full path would not fit in dos_max_path.
bool dos_change_directory(const char *path);

// The canonical form of a path: drive letter, colon, '\', every directory as
// its 8.3 name in upper case, "." and ".." resolved, the last component as
// given. false when a directory on the way does not exist, the drive is not
// mapped, or the result does not fit in size bytes (nothing is cut).
bool dos_full_path(const char *path, char *out, std::size_t size);

// Free space of the file system that holds the drive's current directory;
// false when the drive is not mapped or the host cannot tell.
bool dos_disk_free(std::int16_t drive, DiskFree *out);

// The host path that a DOS path names (its last component as the host name
// it matches, else as given); false as dos_full_path.
bool dos_host_path(const char *path, char *out, std::size_t size);

// The notice that a drive gives once, when there is one (on an image drive:
// "Drive A: was not closed cleanly. Check it with fsck.fat before writing to
// it.", or "Drive A: has a damaged boot sector; it is read from its backup
// and not written."); false, text untouched, otherwise and every later time.
bool dos_drive_notice(std::int16_t drive, char *text, std::size_t size);

// The text of an error of a drive itself, for the drive of the path (the
// current drive when it names none): "Not ready reading drive D", "Drive D:
// is not a FAT volume", "Data error reading drive D", "Write protect error
// writing drive D", "Drive D: is in use by another program", "No room in
// the folder on drive D", each for a drive whose kind gives that error as
// its own. false, text untouched, for any other error.
bool dos_drive_error_text(const char *path, std::int16_t error, char *text, std::size_t size);

// Enter on a file: opens the file a full DOS path names on a folder drive,
// as the listing found it (its identity, DOS date and time; a link put in
// its place is not followed), when it holds FAT volumes (an image file):
// each volume on a letter of its own, the letters already showing them
// reused, else the first free letters after the highest one in use. The
// drive of its first volume, whose root then starts with a ".." back to the
// file's folder; 0 when the file holds no volume (nothing changes); -1 with
// a text for a box in message when it holds volumes that cannot be opened
// or no drive letter is free.
std::int16_t dos_open_container(const char *path, const FileIdentity &identity, std::uint16_t date,
                                std::uint16_t time, char *message, std::size_t size);

// For a drive opened so: the DOS folder of its file ("C:\WORK", "C:" for a
// root) and the file's 8.3 name. false for any other drive.
bool dos_container_of(std::int16_t drive, char *folder, std::size_t folder_size, char *name,
                      std::size_t name_size);

// Lets go of the drives opened with the file that the drive shows: letters
// taken for them are free again, mapped letters stay.
void dos_close_container(std::int16_t drive);

}  // namespace zivo
