// Inside the platform only: what an operation of the FAT codec came to.
// The codec reports each failure as one of these and sets no state of the
// program; the image wing turns them into the DOS error codes its callers see.
#pragma once

namespace zivo::fat {

enum class Result {
    ok,
    broken,        // a chain or folder breaks, or a read falls outside the volume or fails
    not_ready,     // the image cannot be opened, or is too short for a boot sector
    not_fat,       // no FAT volume whose boot sector can be trusted
    read_only,     // the image was opened for reading only, or no write is under way
    write_failed,  // the host refused a write or a flush
    locked,        // another program holds a lock on the image
    disk_full,     // no free cluster left, or no room on the host for the image's bytes
    folder_full,   // no room in the folder for another entry, nor a short name left for it
    too_large,     // a file of 4 GiB or more
    bad_name,      // a name that makes no long name: empty, not UTF-8, or over 255 UTF-16 units
    cross_linked,  // a chain that another chain shares, that loops or runs past the volume
    changed,       // the slots of an entry differ from what was found: another program wrote them
    differencing,     // a differencing VHD, which is only read
    parent_missing,   // a differencing VHD whose parent file is not where its locator says
    parent_mismatch,  // a differencing VHD whose parent is another disk, or a chain too long
    parent_link,      // a differencing VHD whose parent is reached through a symbolic link
};

}  // namespace zivo::fat
