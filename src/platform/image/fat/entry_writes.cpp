#include "platform/image/fat/entry_writes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/image/fat/short_name_making.h"

namespace zivo::fat {

namespace {

constexpr std::uint8_t deleted_mark = 0xE5;
constexpr std::uint8_t long_name_attribute = 0x0F;

// What a scan of a folder's slots found: the short names it holds, and where
// a run of free slots long enough for a new entry starts.
struct FolderRoom {
    std::unordered_set<std::string> names;  // the eleven bytes of every short entry
    bool found = false;
    std::uint32_t first_slot = 0;
    std::uint32_t grow_clusters = 0;  // the folder must grow by these to hold the run
    std::uint32_t last_cluster = 0;   // of the folder's chain, which they would follow
};

// Reads every slot of the folder. A deleted slot and every slot from the
// end mark on are free; the first run of `needed` free slots is taken, or
// else the run that ends the folder, grown by whole clusters (never a fixed
// root, never past 65,536 slots). folder_full when there is no such run;
// the names are all gathered then too.
Result find_room(Volume &volume, std::uint32_t folder, std::uint32_t needed, FolderRoom &room) {
    const Geometry &g = volume.geometry();
    SlotCursor slots(volume, folder);
    std::uint32_t count = 0;  // slots read so far
    std::uint32_t run_start = 0;
    std::uint32_t run = 0;
    bool ended = false;
    for (const std::uint8_t *raw = nullptr;; ++count) {
        const SlotCursor::Step step = slots.next(&raw);
        if (step == SlotCursor::Step::broken) return Result::broken;
        if (step == SlotCursor::Step::end) break;
        ended = ended || raw[0] == 0;
        if (ended || raw[0] == deleted_mark) {
            if (run == 0) run_start = count;
            ++run;
            if (run >= needed && !room.found) {
                room.found = true;
                room.first_slot = run_start;
            }
            continue;
        }
        run = 0;
        if (raw[11] != long_name_attribute) room.names.emplace(reinterpret_cast<const char *>(raw), 11);
    }
    if (room.found) return Result::ok;
    if (slots.folder() == 0) return Result::folder_full;
    const std::uint32_t start = run > 0 ? run_start : count;
    if (std::uint64_t{start} + needed > max_folder_slots) return Result::folder_full;
    const std::uint32_t per_cluster = g.cluster_bytes / entry_bytes;
    const std::uint32_t missing = needed - (count - start);
    room.found = true;
    room.first_slot = start;
    room.grow_clusters = (missing + per_cluster - 1) / per_cluster;
    room.last_cluster = slots.cluster();
    return Result::ok;
}

bool taken(const FolderRoom &room, const std::uint8_t name[11]) {
    return room.names.count(std::string(reinterpret_cast<const char *>(name), 11)) != 0;
}

// The short name of a new entry and whether it needs long-name slots;
// folder_full when every ~N tail is taken.
Result choose_short_name(const char *host_name, const FolderRoom &room, std::uint8_t name[11],
                         bool *long_name) {
    bool needs_tail = false;
    std::uint8_t basis[11];
    short_name_basis(host_name, basis, &needs_tail);
    *long_name = !is_plain_short_name(host_name);
    if (!needs_tail && !taken(room, basis) && !is_device_name(basis)) {
        std::memcpy(name, basis, 11);
        return Result::ok;
    }
    *long_name = true;
    for (std::uint32_t n = 1; n <= 999999; ++n) {
        short_name_with_tail(basis, n, name);
        if (!taken(room, name)) return Result::ok;
    }
    return Result::folder_full;
}

// Ends a write whatever became of it: its result, or when it went well the
// result of clearing the dirty bit.
Result finish(Volume &volume, Result result) {
    const Result ended = volume.end_write();
    return result != Result::ok ? result : ended;
}

// A write of the volume's folders that failed half-way: the dirty bit stays.
Result failed(Volume &volume, Result result) {
    volume.keep_dirty();
    return finish(volume, result);
}

// Inside a hold the batch flushes once for all of its entries.
Result flush_unless_held(Volume &volume) { return volume.held() ? Result::ok : volume.flush(); }

void dos_stamp(std::time_t modified, std::uint16_t *date, std::uint16_t *time) {
    std::tm local{};
    if (::localtime_r(&modified, &local) != nullptr && dos_date_time(local, date, time)) return;
    // Outside what DOS stores: the nearest end of its range.
    const bool early = local.tm_year < 80;
    *date =
        early ? static_cast<std::uint16_t>(1 << 5 | 1) : static_cast<std::uint16_t>(127 << 9 | 12 << 5 | 31);
    *time = early ? 0 : static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
}

// The slots of one entry, its long-name slots and its short entry: where
// each lies on the volume, and their bytes.
struct EntrySlots {
    std::uint32_t count = 0;
    std::uint64_t offset[max_long_name_slots + 1] = {};
    std::uint8_t raw[(max_long_name_slots + 1) * entry_bytes] = {};
};

Result locate_slots(Volume &volume, std::uint32_t folder, std::uint32_t first, std::uint32_t count,
                    EntrySlots &slots) {
    if (count == 0 || count > max_long_name_slots + 1) return Result::broken;
    SlotCursor cursor(volume, folder);
    slots.count = count;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (const Result r = cursor.seek(first + k); r != Result::ok) return r;
        slots.offset[k] = cursor.position();
    }
    return Result::ok;
}

// The end of the run of slots from begin on that lie in begin's sector, one
// after another: the slots one write covers.
std::uint32_t group_end(const Volume &volume, const EntrySlots &slots, std::uint32_t begin) {
    const std::uint32_t sector = volume.geometry().bytes_per_sector;
    std::uint32_t end = begin + 1;
    while (end < slots.count && slots.offset[end] / sector == slots.offset[begin] / sector &&
           slots.offset[end] == slots.offset[end - 1] + entry_bytes)
        ++end;
    return end;
}

Result write_group(Volume &volume, const EntrySlots &slots, std::uint32_t begin, std::uint32_t end) {
    return volume.write(slots.offset[begin], slots.raw + std::size_t{begin} * entry_bytes,
                        std::size_t{end - begin} * entry_bytes);
}

// Reads the entry's slots as they are now: changed when they are not what
// they were when the entry was found, which another program wrote.
Result entry_as_found(Volume &volume, std::uint32_t folder, const FolderEntry &entry, EntrySlots &slots) {
    if (entry.slot < entry.first_slot) return Result::broken;
    if (const Result r =
            locate_slots(volume, folder, entry.first_slot, entry.slot - entry.first_slot + 1, slots);
        r != Result::ok)
        return r;
    for (std::uint32_t begin = 0; begin < slots.count;) {
        const std::uint32_t end = group_end(volume, slots, begin);
        if (const Result r = volume.read(slots.offset[begin], slots.raw + std::size_t{begin} * entry_bytes,
                                         std::size_t{end - begin} * entry_bytes);
            r != Result::ok)
            return r;
        begin = end;
    }
    return checksum32(slots.raw, std::size_t{slots.count} * entry_bytes) == entry.slots_sum ? Result::ok
                                                                                            : Result::changed;
}

// The bytes gathered for whole clusters from the file's cluster `written`
// on (bytes a multiple of the cluster size), one write to each run of
// clusters in a row.
Result write_out(NewFile &file, std::size_t bytes) {
    Volume &volume = *file.volume;
    if (const Result r = volume.mark_dirty(); r != Result::ok) return r;
    const std::uint64_t cluster_bytes = volume.geometry().cluster_bytes;
    std::size_t k = 0;
    std::uint64_t skip = file.written;
    while (k < file.extents.size() && skip >= file.extents[k].count) skip -= file.extents[k++].count;
    for (std::size_t done = 0; done < bytes; ++k, skip = 0) {
        if (k >= file.extents.size()) return Result::broken;
        const Extent &run = file.extents[k];
        const auto part = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes - done, (run.count - skip) * cluster_bytes));
        const auto cluster = static_cast<std::uint32_t>(run.first + skip);
        if (const Result r = volume.write(volume.cluster_offset(cluster), file.pending.data() + done, part);
            r != Result::ok)
            return r;
        done += part;
    }
    file.written += bytes / cluster_bytes;
    return Result::ok;
}

