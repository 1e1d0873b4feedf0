// Inside the platform only: a FAT volume in an image file or on a block
// device, read with pread: its FAT, cluster chains, folders and files. Every
// read stays inside the volume and every chain is walked with a bound, so a
// damaged volume gives Result::broken and never a hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/directory_entry.h"
#include "platform/image/fat/fat_table.h"
#include "platform/image/fat/result.h"

namespace zivo::fat {

// How much of a FAT is held in memory: a FAT of up to whole_fat_bytes (any
// FAT12 or FAT16 one) is read whole when first needed; a larger one (FAT32)
// in windows of window_bytes as its entries are asked for, at most windows
// of them at a time, so that a folder's first clusters need no more.
struct FatLimits {
    std::size_t whole_fat_bytes = std::size_t{128} << 10;
    std::size_t window_bytes = std::size_t{64} << 10;
    std::size_t windows = 16;
};

// The most slots read from one folder (a FAT folder holds no more).
constexpr std::uint32_t max_folder_slots = 65536;

class Volume {
public:
    // Opens the image file or block device at path (a block device
    // exclusively, so that one the system has mounted is refused) and reads
    // its boot sector: with partition 0 a bare volume or else the first FAT
    // partition of an MBR, with 1 to 4 that partition. nullptr with *result
    // not_ready when it cannot be opened or is shorter than a boot sector,
    // not_fat when no trusted FAT volume is there; ok with the volume.
    static std::shared_ptr<Volume> open(const std::string &path, int partition, Result *result,
                                        FatLimits limits = {});
    ~Volume();
    Volume(const Volume &) = delete;
    Volume &operator=(const Volume &) = delete;

    const Geometry &geometry() const { return geometry_; }

    // The first cluster of the root folder: 0 for the fixed root of FAT12 and
    // FAT16, where a folder entry's cluster 0 also means the root.
    std::uint32_t root_folder() const;

    // Reads bytes at an offset from the volume's first byte; broken past the
    // volume's end, the image's end or on a host error.
    Result read(std::uint64_t offset, void *buffer, std::size_t size);

    // The byte offset of a data cluster (2 to cluster_count + 1).
    std::uint64_t cluster_offset(std::uint32_t cluster) const;
    bool valid_cluster(std::uint32_t cluster) const;

    // The FAT entry of a cluster; broken when the FAT cannot be read.
    Result link(std::uint32_t cluster, std::uint32_t *value);

    // Free clusters: from FSInfo where it is trusted (FAT32), else counted
    // from the FAT once and kept; broken when the FAT cannot be read.
    Result free_clusters(std::uint32_t *count);

    // ---- Writing. Each change is made between begin_write and end_write,
    // under an exclusive lock; the FAT is changed in memory and reaches
    // every copy on disk only with write_fat, so that the caller orders
    // data, FATs and folder entries as a crash would want them.

    // true when the image was opened for writing.
    bool writable() const { return writable_; }

    // Takes the exclusive lock (flock and an open-file-description fcntl
    // lock) and forgets what it held of the FAT; with changes_fat reads it
    // afresh, whole. read_only when the image may not be written, locked when
    // another program holds a lock on it, broken when the FAT cannot be read.
    Result begin_write(bool changes_fat);

    // Forgets every change of the FAT not yet written, and goes back to the
    // shared lock.
    void end_write();

    // Holds the volume for a batch of changes (the deletions of one F10):
    // one exclusive lock, the dirty bit set once, the entries changed in
    // place, and the FAT sectors written once each at release, after every
    // entry; the operations inside each take no lock and flush nothing of
    // their own. release ends it: locked, read_only or the volume's result
    // from hold, the result of writing the FAT and clearing the dirty bit
    // from release.
    Result hold();
    Result release();

    // true when the boot sector's state byte said the volume was not closed
    // cleanly when zivo opened it (only where the extended boot signature
    // says that byte is a state byte).
    bool dirty_at_open() const { return dirty_at_open_; }

