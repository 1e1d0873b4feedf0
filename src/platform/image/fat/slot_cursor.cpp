// The slots of a folder, and the entries FolderReader makes of them.
#include <algorithm>

#include "platform/image/fat/volume.h"

namespace zivo::fat {

// Cluster 0 stands for the root folder. If root_folder gives 0 as well, the root is the fixed area
// of FAT12 and FAT16, which has no chain and is bounded by root_entries.
SlotCursor::SlotCursor(Volume &volume, std::uint32_t first_cluster, bool counted)
    : volume_(volume),
      folder_(first_cluster == 0 ? volume.root_folder() : first_cluster),
      fixed_root_(folder_ == 0),
      counted_(counted),
      per_block_(static_cast<std::uint32_t>(volume.geometry().cluster_bytes / entry_bytes)),
      chain_(volume, folder_) {}

// Makes the cluster that holds slot the current one, walking the chain
// forward as far as it must.
SlotCursor::Reach SlotCursor::reach(std::uint32_t slot) {
    if (fixed_root_) return slot < volume_.geometry().root_entries ? Reach::there : Reach::end;
    // No folder is read past the most slots a folder has, whatever its chain says.
    if (slot >= max_folder_slots) return Reach::end;
    // With 128 slots a cluster, slot 300 has index 2, so a fresh cursor takes three steps of the
    // chain. The walk only goes forward: a slot in a cluster already passed cannot be reached
    // again.
    const std::uint32_t index = slot / per_block_;
    while (!have_cluster_ || cluster_index_ < index) {
        std::uint32_t cluster = 0;
        switch (chain_.next(&cluster)) {
            case Chain::Step::cluster:
                break;
            case Chain::Step::end:
                return Reach::end;
            case Chain::Step::broken:
                return Reach::broken;
        }
        // The first cluster taken has index 0, so only later ones move the index on.
        if (have_cluster_) ++cluster_index_;
        have_cluster_ = true;
        cluster_ = cluster;
    }
    return Reach::there;
}

// Needs cluster_ to be the cluster of slot_, which reach and the callers that set slot_ after it
// keep true.
std::uint64_t SlotCursor::offset() const {
    const Geometry &g = volume_.geometry();
    if (fixed_root_)
        return std::uint64_t{g.first_root_sector} * g.bytes_per_sector + std::uint64_t{slot_} * entry_bytes;
    return volume_.cluster_offset(cluster_) + std::uint64_t{slot_ % per_block_} * entry_bytes;
}

SlotCursor::Step SlotCursor::next(const std::uint8_t **raw) {
    // An end or a break is final: later calls repeat it without touching the disk.
    if (stop_ != Step::slot) return stop_;
    const std::uint32_t slot = started_ ? slot_ + 1 : 0;
    // An empty block_, as at the start or after write cleared it, holds no slots, so this test
    // also forces a fresh read then.
    if (slot < block_first_ || slot - block_first_ >= block_.size() / entry_bytes) {
        switch (reach(slot)) {
            case Reach::there:
                break;
            case Reach::end:
                return stop_ = Step::end;
            case Reach::broken:
                return stop_ = Step::broken;
        }
        // A block is a cluster, or as many slots of the fixed root.
        const Geometry &g = volume_.geometry();
        // Rounds down to the block's first slot: 300 with 128 a block gives 300 - 44 = 256.
        block_first_ = slot - slot % per_block_;
        std::uint64_t at = 0;
        std::uint32_t count = per_block_;
        if (fixed_root_) {
            // The last block of the fixed root may be short: 112 entries with 128 slots a block
            // read 112, not the data that follows the root.
            count = std::min(per_block_, g.root_entries - block_first_);
            at = std::uint64_t{g.first_root_sector} * g.bytes_per_sector +
                 std::uint64_t{block_first_} * entry_bytes;
        } else {
            at = volume_.cluster_offset(cluster_);
        }
        block_.resize(std::size_t{count} * entry_bytes);
        if (volume_.read(at, block_.data(), block_.size()) != Result::ok) {
            block_.clear();
            return stop_ = Step::broken;
        }
        if (counted_ && !fixed_root_) volume_.count_data(block_.size());
    }
    started_ = true;
    // The pointer handed out leads into block_, so it holds only until the next block is loaded or
    // a slot is written.
    slot_ = slot;
    *raw = block_.data() + std::size_t{slot - block_first_} * entry_bytes;
    return Step::slot;
}

// Places the cursor on slot for read, write and offset without loading its block; a following next
// gives the slot after it.
Result SlotCursor::seek(std::uint32_t slot) {
    if (reach(slot) != Reach::there) return Result::broken;
    started_ = true;
    slot_ = slot;
    return Result::ok;
}

// Goes to the volume and not to block_, so it sees what the slot holds now.
Result SlotCursor::read(std::uint8_t raw[entry_bytes]) { return volume_.read(offset(), raw, entry_bytes); }

Result SlotCursor::write(std::size_t at, const void *bytes, std::size_t size) {
    // What was read of the folder no longer holds for this slot.
    block_.clear();
    return volume_.write(offset() + at, bytes, size);
}

// The cursor is built from the member volume_, as the parameter has been moved from. Holding the
// shared pointer keeps the volume alive while the cursor uses it.
FolderReader::FolderReader(std::shared_ptr<Volume> volume, std::uint32_t first_cluster)
    : volume_(std::move(volume)), slots_(*volume_, first_cluster, true) {
    long_name_reset(long_name_);
}

// Gathers the long-name pieces that precede a short entry and returns both as one entry. An end or
// a break sets done_ and ending_, and the loop's first line then gives that answer on this call
// and later ones.
FolderReader::Read FolderReader::next(FolderEntry *entry) {
    const bool fat32 = volume_->geometry().type == FatType::fat32;
    for (;;) {
        if (done_) return ending_;
        const std::uint8_t *raw = nullptr;
        switch (slots_.next(&raw)) {
            case SlotCursor::Step::slot:
                break;
            case SlotCursor::Step::end:
                done_ = true;
                ending_ = Read::end;
                continue;
            case SlotCursor::Step::broken:
                done_ = true;
                ending_ = Read::broken;
                continue;
        }
        const std::uint32_t slot = slots_.slot();
        ShortEntry short_entry{};
        switch (read_entry(raw, fat32, &short_entry)) {
            case EntryKind::end:
                done_ = true;
                ending_ = Read::end;
                continue;
            case EntryKind::long_part:
                long_name_add(long_name_, raw);
                // The slots kept are those of the pieces gathered: a piece
                // that starts a name afresh starts them afresh.
                if (long_name_.count <= 1) long_slot_count_ = 0;
                // The limit keeps a long run of pieces from writing past long_slots_.
                if (long_name_.count >= 1 && long_slot_count_ < max_long_name_slots)
                    std::copy(raw, raw + entry_bytes,
                              long_slots_ + std::size_t(long_slot_count_++) * entry_bytes);
                continue;
            case EntryKind::deleted:
            // A slot of either kind breaks the run: pieces before it cannot belong to a short
            // entry after it.
            case EntryKind::label:
                long_name_reset(long_name_);
                long_slot_count_ = 0;
                continue;
            case EntryKind::file:
                break;
        }
        entry->entry = short_entry;
        entry->slot = slot;
        // Pieces that do not fit this short entry are ignored, and the entry then stands with its
        // short name alone.
        entry->has_long_name = long_name_for(long_name_, short_entry, entry->long_name);
        if (!entry->has_long_name) entry->long_name[0] = '\0';
        // A whole long name lies in the slots right before its short entry.
        entry->first_slot = entry->has_long_name ? slot - static_cast<std::uint32_t>(long_name_.count) : slot;
        // The sum runs over the long slots in disk order and then the short one, so a change in
        // any slot of the entry can be noticed later. Pieces that were ignored stay out of it.
        // With a long name of 3 pieces and the short entry at slot 10, it covers slots 7 to 10.
        std::uint32_t sum = checksum_start;
        if (entry->has_long_name)
            sum = checksum32(long_slots_, std::size_t(long_slot_count_) * entry_bytes, sum);
        entry->slots_sum = checksum32(raw, entry_bytes, sum);
        // Cleared before returning, so that the next short entry does not inherit this name.
        long_name_reset(long_name_);
        long_slot_count_ = 0;
        return Read::entry;
    }
}

}  // namespace zivo::fat
