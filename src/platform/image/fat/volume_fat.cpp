// The FAT of a volume in memory: read whole (FAT12, FAT16 and small FAT32
// ones) or in windows of a few sectors, changed in memory 512 bytes at a
// time, and written once to every copy by write_fat; the free count kept as
// clusters are taken and freed, never counted over the whole FAT again.
#include <algorithm>

#include "platform/image/fat/little_endian.h"
#include "platform/image/fat/volume.h"

namespace zivo::fat {

namespace {

// The most clusters looked at for one run of free clusters before the
// clusters are taken as they come: 64 MiB of a FAT32 FAT.
constexpr std::uint64_t run_search_limit = std::uint64_t{1} << 24;

}  // namespace

// The set low bit leaves 0 free to mean that no sum is known, as window_at and write_units use it
// in window_sums_. The sum tells whether a part of the FAT changed between two reads; it is not
// stored on the disk by the code here.
std::uint64_t Volume::fat_sum(const std::uint8_t *bytes, std::size_t size) {
    // FNV-1a over 64-bit words, and the bytes that do not fill one; never 0.
    std::uint64_t sum = 0xCBF29CE484222325u;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        sum = (sum ^ (std::uint64_t{load32(bytes + i)} | std::uint64_t{load32(bytes + i + 4)} << 32)) *
              0x100000001B3u;
    for (; i < size; ++i) sum = (sum ^ bytes[i]) * 0x100000001B3u;
    return sum | 1;
}

// FAT12 and FAT16 are held whole whatever the limit. The window code depends on this, for it
// counts on entries that do not cross a 512-byte unit, and a FAT12 entry can. The answer also
// decides where changes are kept: in fat_ with whole_dirty_, or in dirty_units_.
bool Volume::whole_fat() const {
    return geometry_.type != FatType::fat32 || fat_bytes_ <= limits_.whole_fat_bytes;
}

// Reads the first copy of the FAT. It goes into a local buffer and is moved to fat_ after a full
// read, so a failed read leaves fat_ and fat_loaded_ as they were and the next call tries again.
Result Volume::load_whole_fat() {
    if (fat_loaded_) return Result::ok;
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(fat_bytes_));
    const Result result =
        read(std::uint64_t{geometry_.first_fat_sector} * geometry_.bytes_per_sector, fat.data(), fat.size());
    if (result != Result::ok) return result;
    fat_ = std::move(fat);
    fat_loaded_ = true;
    return Result::ok;
}

// Gives the window that holds a byte of the FAT, from memory or read into a slot. The byte must
// lie below fat_bytes_, which fat_span checks first; otherwise the size worked out below would
// wrap around. The pointer holds until a later call gives the slot to another window.
const std::uint8_t *Volume::window_at(std::uint64_t byte, std::uint64_t *start_out, std::size_t *bytes) {
    const std::uint64_t window = limits_.window_bytes;
    // Windows start at multiples of their size, so two windows do not overlap: with windows of
    // 4,096 bytes, byte 10,000 lies in the one that starts at 8,192.
    const std::uint64_t start = byte / window * window;
    Window *slot = nullptr;
    for (Window &w : windows_) {
        if (w.bytes != 0 && w.start == start) {
            slot = &w;
            break;
        }
    }
    if (slot == nullptr) {
        if (windows_.size() < limits_.windows) {
            slot = &windows_.emplace_back();
        } else {
            // With every slot in use, the one with the lowest clock stamp, used longest ago, is
            // read over. Nothing is lost by that, since changed units are kept in dirty_units_ and
            // not in the windows.
            slot = &*std::min_element(windows_.begin(), windows_.end(),
                                      [](const Window &a, const Window &b) { return a.used < b.used; });
        }
        // A size of 0 marks the slot as empty while it is read. When the read fails, the search
        // above skips the slot, so its half-filled data is not taken for the old window.
        slot->bytes = 0;
        const auto size = static_cast<std::size_t>(std::min(window, fat_bytes_ - start));
        slot->data.resize(size);
        if (read(std::uint64_t{geometry_.first_fat_sector} * geometry_.bytes_per_sector + start,
                 slot->data.data(), size) != Result::ok)
            return nullptr;
        slot->start = start;
        slot->bytes = size;
        const std::size_t index = static_cast<std::size_t>(start / window);
        if (window_sums_.size() <= index)
            window_sums_.resize(static_cast<std::size_t>(fat_bytes_ / window + 1));
        const std::uint64_t sum = fat_sum(slot->data.data(), size);
        // The sums outlive the windows they were made from. A window read again with another sum
        // means the FAT on the disk changed in between, so the claims worked out from the old one
        // no longer count. A sum of 0 is a first read, or one that write_units made void, and
        // proves nothing.
        if (window_sums_[index] != 0 && window_sums_[index] != sum) claims_known_ = false;
        window_sums_[index] = sum;
    }
    slot->used = ++window_clock_;
    *start_out = start;
    *bytes = slot->bytes;
    return slot->data.data();
}

