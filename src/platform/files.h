// DOS file services over host files: directory search, attributes, deletion,
// file length and text files. Paths are DOS paths as drives.h resolves them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/short_names.h"

namespace zivo {

// DOS attribute bits.
constexpr std::uint8_t attr_read_only = 1;
constexpr std::uint8_t attr_hidden = 2;
constexpr std::uint8_t attr_system = 4;
constexpr std::uint8_t attr_volume = 8;
constexpr std::uint8_t attr_directory = 16;
constexpr std::uint8_t attr_archive = 32;

// Which host file an entry was when it was found, so that a deletion can
// tell that the file is still the same one.
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::int64_t modified_ns;
};

// One entry found by a directory search.
struct FindRecord {
    std::uint8_t attribute;      // DOS attribute bits
    std::uint16_t time;          // hour << 11 | minute << 5 | second / 2
    std::uint16_t date;          // (year - 1980) << 9 | month << 5 | day
    std::uint64_t size;          // bytes; 0 for a directory
    char name[short_name_size];  // 8.3 name, NUL-terminated
    FileIdentity identity;       // of the directory entry itself (a link, not its target)
};

// Starts a search for the entries that match the pattern's last component
// (wildcards as DOS has them; a name without wildcards also matches the host
// name it resolves to). Entries with the hidden, system or directory bit are
// found only when the mask has that bit; volume labels never. "." and ".."
// come first in a subdirectory and never in a drive's root. Fills the record
// with the first entry; false when nothing matches or the directory is
// missing. One search at a time, as with DOS's transfer area.
bool dos_find_first(const char *pattern, std::uint8_t mask, FindRecord *record);

// The next entry of the search; false when there is none.
bool dos_find_next(FindRecord *record);

// The attributes of an existing file or directory; false when it is missing.
bool dos_get_attributes(const char *path, std::uint16_t *attributes);

// Sets the attributes of a file. Read-only removes every write permission,
// its absence gives the owner write permission back; archive is ignored.
// false, changing nothing, when the file is missing, is a directory, or the
// hidden or system bit would have to change.
bool dos_set_attributes(const char *path, std::uint16_t attributes);

// Deletes a file (a symbolic link itself, never its target). false, deleting
// nothing, for a read-only file, a directory, a pattern or a missing file.
bool dos_delete_file(const char *path);

// Deletes a file as dos_delete_file does, but only while it is still the one
// that was found: same device and inode, size and modification time. false,
// deleting nothing, when it was replaced or rewritten meanwhile.
bool dos_delete_file_if_unchanged(const char *path, const FileIdentity &identity);

// The length in bytes of a regular file; false when it is missing or is not
// a regular file.
bool dos_file_length(const char *path, std::uint64_t *length);

// Opens a text file as DOS text mode does: "r" reads an existing regular file
// with carriage return and line feed read as a line end and Ctrl-Z as its end;
// "w" creates or replaces the file and writes each '\n' as a carriage return
// and a line feed. nullptr when the name holds wildcards, the file is a
// directory, a read-only file would be replaced, or the host refuses.
std::FILE *dos_open_text(const char *path, const char *mode);

}  // namespace zivo
