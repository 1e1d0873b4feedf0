// The ground floor of the platform: the DOS types, attribute bits and
// error codes that every service, and every kind of drive, speaks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivo {

// DOS attribute bits.
constexpr std::uint8_t attr_read_only = 1;
constexpr std::uint8_t attr_hidden = 2;
constexpr std::uint8_t attr_system = 4;
constexpr std::uint8_t attr_volume = 8;
constexpr std::uint8_t attr_directory = 16;
constexpr std::uint8_t attr_archive = 32;

// DOS extended error codes (INT 21h 59h) that a failed service leaves.
constexpr std::int16_t error_file_not_found = 2;
constexpr std::int16_t error_path_not_found = 3;
constexpr std::int16_t error_access_denied = 5;
constexpr std::int16_t error_no_more_files = 18;
constexpr std::int16_t error_write_protect = 19;
constexpr std::int16_t error_not_ready = 21;          // the drive's folder or image is missing
constexpr std::int16_t error_data = 23;               // a FAT chain breaks where it is read
constexpr std::int16_t error_not_fat = 26;            // an image whose boot sector cannot be trusted
constexpr std::int16_t error_sharing_violation = 32;  // another program holds a lock on the image
constexpr std::int16_t error_disk_full = 39;
constexpr std::int16_t error_file_exists = 80;
constexpr std::int16_t error_cannot_make = 82;  // no temporary file can be made beside the name
// Codes of zivo's own, above every code DOS gives, so that none is taken
// for a DOS error: a name that is a device, FIFO or socket; writes to a FAT
// image that it cannot take, a folder with no room for another entry (a full
// root folder, or 65,536 slots) and a file of 4 GiB or more; a copy that
// would be made onto its own source.
constexpr std::int16_t error_not_a_file = 0x100;
constexpr std::int16_t error_folder_full = 0x101;
constexpr std::int16_t error_file_too_large = 0x102;
constexpr std::int16_t error_same_file = 0x103;  // a copy onto the file it copies
// An image that another program changed since it was read, and a file whose
// chain of clusters another file shares, that loops or runs off the volume.
constexpr std::int16_t error_changed_elsewhere = 0x104;
constexpr std::int16_t error_cross_linked = 0x105;
// A differencing VHD, which is only read, and one whose parent is missing,
// is another disk than the one it was made on, or is reached through a link.
constexpr std::int16_t error_differencing = 0x106;
constexpr std::int16_t error_parent_missing = 0x107;
constexpr std::int16_t error_parent_mismatch = 0x108;
constexpr std::int16_t error_parent_link = 0x109;


// The longest path the services take or give, a NUL included: a host path
// can be this long (PATH_MAX), so DOS paths are sized for it too.
constexpr std::size_t dos_max_path = 4096;

// An 8.3 name: up to 8 name characters, a dot, 3 extension characters, NUL.
constexpr std::size_t short_name_size = 13;

// An FCB name: 8 name and 3 extension characters, blank-padded, no dot.
constexpr std::size_t fcb_name_size = 11;

// A host name: up to 255 bytes and a NUL.
constexpr std::size_t host_name_size = 256;

// Which file an entry was when it was found, so that an operation on the
// entry acts on that file and a deletion can tell that it is unchanged: its
// size, its name as the entry's drive keeps it, and what that drive knows a
// file by. On a folder drive that is the host file; on an image drive, the
// slot of its short entry in its folder.
struct HostFileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t modified_ns;
    std::int64_t born_ns;  // birth time where the file system keeps one, else 0
};

struct ImageFileIdentity {
    std::uint32_t folder;  // the folder's first cluster (the root's on FAT32, else 0)
    std::uint32_t slot;
    std::uint32_t first_cluster;
    std::uint16_t date;
    std::uint16_t time;
    std::uint32_t slots_sum;  // a checksum of its short and long-name slots as found
};

struct FileIdentity {
    std::uint64_t size;
    union {
        HostFileIdentity host;
        ImageFileIdentity image;
    };
    char host_name[host_name_size];  // its host name, or on an image its long name, else its 8.3 name
};

// What names of one file have in common: equal for every hard link to it.
struct StorageKey {
    std::uint64_t volume;
    std::uint64_t item;
};

// One entry found by a directory search.
struct FindRecord {
    std::uint8_t attribute;      // DOS attribute bits
    std::uint16_t time;          // hour << 11 | minute << 5 | second / 2
    std::uint16_t date;          // (year - 1980) << 9 | month << 5 | day
    std::uint64_t size;          // bytes; 0 for a directory
    std::uint64_t allocated;     // bytes the volume keeps for its data, as the volume counts them
    std::uint32_t links;         // names the file has; 1 where every name is a file of its own
    StorageKey storage;          // compared between entries when links is above 1
    char name[short_name_size];  // 8.3 name, NUL-terminated
    FileIdentity identity;       // of the directory entry itself (a link, not its target)
};

struct DiskFree {
    std::uint32_t cluster_bytes;  // allocation unit
    std::uint64_t free_bytes;     // what an unprivileged user may still use
};

}  // namespace zivo