// Gives the stretch of entries around a cluster, so that callers can walk many entries for one
// lookup: entry c is at index c - first while that is below entries. The whole FAT is one stretch
// from 0; a windowed one gives a unit at a time. A cluster past the FAT's bytes gives ok with no
// entries, which callers must check before they load.
Result Volume::fat_span(std::uint32_t cluster, const std::uint8_t **bytes, std::uint32_t *first,
                        std::uint32_t *entries) {
    const EntryCodec &codec = entry_codec(geometry_.type);
    if (whole_fat()) {
        const Result result = load_whole_fat();
        if (result != Result::ok) return result;
        *bytes = fat_.data();
        *first = 0;
        *entries =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(codec.entries_in(fat_.size()), 0xFFFFFFFFu));
        return Result::ok;
    }
    // FAT32 alone is read in windows: its entries never straddle a unit.
    const std::uint64_t byte = codec.first_byte(cluster);
    if (byte >= fat_bytes_) {
        *bytes = nullptr;
        *first = cluster;
        *entries = 0;
        return Result::ok;
    }
    // For FAT32, cluster 300 has its entry at byte 1,200, so in unit 2, which starts at byte
    // 1,024: first becomes 256 and entries 128, fewer in a last unit that the FAT cuts short.
    const auto unit = static_cast<std::uint32_t>(byte / unit_bytes);
    const std::uint64_t unit_start = std::uint64_t{unit} * unit_bytes;
    *first = static_cast<std::uint32_t>(codec.entries_in(unit_start));
    *entries = static_cast<std::uint32_t>(
        codec.entries_in(std::min<std::uint64_t>(unit_bytes, fat_bytes_ - unit_start)));
    // A changed unit goes before the window, which still holds what the disk has. Without this
    // order a link just stored would read back as its old value, and a cluster just taken would
    // look free.
    if (const auto changed = dirty_units_.find(unit); changed != dirty_units_.end()) {
        *bytes = changed->second.data();
        return Result::ok;
    }
    std::uint64_t start = 0;
    std::size_t size = 0;
    // The window is asked for by the start of the unit, and the whole unit is then read from it,
    // so the size of a window must be a multiple of unit_bytes.
    const std::uint8_t *window = window_at(unit_start, &start, &size);
    if (window == nullptr) return Result::broken;
    *bytes = window + (unit_start - start);
    return Result::ok;
}

// An entry past the FAT's bytes reads as 0, like a free one, with ok. The subtraction is unsigned,
// so a cluster below first would give a huge index and fail the same test.
Result Volume::link(std::uint32_t cluster, std::uint32_t *value) {
    const std::uint8_t *bytes = nullptr;
    std::uint32_t first = 0;
    std::uint32_t entries = 0;
    const Result result = fat_span(cluster, &bytes, &first, &entries);
    if (result != Result::ok) return result;
    *value = cluster - first < entries ? entry_codec(geometry_.type).load(bytes, cluster - first) : 0;
    return Result::ok;
}

