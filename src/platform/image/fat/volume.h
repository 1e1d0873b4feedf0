// Inside the platform only: a FAT volume in an image file or on a block
// device, read with pread: its FAT, cluster chains, folders and files. Every
// read stays inside the volume and every chain is walked with a bound, so a
// damaged volume gives Result::broken and never a hang.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/directory_entry.h"
#include "platform/image/fat/disk.h"
#include "platform/image/fat/fat_table.h"
#include "platform/image/fat/paged_bitmap.h"
#include "platform/image/fat/result.h"
#include "platform/image/fat/volume_boot.h"

namespace zivo::fat {

// How much of a FAT is held in memory: a FAT of up to whole_fat_bytes (any
// FAT12 or FAT16 one) is read whole when first needed; a larger one (FAT32)
// in windows of window_bytes (a multiple of 512) as its entries are asked
// for, at most windows of them at a time, so that a folder's first clusters
// need no more. The entries a write changes are kept apart, 512 bytes at a
// time, until write_fat puts them in every copy.
struct FatLimits {
    std::size_t whole_fat_bytes = std::size_t{128} << 10;
    std::size_t window_bytes = std::size_t{64} << 10;
    std::size_t windows = 16;
    // Past this many changed bytes of a FAT read in windows, a chain being
    // taken for a copy is written to every copy early (never a freed cluster).
    std::size_t dirty_bytes = std::size_t{1} << 20;
};

// The most slots read from one folder (a FAT folder holds no more).
constexpr std::uint32_t max_folder_slots = 65536;

// Clusters first to first + count - 1, one after another in a chain.
struct Extent {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// A write or a flush as the volume makes it, for tests of their order:
// size 0 (and no data) is a flush; offsets count from the volume's first byte.
struct IoEvent {
    std::uint64_t offset = 0;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
};
using IoObserver = std::function<void(const IoEvent &)>;

// The FAT volumes of a disk in the order they get drive letters: the disk
// itself when its boot sector makes it one volume, else the FAT partitions
// of its MBR in partition order, else the disk itself when read_volume_boot
// finds it a DOS 1.x floppy or FAT32 read from its backup. How many (0:
// none, or the disk cannot be read).
int find_volumes(Disk &disk, VolumePlace places[max_volumes]);

class Volume {
public:
    // Opens the volume at a place of a disk (find_volumes) with the geometry
    // read_volume_boot finds; the volume shares the disk with the other
    // volumes of it. nullptr with *result not_ready when the place is
    // shorter than a boot sector or cannot be read, not_fat when no trusted
    // FAT volume is there; ok with the volume.
    static std::shared_ptr<Volume> open(std::shared_ptr<Disk> disk, const VolumePlace &place, Result *result,
                                        FatLimits limits = {});
    // The same on the image file or block device at path, opened as
    // open_image_file does: with partition 0 the first volume find_volumes
    // gives, with 1 to 4 that partition; not_ready also when it cannot be opened.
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

    // The FAT entry of a cluster, changes not yet written included; broken
    // when the FAT cannot be read.
    Result link(std::uint32_t cluster, std::uint32_t *value);

    // Free clusters: from FSInfo where it is valid (FAT32), else counted
    // from the FAT once; then kept as zivo allocates and frees. broken when
    // the FAT cannot be read.
    Result free_clusters(std::uint32_t *count);

    // ---- Writing. Each change is made between begin_write and end_write,
    // under an exclusive lock; the FAT is changed in memory and reaches
    // every copy on disk only with write_fat, so that the caller orders
    // data, FATs and folder entries as a crash would want them.

    // true when the image was opened for writing and the volume may be
    // written: never one read from its backup boot sector.
    bool writable() const { return writable_; }
    // true when the first sector could not be trusted and the geometry is
    // that of FAT32's backup boot sector: every write is refused, read_only.
    bool from_backup() const { return from_backup_; }

    // Takes the exclusive lock (flock and an open-file-description fcntl
    // lock) and forgets what it held of the FAT, which another program may
    // have changed; with changes_fat it reads a FAT held whole afresh, and
    // the free count from FSInfo (or counts it, where the FAT is held
    // whole). read_only when the image may not be written (nor ever a
    // volume read from its backup boot sector), locked when another program
    // holds a lock on it, broken when the FAT cannot be read. Inside a hold
    // it does nothing.
    Result begin_write(bool changes_fat);

    // Forgets every change of the FAT not yet written, clears the dirty bit
    // that mark_dirty set (unless keep_dirty was called), and goes back to
    // the shared lock; the result of clearing the bit. Inside a hold it does
    // nothing.
    Result end_write();