// The cluster at an index along the file's chain.
std::uint32_t cluster_at(const NewFile &file, std::uint64_t index) {
    for (const Extent &run : file.extents) {
        if (index < run.count) return run.first + static_cast<std::uint32_t>(index);
        index -= run.count;
    }
    return 0;
}

// Gives back, in memory, the clusters past the first keep that the file
// took for data that never came.
Result give_back(NewFile &file, std::uint64_t keep) {
    Volume &volume = *file.volume;
    if (keep >= file.clusters) return Result::ok;
    if (keep == 0) {
        volume.free_chain(file.extents.front().first);
        file.extents.clear();
    } else {
        const std::uint32_t last = cluster_at(file, keep - 1);
        const std::uint32_t first_given = cluster_at(file, keep);
        if (const Result r = volume.set_link(last, end_of_chain(volume.geometry().type)); r != Result::ok)
            return r;
        volume.free_chain(first_given);
        std::uint64_t left = keep;
        std::size_t k = 0;
        for (; left > file.extents[k].count; ++k) left -= file.extents[k].count;
        file.extents[k].count = static_cast<std::uint32_t>(left);
        file.extents.resize(k + 1);
    }
    file.clusters = keep;
    return Result::ok;
}

// The folder's new clusters after its last one, zeroed: every slot after
// the new entry is free.
Result grow_folder(NewFile &file) {
    Volume &volume = *file.volume;
    if (!volume.valid_cluster(file.folder_last)) return Result::broken;
    std::vector<std::uint32_t> grown{file.folder_last};
    Result result = volume.allocate(file.folder_clusters, grown);
    const std::vector<std::uint8_t> zeros(volume.geometry().cluster_bytes, 0);
    for (std::size_t k = 1; k < grown.size() && result == Result::ok; ++k)
        result = volume.write(volume.cluster_offset(grown[k]), zeros.data(), zeros.size());
    return result;
}