// Walks the FAT stretch by stretch. Clusters are numbered from 2, so a volume of 1,000 has 2 to
// 1,001 and the end is 1,002. Changes still in memory are counted too, since fat_span shows them.
Result Volume::count_free_clusters() {
    const Geometry &g = geometry_;
    const EntryCodec &codec = entry_codec(g.type);
    const std::uint64_t end = std::uint64_t{g.cluster_count} + 2;
    std::uint32_t free = 0;
    for (std::uint64_t cluster = 2; cluster < end;) {
        const std::uint8_t *bytes = nullptr;
        std::uint32_t first = 0;
        std::uint32_t entries = 0;
        const Result result = fat_span(static_cast<std::uint32_t>(cluster), &bytes, &first, &entries);
        if (result != Result::ok) return result;
        const std::uint64_t stop = std::min<std::uint64_t>(end, std::uint64_t{first} + entries);
        if (stop <= cluster) break;  // past the FAT's bytes: no entry, not counted
        for (; cluster < stop; ++cluster)
            if (codec.load(bytes, static_cast<std::uint32_t>(cluster) - first) == 0) ++free;
    }
    free_ = free;
    free_known_ = true;
    // With changes waiting, the count describes the FAT in memory and not the one on the disk, so
    // it is noted as written just when there are none.
    if (whole_dirty_.empty() && dirty_units_.empty()) note_free_written();
    return Result::ok;
}

// Takes the count from the cheapest source that has it: the one kept, then FSInfo, then a walk
// over the FAT. An FSInfo sector that cannot be read or is not valid is no error here; it leads to
// the walk.
Result Volume::free_clusters(std::uint32_t *count) {
    if (!free_known_) {
        const Geometry &g = geometry_;
        if (g.type == FatType::fat32 && g.fsinfo_sector != 0) {
            std::vector<std::uint8_t> sector(g.bytes_per_sector);
            if (read(std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector, sector.data(), sector.size()) ==
                    Result::ok &&
                read_fsinfo(sector.data(), sector.size(), g.cluster_count, &free_)) {
                free_known_ = true;
                note_free_written();
            }
        }
        if (!free_known_) {
            const Result result = count_free_clusters();
            if (result != Result::ok) return result;
        }
    }
    *count = free_;
    return Result::ok;
}

// Takes a new count from the disk and compares it with the one kept. A different count, or none
// kept before, makes the claims unknown. A change that leaves the count equal does not show here;
// the sums in window_at can still find it.
void Volume::refresh_free_count() {
    const Geometry &g = geometry_;
    const bool had = free_known_;
    const std::uint32_t before = free_;
    bool fresh = false;
    std::uint32_t count = 0;
    if (g.type == FatType::fat32 && g.fsinfo_sector != 0) {
        std::vector<std::uint8_t> sector(g.bytes_per_sector);
        if (read(std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector, sector.data(), sector.size()) ==
                Result::ok &&
            read_fsinfo(sector.data(), sector.size(), g.cluster_count, &count)) {
            fresh = true;
            // Where the search for free clusters starts, when FSInfo knows.
            const std::uint32_t hint = load32(sector.data() + 492);
            // Offset 492 of FSInfo holds the next free cluster. It is taken on the first count
            // alone; after that next_free_ follows the volume's own allocations, which a hint from
            // the disk would set back.
            if (!had && valid_cluster(hint)) next_free_ = hint;
        }
    }
    if (!fresh && whole_fat() && load_whole_fat() == Result::ok) {
        count = count_free(fat_.data(), fat_.size(), g.type, g.cluster_count);
        fresh = true;
    }
    // A count kept from before stands for a large FAT without a valid
    // FSInfo: it is not counted again at every write.
    if (!fresh) return;
    // Another program changed the volume since zivo last wrote it: what its
    // chains claim is walked again when it is next needed.
    if (!had || count != before) claims_known_ = false;
    free_ = count;
    free_known_ = true;
    note_free_written();
}

// Counts the capacity of the buffers, not their size, since that is the memory they hold.
std::size_t Volume::fat_bytes_held() const {
    std::size_t held = fat_.capacity() + dirty_units_.size() * unit_bytes;
    for (const Window &w : windows_) held += w.data.capacity();
    return held;
}

Result Volume::fat_for_writing() { return writing_ ? Result::ok : Result::read_only; }