    // Holds the volume for a batch of changes (the deletions of one F10):
    // one exclusive lock, the dirty bit set and flushed once, the entries
    // changed in place, and the FAT sectors written once each at release,
    // after every entry; the operations inside each take no lock and flush
    // nothing of their own (held() tells them). release ends it: it flushes
    // the entries, writes the FAT and FSInfo, flushes, clears the dirty bit
    // and flushes; four flushes for the whole batch. hold gives locked,
    // read_only or the volume's result, release the result of its writes
    // (read_only when nothing is held). Holds nest: only the outermost
    // release writes.
    Result hold();
    Result release();
    bool held() const { return hold_depth_ > 0; }

    // true when the boot sector's state byte said the volume was not closed
    // cleanly when zivo opened it (only where the extended boot signature
    // says that byte is a state byte).
    bool dirty_at_open() const { return dirty_at_open_; }

    // While writing: sets the dirty bit of the boot sector's state byte, once
    // in a write, where the extended boot signature says there is one and it
    // is not set already (then end_write leaves it as it is). Not flushed.
    Result mark_dirty();
    // While writing: the dirty bit stays set at end_write, for a write of
    // the volume's structures that failed half-way.
    void keep_dirty() { keep_dirty_ = true; }

    // Writes bytes inside the volume: read_only for an image opened for
    // reading, broken past the volume's end, disk_full when the host has no
    // room for them, write_failed when it refuses them otherwise.
    Result write(std::uint64_t offset, const void *buffer, std::size_t size);

    // While writing: n clusters taken, in memory, as one chain ending with
    // an end mark, linked after the last cluster of extents (when it has
    // any) and appended to them. With contiguous, one run of n clusters
    // where the volume has one; else the free clusters in order from where
    // the last allocation ended. Only clusters that are free in the FAT and
    // that no chain of a folder entry claims are taken. disk_full, taking
    // none, when there are fewer; broken when the FAT cannot be read;
    // read_only when no write is under way.
    Result allocate_run(std::uint32_t n, std::vector<Extent> &extents, bool contiguous);

    // As allocate_run, the clusters one by one appended to clusters.
    Result allocate(std::uint32_t n, std::vector<std::uint32_t> &clusters);

    // While writing: the link of a cluster set in memory.
    Result set_link(std::uint32_t cluster, std::uint32_t value);

    // While writing: whether the chain from first may be freed: ok for a
    // chain that ends (or for first 0, no chain); cross_linked for one that
    // loops, runs past the volume or shares a cluster with another chain of
    // a folder entry; broken when the FAT or a folder cannot be read. The
    // first call walks every folder of the volume once, for the clusters
    // each chain claims; zivo's own writes keep that record up to date.
    Result check_chain(std::uint32_t first);

    // While writing: every cluster of the chain from first marked free in
    // memory, as far as the chain is sound (nothing when no write is under
    // way); a cluster marked bad stays so.
    void free_chain(std::uint32_t first);

    // While writing: every changed sector of the FAT written once to each
    // copy (the first copy whole before the next), the free count and the
    // next-free hint of FSInfo written from the count kept, and all of it
    // flushed; nothing written nor flushed when nothing changed.
    Result write_fat();

    // Flushes what was written to the image; write_failed when the host cannot.
    Result flush();

    // What has been read so far, for tests of how lazily it reads.
    std::uint64_t data_bytes_read() const { return data_bytes_read_; }
    std::size_t fat_bytes_held() const;
    // The memory the record of claimed clusters takes.
    std::size_t claims_bytes_held() const;
    // The writes and flushes made since the volume was opened, and a call
    // for each as it is made (for tests of their order).
    std::uint64_t writes_made() const { return writes_made_; }
    std::uint64_t flushes_made() const { return flushes_made_; }
    void observe_io(IoObserver observer) { observer_ = std::move(observer); }

private:
    friend class SlotCursor;
    friend class FileReader;
    Volume() = default;
    bool whole_fat() const;
    Result load_whole_fat();
    Result fat_for_writing();
    // The FAT's bytes, changes in memory included, that hold the entry of
    // cluster: *first the cluster whose entry they start with, *entries how
    // many they hold whole.
    Result fat_span(std::uint32_t cluster, const std::uint8_t **bytes, std::uint32_t *first,
                    std::uint32_t *entries);
    const std::uint8_t *window_at(std::uint64_t byte, std::uint64_t *start, std::size_t *bytes);
    // Sets an entry in memory, notes its sector changed and keeps the free count.
    Result store_link(std::uint32_t cluster, std::uint32_t value);
    Result count_free_clusters();
    void refresh_free_count();
    // The first cluster from from on, before end, that is (free) or is not
    // free for taking; end when there is none.
    Result find_cluster(std::uint32_t from, std::uint32_t end, bool free, std::uint32_t *found);
    bool free_for_taking(std::uint32_t cluster, std::uint32_t value) const {
        return value == 0 && !claimed_.test(cluster);
    }
    static std::uint64_t fat_sum(const std::uint8_t *bytes, std::size_t size);
    // Every changed unit written to each copy, and forgotten; spill_units
    // does it before write_fat for a long copy, the dirty bit set first.
    Result write_units();
    Result spill_units();
    void forget_fat_changes();
    void note_free_written() {
        free_written_known_ = free_known_;
        free_written_ = free_;
    }
    Result know_claims();
    bool claim_chain(std::uint32_t first);
    void count_data(std::size_t bytes) { data_bytes_read_ += bytes; }