    // Writes bytes inside the volume: read_only for an image opened for
    // reading, broken past the volume's end, disk_full when the host has no
    // room for them, write_failed when it refuses them otherwise.
    Result write(std::uint64_t offset, const void *buffer, std::size_t size);

    // While writing: n free clusters taken, in memory, as one chain ending
    // with an end mark, appended to clusters; disk_full, taking none, when
    // the volume has fewer, broken when the FAT cannot be read, read_only
    // when no write is under way.
    Result allocate(std::uint32_t n, std::vector<std::uint32_t> &clusters);

    // While writing: the link of a cluster set in memory.
    Result set_link(std::uint32_t cluster, std::uint32_t value);

    // While writing: every cluster of the chain from first marked free in
    // memory, as far as the chain is sound (nothing when no write is under way).
    void free_chain(std::uint32_t first);

    // While writing: the changed part of the FAT written to every copy, the
    // free count of FSInfo made true, and all of it flushed.
    Result write_fat();

    // Flushes what was written to the image; write_failed when the host cannot.
    Result flush();

    // What has been read so far, for tests of how lazily it reads.
    std::uint64_t data_bytes_read() const { return data_bytes_read_; }
    std::size_t fat_bytes_held() const;

private:
    friend class SlotCursor;
    friend class FileReader;
    Volume() = default;
    Result load_whole_fat();
    Result fat_for_writing();
    // Sets an entry of the FAT held whole, and notes the bytes changed.
    void store_link(std::uint32_t cluster, std::uint32_t value);
    void count_data(std::size_t bytes) { data_bytes_read_ += bytes; }
    const std::uint8_t *window_for(std::uint32_t cluster, std::uint32_t *first_cluster, std::size_t *bytes);

    struct Window {
        std::uint64_t start = 0;  // byte offset in the FAT
        std::size_t bytes = 0;
        std::uint64_t used = 0;
        std::vector<std::uint8_t> data;
    };

    int fd_ = -1;
    std::uint64_t start_ = 0;  // of the volume in the image
    std::uint64_t bytes_ = 0;  // of the volume
    Geometry geometry_{};
    FatLimits limits_{};
    std::uint64_t fat_bytes_ = 0;  // of the FAT that cluster entries need
    bool fat_loaded_ = false;
    std::vector<std::uint8_t> fat_;
    std::vector<Window> windows_;
    std::uint64_t window_clock_ = 0;
    bool free_known_ = false;
    std::uint32_t free_ = 0;
    bool writable_ = false;
    bool writing_ = false;
    std::uint64_t dirty_first_ = 0;  // the bytes of fat_ changed since write_fat
    std::uint64_t dirty_end_ = 0;
    std::uint32_t next_free_ = 2;  // where the search for a free cluster starts
    std::uint64_t data_bytes_read_ = 0;
    bool dirty_at_open_ = false;
};

// The clusters of a chain one after another. A free, bad or reserved link,
// a cluster outside the volume or a cluster met a second time breaks it, so
// no cluster is ever given twice: a looping chain ends where it loops.
class Chain {
public:
    Chain(Volume &volume, std::uint32_t first) : volume_(volume), current_(first) {}

    enum class Step { cluster, end, broken };

    // The first call gives the first cluster, each further one the next.
    Step next(std::uint32_t *cluster);

private:
    bool seen_before(std::uint32_t cluster);

    Volume &volume_;
    std::uint32_t current_;
    bool started_ = false;
    bool ended_ = false;
    bool broken_ = false;
    // One bit per cluster of the volume, made at the second cluster: a FAT16
    // volume needs 8 KiB, a FAT32 one of a million clusters 128 KiB.
    std::vector<std::uint64_t> seen_;
};

// The 32-byte slots of one folder, in order: those of the fixed root
// (FAT12 and FAT16) or of the clusters along the folder's chain, never more
// than max_folder_slots. It reads them a block at a time as they are asked
// for, moves to a slot by walking the chain alone, and reads or changes the
// slot it is at on the volume. Every walk over a folder's slots, to list,
// find room, write new entries or mark old ones, is one of these.
class SlotCursor {
public:
    // first_cluster as a folder entry stores it: 0 or the root's cluster for
    // the root. With counted, the clusters it reads count in data_bytes_read.
    SlotCursor(Volume &volume, std::uint32_t first_cluster, bool counted = false);