// A whole FAT is changed in place, so its old entries are gone and it has to be read again.
// Windows still hold the disk's entries, so there it is enough to drop the changed units. The
// swaps give the memory back, which clear would not do.
void Volume::forget_fat_changes() {
    frees_pending_ = false;
    if (!whole_dirty_.empty()) {
        fat_loaded_ = false;
        std::vector<std::uint8_t>().swap(fat_);
    }
    std::vector<bool>().swap(whole_dirty_);
    dirty_units_.clear();
}

// Changes one entry in memory and keeps the free count in step. An entry past the FAT's bytes is
// passed over with ok. It does not check writing_: set_link, allocate_run and free_chain do that
// before they call it.
Result Volume::store_link(std::uint32_t cluster, std::uint32_t value) {
    const EntryCodec &codec = entry_codec(geometry_.type);
    const std::uint64_t byte = codec.first_byte(cluster);
    std::uint32_t old = 0;
    if (whole_fat()) {
        const Result result = load_whole_fat();
        if (result != Result::ok) return result;
        if (cluster >= codec.entries_in(fat_.size())) return Result::ok;
        old = codec.load(fat_.data(), cluster);
        codec.store(fat_.data(), cluster, value);
        // The units the entry lies in: a FAT12 entry may straddle two.
        if (whole_dirty_.empty()) whole_dirty_.resize((fat_.size() + unit_bytes - 1) / unit_bytes);
        // The entry of FAT12 cluster 341 starts at byte 511 and ends at byte 512, so units 0 and 1
        // are both marked. With one mark, half of the entry would stay old on the disk.
        whole_dirty_[byte / unit_bytes] = true;
        whole_dirty_[(byte + codec.span() - 1) / unit_bytes] = true;
    } else {
        if (byte >= fat_bytes_) return Result::ok;
        const auto unit = static_cast<std::uint32_t>(byte / unit_bytes);
        auto changed = dirty_units_.find(unit);
        if (changed == dirty_units_.end()) {
            const std::uint8_t *bytes = nullptr;
            std::uint32_t first = 0;
            std::uint32_t entries = 0;
            const Result result = fat_span(cluster, &bytes, &first, &entries);
            if (result != Result::ok) return result;
            // The unit is copied out because its window may be read over before the change is
            // written. In a short last unit the rest stays 0, and write_units cuts it off again.
            std::array<std::uint8_t, unit_bytes> copy{};
            std::copy(bytes, bytes + std::size_t{entries} * 4, copy.begin());
            changed = dirty_units_.emplace(unit, copy).first;
        }
        const std::uint32_t at =
            cluster - static_cast<std::uint32_t>(codec.entries_in(std::uint64_t{unit} * unit_bytes));
        old = codec.load(changed->second.data(), at);
        codec.store(changed->second.data(), at, value);
    }
    const bool was_free = old == 0;
    // end_of_chain has all value bits of an entry set, so it serves as the mask here: bits outside
    // it do not make an entry used.
    const bool is_free = (value & codec.end_of_chain) == 0;
    // The count moves when an entry changes between free and used. Pointing a used entry at
    // another cluster leaves it alone, and so do the entries below cluster 2.
    if (free_known_ && valid_cluster(cluster) && was_free != is_free) {
        if (is_free)
            ++free_;
        else if (free_ > 0)
            --free_;
    }
    // Once set, this stays set until write_fat has written the units or forget_fat_changes drops
    // them, so one freed cluster holds back the spill for the rest of the batch. A whole FAT has
    // no dirty_units_ and does not spill at all.
    frees_pending_ = frees_pending_ || (is_free && !was_free);
    // A long copy's chain reaches every FAT copy before its data is flushed
    // when its changed units would take more memory than allowed: nothing
    // refers to it yet, and no freed cluster goes with it.
    if (!frees_pending_ && dirty_units_.size() * unit_bytes > limits_.dirty_bytes) return spill_units();
    return Result::ok;
}

Result Volume::set_link(std::uint32_t cluster, std::uint32_t value) {
    const Result result = fat_for_writing();
    return result == Result::ok ? store_link(cluster, value) : result;
}

