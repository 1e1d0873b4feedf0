// Inside the platform only: the changes zivo makes to a folder of a FAT
// volume, each whole or not at all, in the order that leaves the volume
// sound at every step: a new file's data, then every FAT copy, then its
// entry (its slots that share a sector in one write, the short entry's
// sector last); a deleted entry first (its short entry with the long-name
// slots of its sector in one write, then its other long-name slots), then
// its clusters; a replaced file's new chain whole, then its entry, then the
// old chain freed. Each takes the volume's exclusive lock for as long as it
// runs, sets the boot sector's dirty bit with its first write and clears
// it at its end; inside a hold of the volume the lock, the bit and the
// flushes are the hold's. Before it changes an entry it reads the entry's
// slots again, and before it frees a chain it checks that no other chain
// claims it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/image/fat/volume.h"

namespace zivo::fat {

// Marks the entry's short slot and long-name slots deleted (E5h), then
// frees its chain in every FAT copy. folder as FolderReader::folder gives it.
// Fails, with nothing changed, with the volume's result (read_only, locked,
// broken), changed when the entry's slots are no longer as they were found,
// cross_linked when its chain loops, runs past the volume or shares a
// cluster with another chain.
Result delete_entry(Volume &volume, std::uint32_t folder, const FolderEntry &entry);

// Sets the attribute byte of the entry's short slot; changed, with nothing
// written, when its slots are no longer as they were found.
Result set_entry_attribute(Volume &volume, std::uint32_t folder, const FolderEntry &entry,
                           std::uint8_t attribute);

// A file being written into a folder: its clusters are taken in memory as
// its data comes (all at once for a size known before), its data goes to
// them in large writes, and nothing else of the volume changes until
// commit_new_file.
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
    std::vector<Extent> extents;        // the clusters taken, in the order of the chain
    std::uint64_t clusters = 0;         // how many
    std::uint64_t written = 0;          // clusters whose data is on the volume
    std::vector<std::uint8_t> pending;  // data not yet written, from cluster `written` on
    std::uint64_t size = 0;
    bool open = false;
};

// Starts a file named host_name (UTF-8) in the folder, or in place of the
// entry replaced (its name and slots kept). A new entry gets a short name
// unique in the folder, with a ~N tail where the name does not fit 8.3
// whole, and long-name slots unless the name is already a plain upper-case
// 8.3 name. expected_size, when known (else 0), is checked first and its
// clusters taken in one run where the volume has one (those it does not
// need are given back at the commit). Fails, with nothing written, when
// the image takes no writes (read_only, locked), the entry replaced is no
// longer as it was found (changed) or its chain may not be freed
// (cross_linked),
// the folder has no room for the entry (folder_full), the name makes no long
// name (bad_name), the volume has no room for expected_size bytes
// (disk_full; the chain of a file replaced counts as in use), or they reach
// 4 GiB (too_large).
Result begin_new_file(const std::shared_ptr<Volume> &volume, std::uint32_t folder, const char *host_name,
                      const FolderEntry *replaced, std::uint64_t expected_size, NewFile &file);

// Writes the next bytes, a megabyte or more at a time, one write to each
// run of clusters in a row; disk_full when the volume has no free cluster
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