    enum class Step { slot, end, broken };

    // The slot after the current one (the first slot at first), its 32
    // bytes in *raw until the cursor moves again: end past the folder's
    // last slot, broken when its chain breaks or a read fails.
    Step next(const std::uint8_t **raw);

    // Moves on to slot, at or after the current one, reading nothing of the
    // folder itself; broken past the folder's end or where its chain breaks.
    Result seek(std::uint32_t slot);

    // The current slot read from the volume, and bytes written into it at
    // an offset inside it.
    Result read(std::uint8_t raw[entry_bytes]);
    Result write(std::size_t at, const void *bytes, std::size_t size);

    // The cluster that identifies the folder: 0 for a fixed root.
    std::uint32_t folder() const { return folder_; }
    // The index of the current slot, and the cluster it lies in (0 in a fixed root).
    std::uint32_t slot() const { return slot_; }
    std::uint32_t cluster() const { return cluster_; }

private:
    enum class Reach { there, end, broken };
    Reach reach(std::uint32_t slot);
    std::uint64_t offset() const;

    Volume &volume_;
    std::uint32_t folder_;
    bool fixed_root_;
    bool counted_;
    std::uint32_t per_block_;  // slots read at a time: a cluster's, also for the fixed root
    Chain chain_;
    std::uint32_t cluster_ = 0;
    std::uint32_t cluster_index_ = 0;  // of cluster_ along the chain
    bool have_cluster_ = false;
    bool started_ = false;
    Step stop_ = Step::slot;  // end or broken, once next has met it
    std::uint32_t slot_ = 0;
    std::vector<std::uint8_t> block_;  // the slots read, from block_first_ on
    std::uint32_t block_first_ = 0;
};

// An entry of a folder as find-next gives it.
struct FolderEntry {
    ShortEntry entry{};
    std::uint32_t slot = 0;        // index of its short entry among the folder's slots
    std::uint32_t first_slot = 0;  // of its long name's first piece; slot when it has none
    bool has_long_name = false;
    char long_name[long_name_bytes] = {};
};

// A folder's entries in stored order, read a cluster at a time as they are
// asked for; deleted slots, the volume label and long-name pieces are
// skipped (the pieces gathered into the long name of the entry they precede).
class FolderReader {
public:
    // first_cluster as a folder entry stores it: 0 or the root's cluster for the root.
    FolderReader(std::shared_ptr<Volume> volume, std::uint32_t first_cluster);

    enum class Read { entry, end, broken };
    Read next(FolderEntry *entry);

    // The cluster that identifies the folder: 0 for a fixed root.
    std::uint32_t folder() const { return slots_.folder(); }

private:
    std::shared_ptr<Volume> volume_;
    SlotCursor slots_;
    bool done_ = false;
    Read ending_ = Read::end;
    LongName long_name_{};
};

// The bytes of a file, as many as its entry stores, along its chain.
class FileReader {
public:
    FileReader(std::shared_ptr<Volume> volume, std::uint32_t first_cluster, std::uint32_t size);

    // Reads up to size bytes: how many, 0 at the file's end, -1 when its
    // chain breaks before its size or a read fails (a Result::broken).
    long read(std::uint8_t *buffer, std::size_t size);

private:
    std::shared_ptr<Volume> volume_;
    Chain chain_;
    std::uint32_t left_;
    std::uint32_t cluster_ = 0;
    std::uint32_t in_cluster_ = 0;  // bytes of the current cluster already read
    bool have_cluster_ = false;
};

}  // namespace zivo::fat