// Finds the first cluster from from up to, but not including, end that can be taken, or with free
// false the first that cannot. A result equal to end means there is none. Used in turn, the two
// searches give the start of a free run and the cluster after it.
Result Volume::find_cluster(std::uint32_t from, std::uint32_t end, bool free, std::uint32_t *found) {
    const EntryCodec &codec = entry_codec(geometry_.type);
    for (std::uint32_t cluster = from; cluster < end;) {
        const std::uint8_t *bytes = nullptr;
        std::uint32_t first = 0;
        std::uint32_t entries = 0;
        const Result result = fat_span(cluster, &bytes, &first, &entries);
        if (result != Result::ok) return result;
        const auto stop =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::uint64_t{first} + entries));
        if (stop <= cluster) {
            // Past the FAT's bytes: no cluster there can be taken.
            *found = free ? end : cluster;
            return Result::ok;
        }
        for (; cluster < stop; ++cluster) {
            if (free_for_taking(cluster, codec.load(bytes, cluster - first)) == free) {
                *found = cluster;
                return Result::ok;
            }
        }
    }
    *found = end;
    return Result::ok;
}

// Takes n clusters and adds them to the chain in extents, whose last cluster must be the end of
// that chain. The search comes first and changes no entry, so a disk_full leaves FAT, claims and
// extents as they were. A contiguous run is a wish: when none is found, pieces are taken.
Result Volume::allocate_run(std::uint32_t n, std::vector<Extent> &extents, bool contiguous) {
    if (!writing_) return Result::read_only;
    if (n == 0) return Result::ok;
    if (const Result r = know_claims(); r != Result::ok) return r;
    const Geometry &g = geometry_;
    const std::uint32_t end = g.cluster_count + 2;
    const std::uint32_t start = valid_cluster(next_free_) ? next_free_ : 2;
    std::vector<Extent> taken;
    std::uint64_t got = 0;
    if (contiguous && n > 1) {
        // The first run long enough, from where the last allocation ended;
        // a run never wraps past the volume's last cluster.
        std::uint64_t looked = 0;
        for (const auto &[from, to] : {std::pair{start, end}, std::pair{std::uint32_t{2}, start}}) {
            for (std::uint32_t cluster = from; cluster < to && looked < run_search_limit && taken.empty();) {
                std::uint32_t first = 0;
                std::uint32_t stop = 0;
                if (const Result r = find_cluster(cluster, to, true, &first); r != Result::ok) return r;
                if (first >= to) break;
                // The search for the run's end stops after n clusters, so a large free area is not
                // walked in full. For 8 clusters from 100 the limit is 108; when cluster 105 is
                // used, the run of 5 is too short and the search goes on from 105.
                const std::uint32_t limit = to - first > n ? first + n : to;
                if (const Result r = find_cluster(first, limit, false, &stop); r != Result::ok) return r;
                looked += stop - cluster;
                if (stop - first >= n) taken.push_back({first, n});
                cluster = stop;
            }
        }
        got = taken.empty() ? 0 : n;
    }
    // Here free runs are taken as they come, the last one cut to what is still needed. For 10
    // clusters, with 20 to 23 free and a long run from 50, that gives 4 from 20 and 6 from 50.
    if (taken.empty()) {
        for (const auto &[from, to] : {std::pair{start, end}, std::pair{std::uint32_t{2}, start}}) {
            for (std::uint32_t cluster = from; cluster < to && got < n;) {
                std::uint32_t first = 0;
                std::uint32_t stop = 0;
                if (const Result r = find_cluster(cluster, to, true, &first); r != Result::ok) return r;
                if (first >= to) break;
                const std::uint32_t limit =
                    to - first > n - got ? first + static_cast<std::uint32_t>(n - got) : to;
                if (const Result r = find_cluster(first, limit, false, &stop); r != Result::ok) return r;
                taken.push_back({first, stop - first});
                got += stop - first;
                cluster = stop;
            }
        }
    }
    if (got < n) return Result::disk_full;

    const std::uint32_t end_mark = entry_codec(g.type).end_of_chain;
    if (!extents.empty()) {
        const Extent &last = extents.back();
        if (const Result r = store_link(last.first + last.count - 1, taken.front().first); r != Result::ok)
            return r;
    }
    // Links each cluster to the next one, and the last of a run to the first of the following run.
    // With runs of 4 from 20 and 6 from 50, entry 23 gets 50 and entry 55 the end mark.
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const Extent &run = taken[k];
        for (std::uint32_t i = 0; i < run.count; ++i) {
            const std::uint32_t cluster = run.first + i;
            const std::uint32_t next = i + 1 < run.count      ? cluster + 1
                                       : k + 1 < taken.size() ? taken[k + 1].first
                                                              : end_mark;
            if (const Result r = store_link(cluster, next); r != Result::ok) return r;
            claimed_.set(cluster);
        }
    }
    const Extent &last = taken.back();
    next_free_ = last.first + last.count < end ? last.first + last.count : 2;
    // A run that starts right after the last extent makes that one longer: 5 clusters from 10 and
    // 3 from 15 become 8 from 10. This comes after all links are stored, so extents does not
    // change when a store fails.
    for (const Extent &run : taken) {
        if (!extents.empty() && extents.back().first + extents.back().count == run.first)
            extents.back().count += run.count;
        else
            extents.push_back(run);
    }
    return Result::ok;
}