// What the file gathers before it writes: a megabyte of whole clusters.
std::size_t write_chunk(std::uint32_t cluster_bytes) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    return std::max<std::size_t>(chunk / cluster_bytes, 1) * cluster_bytes;
}

}  // namespace

Result delete_entry(Volume &volume, std::uint32_t folder, const FolderEntry &entry) {
    if (const Result r = volume.begin_write(true); r != Result::ok) return r;
    EntrySlots slots;
    if (const Result r = entry_as_found(volume, folder, entry, slots); r != Result::ok)
        return finish(volume, r);
    if (const Result r = volume.check_chain(entry.entry.first_cluster); r != Result::ok)
        return finish(volume, r);
    Result result = volume.mark_dirty();
    if (result == Result::ok) result = flush_unless_held(volume);
    if (result != Result::ok) return finish(volume, result);
    for (std::uint32_t k = 0; k < slots.count; ++k) slots.raw[std::size_t{k} * entry_bytes] = deleted_mark;
    // The sector of the short entry first, with the long-name slots it
    // holds: the file is gone with that one write. Then the sectors of the
    // rest of its long name, the nearest first.
    std::uint32_t begins[max_long_name_slots + 1];
    std::uint32_t groups = 0;
    for (std::uint32_t begin = 0; begin < slots.count; begin = group_end(volume, slots, begin))
        begins[groups++] = begin;
    for (std::uint32_t g = groups; g-- > 0;) {
        const std::uint32_t end = g + 1 < groups ? begins[g + 1] : slots.count;
        if (const Result r = write_group(volume, slots, begins[g], end); r != Result::ok)
            return failed(volume, r);
    }
    if (const Result r = flush_unless_held(volume); r != Result::ok) return failed(volume, r);
    volume.free_chain(entry.entry.first_cluster);
    return finish(volume, volume.held() ? Result::ok : volume.write_fat());
}

Result set_entry_attribute(Volume &volume, std::uint32_t folder, const FolderEntry &entry,
                           std::uint8_t attribute) {
    if (const Result r = volume.begin_write(false); r != Result::ok) return r;
    EntrySlots slots;
    if (const Result r = entry_as_found(volume, folder, entry, slots); r != Result::ok)
        return finish(volume, r);
    Result result = volume.mark_dirty();
    if (result == Result::ok) result = flush_unless_held(volume);
    if (result != Result::ok) return finish(volume, result);
    if (const Result r = volume.write(slots.offset[slots.count - 1] + 11, &attribute, 1); r != Result::ok)
        return failed(volume, r);
    return finish(volume, flush_unless_held(volume));
}

