// DOS file services: directory search, attributes, deletion, file length and
// text files, on whichever kind of drive a DOS path lies (the drive table
// hands each call to that drive's backend). What is said of host files here
// is true of a folder drive; an image drive keeps its stored entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/dos_types.h"
#include "platform/short_names.h"

namespace zivo {

// The error code of the last service of this header that failed.
std::int16_t dos_extended_error();

// Starts a search for the entries that match the pattern's last component
// (wildcards as DOS has them; a name without wildcards also matches the host
// name it resolves to). Entries with the hidden, system or directory bit are
// found only when the mask has that bit; volume labels never. "." and ".."
// come first in a subdirectory and never in a drive's root. In a directory
// that may be read but not searched, an entry that cannot be looked at shows
// as empty, dated 1-1-80 00:00, with the directory bit where the directory
// says it is one and hidden by its leading dot. Fills the record with the
// first entry; false when nothing matches (error_no_more_files), the
// directory may not be read (error_access_denied) or is missing
// (error_path_not_found), or its drive is not ready (error_not_ready). One
// search at a time, as with DOS's transfer area.
bool dos_find_first(const char *pattern, std::uint8_t mask, FindRecord *record);

// The next entry of the search; false when there is none.
bool dos_find_next(FindRecord *record);

// Whether the last search, once started, passed over names that it could
// not give: on a folder drive the host names left without an 8.3 alias,
// because every ~N tail up to ~9999999 of their basis is taken. Such files
// are never found. false when no search has started.
bool dos_search_left_out();

// The attributes of an existing file or directory; false when it is missing.
bool dos_get_attributes(const char *path, std::uint16_t *attributes);

// Sets the attributes of a file. Read-only removes every write permission,
// its absence gives the owner write permission back; archive is ignored.
// false, changing nothing, when the file is missing, is a directory, or the
// hidden or system bit would have to change; and when the host refuses: not
// the owner (error_access_denied), a read-only file system
// (error_write_protect).
bool dos_set_attributes(const char *path, std::uint16_t attributes);

// Deletes a file (a symbolic link itself, never its target). false, deleting
// nothing, for a read-only file, a directory, a pattern or a missing file.
bool dos_delete_file(const char *path);

// Deletes a file as dos_delete_file does, but only while it is still the one
// that was found: same device and inode, size and modification time. false,
// deleting nothing, when it was replaced or rewritten meanwhile.
bool dos_delete_file_if_unchanged(const char *path, const FileIdentity &identity);

// The same, checking only that it is the same file (device, inode and, where
// the file system keeps one, birth time): it may have been written since.
bool dos_delete_file_if_same(const char *path, const FileIdentity &identity);

// Binds a DOS path to the host file that a search found as identity: every
// service, and the built-in command interpreter, then resolves the path
// (also as a directory on the way to other paths) to that file by its kept
// host name, whatever its 8.3 name is now. The binding lasts until the next
// one, or until a search of the whole directory that holds it names its
// entries afresh. false, binding nothing (error_file_not_found), when the
// kept host name in the path's directory names another file now (another
// device, inode or birth time) or nothing.
bool dos_bind_entry(const char *path, const FileIdentity &identity);

// Holds a drive for a batch of deletions and lets it go again: on an image
// drive one lock, the entries first and the FAT once after them all, as few
// flushes as can be; on a folder drive nothing. false, with the error code,
// when the drive cannot be held or the batch could not be finished.
bool dos_hold_drive(std::int16_t drive);
bool dos_release_drive(std::int16_t drive);

// The length in bytes of a regular file; false when it is missing or is not
// a regular file.
bool dos_file_length(const char *path, std::uint64_t *length);

// Opens a text file as DOS text mode does: "r" reads an existing regular file
// with carriage return and line feed read as a line end and Ctrl-Z as its end.
// "w" and "x" write each '\n' as a carriage return and a line feed into a new
// file that takes the name only when it is whole: fclose flushes it to the
// disk and then gives it the name, "w" over a regular file or a link that has
// it (never following the link), "x" only while the name is free; when a
// write or the close fails, fclose gives EOF and the name is left as it was,
// with no partial file anywhere. nullptr (with the error code) when the name
// holds wildcards, the directory is missing (error_path_not_found), the name
// is a directory or a read-only file (error_access_denied), a device, FIFO or
// socket (error_not_a_file), "x" finds it taken (error_file_exists), or no
// new file can be made in the directory (error_cannot_make, also when the
// directory may not be written or is on a read-only disk). A link is judged
// by what it leads to, as a search shows it. A failed fclose leaves the error
// code too: error_disk_full when a write found no room, error_file_exists
// when a name that was free has been taken meanwhile. Where the locale's
// character set is UTF-8, "w" and "x" write the code page 437 text as UTF-8
// (one character for each byte, so columns stay), else the bytes as they are.
std::FILE *dos_open_text(const char *path, const char *mode);

// Opens the settings file of that name in the folder zivo was started in, for
// reading as "r" does: the name as it stands, else in capitals, each looked
// up by itself so that a big folder is not read for it. nullptr when neither
// is there as a non-empty regular file.
std::FILE *dos_open_start_file(const char *name);

// Opens the settings file of that name in the user's config folder
// ($XDG_CONFIG_HOME/zivo/, default ~/.config/zivo/) for reading as "r" does;
// nullptr when it is missing, empty or not a regular file.
std::FILE *dos_open_config(const char *name);

// The host file that a stream of dos_open_text writes, asked before fclose
// (its size and time as they are then): after a successful fclose, the file
// under its name. false for any other stream, and once the stream is closed.
bool dos_text_identity(std::FILE *file, FileIdentity *identity);

}  // namespace zivo