Result Volume::allocate(std::uint32_t n, std::vector<std::uint32_t> &clusters) {
    std::vector<Extent> extents;
    // The chain's last cluster goes in as an extent of its own, so that allocate_run links the new
    // clusters to it.
    if (!clusters.empty()) extents.push_back({clusters.back(), 1});
    const std::size_t seeded = extents.size();
    const Result result = allocate_run(n, extents, false);
    if (result != Result::ok) return result;
    for (std::size_t k = 0; k < extents.size(); ++k)
        for (std::uint32_t i = k == 0 ? static_cast<std::uint32_t>(seeded) : 0; i < extents[k].count; ++i)
            clusters.push_back(extents[k].first + i);
    return Result::ok;
}

// Frees a chain in memory from its first cluster on. Each link is read before its entry is set to
// 0, or the way to the rest would be lost. The steps are bounded by the number of clusters. An
// entry of kind bad ends the walk and is left as it is, and a failure ends it without a word to
// the caller.
void Volume::free_chain(std::uint32_t first) {
    if (!valid_cluster(first) || !writing_) return;
    std::uint32_t cluster = first;
    for (std::uint64_t steps = 0; steps < geometry_.cluster_count; ++steps) {
        std::uint32_t value = 0;
        if (link(cluster, &value) != Result::ok) return;
        const Link kind = classify(value, geometry_.type, geometry_.cluster_count);
        if (kind == Link::bad) return;
        if (store_link(cluster, 0) != Result::ok) return;
        claimed_.reset(cluster);
        if (kind != Link::next) return;
        cluster = value;
    }
}