Result begin_new_file(const std::shared_ptr<Volume> &volume, std::uint32_t folder, const char *host_name,
                      const FolderEntry *replaced, std::uint64_t expected_size, NewFile &file) {
    file = NewFile{};
    file.volume = volume;
    file.folder = folder;
    if (expected_size > 0xFFFFFFFFu) return Result::too_large;
    if (const Result r = volume->begin_write(true); r != Result::ok) return r;
    const std::uint32_t cluster_bytes = volume->geometry().cluster_bytes;
    // A file whose size is known is refused before anything is written.
    std::uint32_t free = 0;
    if (const Result r = volume->free_clusters(&free); r != Result::ok) return finish(*volume, r);
    const std::uint64_t needed = (expected_size + cluster_bytes - 1) / cluster_bytes;
    // The chain of a file replaced stays in use until the new one is whole.
    if (needed > free) return finish(*volume, Result::disk_full);
    if (replaced != nullptr) {
        EntrySlots slots;
        if (const Result r = entry_as_found(*volume, folder, *replaced, slots); r != Result::ok)
            return finish(*volume, r);
        if (const Result r = volume->check_chain(replaced->entry.first_cluster); r != Result::ok)
            return finish(*volume, r);
        file.replacing = true;
        file.old = *replaced;
    } else {
        FolderRoom room;
        bool long_name = false;
        // The most slots the name can need; the scan sees every short name first.
        if (const Result r = find_room(*volume, folder, max_long_name_slots + 1, room);
            r != Result::ok && r != Result::folder_full)
            return finish(*volume, r);
        if (const Result r = choose_short_name(host_name, room, file.short_name, &long_name); r != Result::ok)
            return finish(*volume, r);
        if (long_name) {
            file.long_count = write_long_name(host_name, file.short_name, file.long_slots);
            if (file.long_count == 0) return finish(*volume, Result::bad_name);
        }
        // Now the room for exactly the slots this name takes.
        FolderRoom exact;
        if (const Result r =
                find_room(*volume, folder, static_cast<std::uint32_t>(file.long_count) + 1, exact);
            r != Result::ok)
            return finish(*volume, r);
        file.first_slot = exact.first_slot;
        file.folder_clusters = exact.grow_clusters;
        file.folder_last = exact.last_cluster;
        if (needed + file.folder_clusters > free) return finish(*volume, Result::disk_full);
    }
    if (needed > 0) {
        if (const Result r = volume->allocate_run(static_cast<std::uint32_t>(needed), file.extents, true);
            r != Result::ok)
            return finish(*volume, r);
        file.clusters = needed;
    }
    file.pending.reserve(write_chunk(cluster_bytes));
    file.open = true;
    return Result::ok;
}

Result write_new_file(NewFile &file, const void *data, std::size_t size) {
    if (!file.open) return Result::read_only;
    if (file.size + size > 0xFFFFFFFFu) {
        abandon_new_file(file);
        return Result::too_large;
    }
    Volume &volume = *file.volume;
    const std::uint32_t cluster_bytes = volume.geometry().cluster_bytes;
    // The clusters are taken as the bytes come, so that the file's first
    // cluster is known as soon as it holds data.
    const std::uint64_t needed = (file.size + size + cluster_bytes - 1) / cluster_bytes;
    if (needed > file.clusters) {
        if (const Result r =
                volume.allocate_run(static_cast<std::uint32_t>(needed - file.clusters), file.extents, false);
            r != Result::ok) {
            abandon_new_file(file);
            return r;
        }
        file.clusters = needed;
    }
    const std::size_t chunk = write_chunk(cluster_bytes);
    const auto *in = static_cast<const std::uint8_t *>(data);
    while (size > 0) {
        const std::size_t part = std::min(size, chunk - file.pending.size());
        file.pending.insert(file.pending.end(), in, in + part);
        in += part;
        size -= part;
        file.size += part;
        if (file.pending.size() == chunk) {
            if (const Result r = write_out(file, chunk); r != Result::ok) {
                abandon_new_file(file);
                return r;
            }
            file.pending.clear();
        }
    }
    return Result::ok;
}