    struct Window {
        std::uint64_t start = 0;  // byte offset in the FAT
        std::size_t bytes = 0;
        std::uint64_t used = 0;
        std::vector<std::uint8_t> data;
    };
    static constexpr std::size_t unit_bytes = 512;  // of the FAT, as changes are kept and written

    std::shared_ptr<Disk> disk_;
    int fd_ = -1;              // the disk's, for its locks
    std::uint64_t start_ = 0;  // of the volume on the disk
    std::uint64_t bytes_ = 0;  // of the volume
    Geometry geometry_{};
    FatLimits limits_{};
    std::uint64_t fat_bytes_ = 0;  // of the FAT that cluster entries need
    bool fat_loaded_ = false;
    std::vector<std::uint8_t> fat_;
    std::vector<bool> whole_dirty_;  // units of fat_ changed since write_fat
    // A sum of the bytes of a FAT held whole, and of each window of one read
    // in windows (0 where not known), as they were on disk when zivo last
    // read or wrote them: a FAT that another program changed since then
    // has what its chains claim walked again.
    bool frees_pending_ = false;  // a changed unit frees a cluster: none is written before write_fat
    bool spilled_ = false;        // changed units written before write_fat
    bool fat_sum_known_ = false;
    std::uint64_t fat_sum_ = 0;
    std::vector<std::uint64_t> window_sums_;
    std::map<std::uint32_t, std::array<std::uint8_t, unit_bytes>> dirty_units_;  // of a FAT read in windows
    std::vector<Window> windows_;
    std::uint64_t window_clock_ = 0;
    bool free_known_ = false;
    std::uint32_t free_ = 0;
    // The free count of the FAT as it is on disk, without the changes in memory.
    bool free_written_known_ = false;
    std::uint32_t free_written_ = 0;
    std::uint32_t next_free_ = 2;  // where the search for a free cluster starts
    // The clusters the chains of folder entries claim (one bit each), and
    // the clusters where two of them meet (or one loops).
    bool claims_known_ = false;
    PagedBitmap claimed_;
    std::unordered_set<std::uint32_t> shared_;
    bool writable_ = false;
    bool from_backup_ = false;
    bool writing_ = false;
    int hold_depth_ = 0;
    std::uint32_t state_offset_ = 0;  // of the state byte in the boot sector; 0 without one
    std::uint8_t state_byte_ = 0;     // as it was when the write began
    bool marked_dirty_ = false;
    bool keep_dirty_ = false;
    bool dirty_at_open_ = false;
    std::uint64_t data_bytes_read_ = 0;
    std::uint64_t writes_made_ = 0;
    std::uint64_t flushes_made_ = 0;
    IoObserver observer_;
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
    // The clusters met so far, from the second cluster on: a page of 4 KiB
    // for each 32,768 clusters the chain reaches into.
    PagedBitmap seen_;
    bool seeded_ = false;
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
    // The index of the current slot, the cluster it lies in (0 in a fixed
    // root), and its byte offset on the volume.
    std::uint32_t slot() const { return slot_; }
    std::uint32_t cluster() const { return cluster_; }
    std::uint64_t position() const { return offset(); }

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
    // checksum32 of the bytes of its slots, first_slot to slot, as they
    // were read: a write that finds them otherwise knows another program
    // changed them.
    std::uint32_t slots_sum = 0;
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
    // The bytes of the long-name slots gathered into long_name_.
    std::uint8_t long_slots_[max_long_name_slots * entry_bytes] = {};
    int long_slot_count_ = 0;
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