// Writes the changed units to every copy of the FAT, then brings windows and sums up to date. The
// changes are forgotten at the end alone, so after a failed write they are all still in memory.
Result Volume::write_units() {
    const Geometry &g = geometry_;
    const std::uint64_t fat_start = std::uint64_t{g.first_fat_sector} * g.bytes_per_sector;
    const std::uint64_t copy_bytes = std::uint64_t{g.fat_sectors} * g.bytes_per_sector;
    std::vector<std::uint8_t> run;
    // Every copy whole before the next: a write cut short leaves the first right.
    for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
        const std::uint64_t base = fat_start + copy * copy_bytes;
        if (!whole_dirty_.empty()) {
            for (std::size_t unit = 0; unit < whole_dirty_.size();) {
                if (!whole_dirty_[unit]) {
                    ++unit;
                    continue;
                }
                std::size_t last = unit;
                while (last < whole_dirty_.size() && whole_dirty_[last]) ++last;
                // Neighbouring changed units go out in one write. Units 3, 4 and 7 make two: bytes
                // 1,536 to 2,559 and 3,584 to 4,095. The end is cut to the FAT's size, as its last
                // unit may be short.
                const std::size_t from = unit * unit_bytes;
                const std::size_t to = std::min(last * unit_bytes, fat_.size());
                if (const Result r = write(base + from, fat_.data() + from, to - from); r != Result::ok)
                    return r;
                unit = last;
            }
        }
        for (auto at = dirty_units_.begin(); at != dirty_units_.end();) {
            const std::uint32_t first = at->first;
            std::uint32_t next = first;
            run.clear();
            for (; at != dirty_units_.end() && at->first == next; ++at, ++next) {
                const std::uint64_t unit_start = std::uint64_t{at->first} * unit_bytes;
                const auto size =
                    static_cast<std::size_t>(std::min<std::uint64_t>(unit_bytes, fat_bytes_ - unit_start));
                run.insert(run.end(), at->second.begin(),
                           at->second.begin() + static_cast<std::ptrdiff_t>(size));
            }
            if (const Result r = write(base + std::uint64_t{first} * unit_bytes, run.data(), run.size());
                r != Result::ok)
                return r;
        }
    }
    // The windows read before hold what is now on disk, and so do their sums.
    for (const auto &[unit, bytes] : dirty_units_) {
        const std::uint64_t unit_start = std::uint64_t{unit} * unit_bytes;
        const auto index = static_cast<std::size_t>(unit_start / limits_.window_bytes);
        // The old sum is made void for windows not in memory too. Otherwise window_at would take
        // this volume's own write for a change by another program when it next reads them.
        if (index < window_sums_.size()) window_sums_[index] = 0;
        for (Window &w : windows_) {
            if (w.bytes == 0 || unit_start < w.start || unit_start >= w.start + w.bytes) continue;
            const std::size_t size = std::min<std::size_t>(unit_bytes, w.bytes - (unit_start - w.start));
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size),
                      w.data.begin() + static_cast<std::ptrdiff_t>(unit_start - w.start));
        }
    }
    // Sums are made again once all units are copied in, so a window with many changed units is
    // summed once. A window not in memory keeps 0 until it is read.
    for (const Window &w : windows_) {
        const auto index = static_cast<std::size_t>(w.start / limits_.window_bytes);
        if (w.bytes != 0 && index < window_sums_.size() && window_sums_[index] == 0)
            window_sums_[index] = fat_sum(w.data.data(), w.bytes);
    }
    if (!whole_dirty_.empty()) fat_sum_ = fat_sum(fat_.data(), fat_.size());
    std::vector<bool>().swap(whole_dirty_);
    dirty_units_.clear();
    return Result::ok;
}

// Writes the units early to free their memory. mark_dirty comes first, and nothing is written to
// the FAT when it fails. There is no flush here; spilled_ makes the later write_fat do that and
// FSInfo, even when no changed unit is left by then.
Result Volume::spill_units() {
    Result result = mark_dirty();
    if (result == Result::ok) result = write_units();
    if (result != Result::ok) {
        keep_dirty();
        return result;
    }
    spilled_ = true;
    return Result::ok;
}

// Finishes a batch in a fixed order: the FAT copies, then FSInfo, then the flush. With nothing
// changed or spilled it returns before it touches the disk. Each failure on the way goes through
// failed, so keep_dirty runs before the result is returned.
Result Volume::write_fat() {
    if (!writing_) return Result::read_only;
    if (whole_dirty_.empty() && dirty_units_.empty() && !spilled_) return Result::ok;
    const Geometry &g = geometry_;
    const auto failed = [this](Result result) {
        keep_dirty();
        return result;
    };
    if (const Result r = write_units(); r != Result::ok) return failed(r);
    spilled_ = false;
    frees_pending_ = false;
    if (g.type == FatType::fat32 && g.fsinfo_sector != 0) {
        // The free count is kept true where FSInfo has a valid sector for it.
        std::vector<std::uint8_t> sector(g.bytes_per_sector);
        const std::uint64_t at = std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector;
        std::uint32_t free = 0;
        // An FSInfo sector that cannot be read or is refused by write_fsinfo is left as it is and
        // does not fail the write, but a failed write of it does. The count is asked for after
        // write_units, so a walk over the FAT would see what is now on the disk.
        if (read(at, sector.data(), sector.size()) == Result::ok && free_clusters(&free) == Result::ok &&
            write_fsinfo(sector.data(), sector.size(), free, next_free_)) {
            if (const Result r = write(at, sector.data(), sector.size()); r != Result::ok) return failed(r);
        }
    }
    note_free_written();
    const Result result = flush();
    return result == Result::ok ? result : failed(result);
}

}  // namespace zivo::fat