void new_file_identity(const NewFile &file, std::uint32_t *folder, std::uint32_t *slot,
                       std::uint32_t *first_cluster) {
    *folder = file.folder;
    *slot = file.replacing ? file.old.slot : file.first_slot + static_cast<std::uint32_t>(file.long_count);
    *first_cluster = file.size > 0 && !file.extents.empty() ? file.extents.front().first : 0;
}

Result commit_new_file(NewFile &file, std::time_t modified, std::uint8_t attribute) {
    if (!file.open) return Result::read_only;
    file.open = false;
    Volume &volume = *file.volume;
    const Geometry &g = volume.geometry();
    // The data, and the folder's new clusters; then every FAT copy; then the entry.
    if (const Result r = volume.mark_dirty(); r != Result::ok) return finish(volume, r);
    if (!file.pending.empty()) {
        const std::size_t whole =
            (file.pending.size() + g.cluster_bytes - 1) / g.cluster_bytes * g.cluster_bytes;
        file.pending.resize(whole, 0);
        if (const Result r = write_out(file, whole); r != Result::ok) return finish(volume, r);
        file.pending.clear();
    }
    if (const Result r = give_back(file, (file.size + g.cluster_bytes - 1) / g.cluster_bytes);
        r != Result::ok)
        return finish(volume, r);
    if (file.folder_clusters > 0) {
        if (const Result r = grow_folder(file); r != Result::ok) return finish(volume, r);
    }
    if (const Result r = volume.flush(); r != Result::ok) return finish(volume, r);
    if (const Result r = volume.write_fat(); r != Result::ok) return finish(volume, r);

    std::uint16_t date = 0;
    std::uint16_t time = 0;
    dos_stamp(modified, &date, &time);
    const std::uint32_t first_cluster = file.size > 0 ? file.extents.front().first : 0;
    const bool fat32 = g.type == FatType::fat32;
    EntrySlots slots;
    if (file.replacing) {
        // The entry keeps its name and its place.
        Result result = locate_slots(volume, file.folder, file.old.slot, 1, slots);
        if (result == Result::ok) result = volume.read(slots.offset[0], slots.raw, entry_bytes);
        if (result != Result::ok) return finish(volume, result);
        std::uint8_t name[11];
        std::memcpy(name, slots.raw, sizeof name);
        write_short_entry(slots.raw, name, attribute, time, date, first_cluster,
                          static_cast<std::uint32_t>(file.size), fat32);
        if (const Result r = write_group(volume, slots, 0, 1); r != Result::ok) return failed(volume, r);
        if (const Result r = volume.flush(); r != Result::ok) return failed(volume, r);
        if (file.old.entry.first_cluster != first_cluster) volume.free_chain(file.old.entry.first_cluster);
        return finish(volume, volume.write_fat());
    }
    // The long name's slots, then the short entry after them; the slots
    // that share a sector in one write, so that the file appears whole with
    // the write of the short entry's sector.
    const auto count = static_cast<std::uint32_t>(file.long_count) + 1;
    if (const Result r = locate_slots(volume, file.folder, file.first_slot, count, slots); r != Result::ok)
        return finish(volume, r);
    std::memcpy(slots.raw, file.long_slots, std::size_t(file.long_count) * entry_bytes);
    write_short_entry(slots.raw + std::size_t(file.long_count) * entry_bytes, file.short_name, attribute,
                      time, date, first_cluster, static_cast<std::uint32_t>(file.size), fat32);
    for (std::uint32_t begin = 0; begin < count;) {
        const std::uint32_t end = group_end(volume, slots, begin);
        if (const Result r = write_group(volume, slots, begin, end); r != Result::ok)
            return failed(volume, r);
        begin = end;
    }
    if (const Result r = volume.flush(); r != Result::ok) return failed(volume, r);
    return finish(volume, Result::ok);
}

void abandon_new_file(NewFile &file) {
    if (!file.open) return;
    file.open = false;
    // The clusters taken go back in memory: inside a hold nothing of them is
    // ever written, outside one the write forgets them anyway.
    if (!file.extents.empty()) file.volume->free_chain(file.extents.front().first);
    file.extents.clear();
    file.clusters = 0;
    finish(*file.volume, Result::ok);
}

}  // namespace zivo::fat
