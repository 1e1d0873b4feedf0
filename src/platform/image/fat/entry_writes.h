// Inside the platform only: the changes zivo makes to a folder of a FAT
// volume, each whole or not at all, in the order that leaves the volume
// sound at every step: a new file's data, then every FAT copy, then its
// entry; a deleted entry first, then its clusters; a replaced file's new
// chain whole, then its entry, then the old chain freed. Each takes the
// volume's exclusive lock for as long as it runs and flushes at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/image/fat/volume.h"

namespace zivo::fat {

// Marks the entry's long-name slots and short slot deleted (E5h), then
// frees its chain in every FAT copy. folder as FolderReader::folder gives it.
// Fails with the volume's result (read_only, locked, broken) and nothing
// changed.
Result delete_entry(Volume &volume, std::uint32_t folder, const FolderEntry &entry);

// Sets the attribute byte of the entry's short slot.
Result set_entry_attribute(Volume &volume, std::uint32_t folder, const FolderEntry &entry,
                           std::uint8_t attribute);

// A file being written into a folder: its data goes to free clusters as it
// comes, and nothing else of the volume changes until commit_new_file.
struct NewFile {
    std::shared_ptr<Volume> volume;
    std::uint32_t folder = 0;
    bool replacing = false;
    FolderEntry old{};                 // the entry replaced
    std::uint8_t short_name[11] = {};  // of a new entry
    std::uint8_t long_slots[max_long_name_slots * entry_bytes] = {};
    int long_count = 0;
    std::uint32_t first_slot = 0;       // where the new entry's slots go
    std::uint32_t folder_clusters = 0;  // clusters the folder grows by to hold them
    std::uint32_t folder_last = 0;      // the folder's last cluster, which they follow
    std::vector<std::uint32_t> chain;
    std::vector<std::uint8_t> pending;  // bytes of the last cluster not yet written
    std::uint64_t size = 0;
    bool open = false;
};

// Starts a file named host_name (UTF-8) in the folder, or in place of the
// entry replaced (its name and slots kept). A new entry gets a short name
// unique in the folder, with a ~N tail where the name does not fit 8.3
// whole, and long-name slots unless the name is already a plain upper-case
// 8.3 name. expected_size, when known (else 0), is checked first. Fails,
// with nothing written, when the image takes no writes (read_only, locked),
// the folder has no room for the entry (folder_full), the name makes no long
// name (bad_name), the volume has no room for expected_size bytes
// (disk_full; the chain of a file replaced counts as in use), or they reach
// 4 GiB (too_large).
Result begin_new_file(const std::shared_ptr<Volume> &volume, std::uint32_t folder, const char *host_name,
                      const FolderEntry *replaced, std::uint64_t expected_size, NewFile &file);

// Writes the next bytes; disk_full when the volume has no free cluster
// left, too_large past 4 GiB - 1, read_only for a file not open, or the
// volume's result. The file is abandoned then.
Result write_new_file(NewFile &file, const void *data, std::size_t size);

// The identity the entry will have once committed: its folder, its short
// slot and its first cluster (0 while it holds no data).
void new_file_identity(const NewFile &file, std::uint32_t *folder, std::uint32_t *slot,
                       std::uint32_t *first_cluster);

// Makes the file part of the folder, dated by the local time of modified
// and with the attribute given; read_only for a file not open, else fails
// with the volume's result (nothing of the folder changed then).
Result commit_new_file(NewFile &file, std::time_t modified, std::uint8_t attribute);

// Gives up the file: the volume stays as it was.
void abandon_new_file(NewFile &file);

}  // namespace zivo::fat
