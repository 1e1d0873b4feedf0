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

// Ends a write whatever became of it, giving its result.
Result finish(Volume &volume, Result result) {
    volume.end_write();
    return result;
}

void dos_stamp(std::time_t modified, std::uint16_t *date, std::uint16_t *time) {
    std::tm local{};
    if (::localtime_r(&modified, &local) != nullptr && dos_date_time(local, date, time)) return;
    // Outside what DOS stores: the nearest end of its range.
    const bool early = local.tm_year < 80;
    *date =
        early ? static_cast<std::uint16_t>(1 << 5 | 1) : static_cast<std::uint16_t>(127 << 9 | 12 << 5 | 31);
    *time = early ? 0 : static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
}

// The cluster of the bytes pending is taken when its first byte comes, so
// that the file's first cluster is known as soon as it holds data.
Result write_pending_cluster(NewFile &file) {
    Volume &volume = *file.volume;
    return volume.write(volume.cluster_offset(file.chain.back()), file.pending.data(), file.pending.size());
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

}  // namespace

Result delete_entry(Volume &volume, std::uint32_t folder, const FolderEntry &entry) {
    if (const Result r = volume.begin_write(true); r != Result::ok) return r;
    SlotCursor slots(volume, folder);
    std::uint8_t raw[entry_bytes];
    for (std::uint32_t slot = entry.first_slot; slot <= entry.slot; ++slot) {
        if (const Result r = slots.seek(slot); r != Result::ok) return finish(volume, r);
        if (const Result r = slots.read(raw); r != Result::ok) return finish(volume, r);
        raw[0] = deleted_mark;
        if (const Result r = slots.write(0, raw, sizeof raw); r != Result::ok) return finish(volume, r);
    }
    if (const Result r = volume.flush(); r != Result::ok) return finish(volume, r);
    volume.free_chain(entry.entry.first_cluster);
    return finish(volume, volume.write_fat());
}

Result set_entry_attribute(Volume &volume, std::uint32_t folder, const FolderEntry &entry,
                           std::uint8_t attribute) {
    if (const Result r = volume.begin_write(false); r != Result::ok) return r;
    SlotCursor slots(volume, folder);
    Result result = slots.seek(entry.slot);
    if (result == Result::ok) result = slots.write(11, &attribute, 1);
    if (result == Result::ok) result = volume.flush();
    return finish(volume, result);
}

Result begin_new_file(const std::shared_ptr<Volume> &volume, std::uint32_t folder, const char *host_name,
                      const FolderEntry *replaced, std::uint64_t expected_size, NewFile &file) {
    file = NewFile{};
    file.volume = volume;
    file.folder = folder;
    if (expected_size > 0xFFFFFFFFu) return Result::too_large;
    if (const Result r = volume->begin_write(true); r != Result::ok) return r;
    const std::uint32_t cluster_bytes = volume->geometry().cluster_bytes;
    file.pending.reserve(cluster_bytes);
    // A file whose size is known is refused before anything is written.
    std::uint32_t free = 0;
    if (const Result r = volume->free_clusters(&free); r != Result::ok) return finish(*volume, r);
    // The chain of a file replaced stays in use until the new one is whole.
    if ((expected_size + cluster_bytes - 1) / cluster_bytes > free) return finish(*volume, Result::disk_full);
    if (replaced != nullptr) {
        file.replacing = true;
        file.old = *replaced;
        file.open = true;
        return Result::ok;
    }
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
    if (const Result r = find_room(*volume, folder, static_cast<std::uint32_t>(file.long_count) + 1, exact);
        r != Result::ok)
        return finish(*volume, r);
    file.first_slot = exact.first_slot;
    file.folder_clusters = exact.grow_clusters;
    file.folder_last = exact.last_cluster;
    if ((expected_size + cluster_bytes - 1) / cluster_bytes + file.folder_clusters > free)
        return finish(*volume, Result::disk_full);
    file.open = true;
    return Result::ok;
}

Result write_new_file(NewFile &file, const void *data, std::size_t size) {
    if (!file.open) return Result::read_only;
    if (file.size + size > 0xFFFFFFFFu) {
        abandon_new_file(file);
        return Result::too_large;
    }
    const std::size_t cluster_bytes = file.volume->geometry().cluster_bytes;
    const auto *in = static_cast<const std::uint8_t *>(data);
    while (size > 0) {
        if (file.pending.empty()) {
            if (const Result r = file.volume->allocate(1, file.chain); r != Result::ok) {
                abandon_new_file(file);
                return r;
            }
        }
        const std::size_t part = std::min(size, cluster_bytes - file.pending.size());
        file.pending.insert(file.pending.end(), in, in + part);
        in += part;
        size -= part;
        file.size += part;
        if (file.pending.size() == cluster_bytes) {
            if (const Result r = write_pending_cluster(file); r != Result::ok) {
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
    *first_cluster = file.chain.empty() ? 0 : file.chain.front();
}

Result commit_new_file(NewFile &file, std::time_t modified, std::uint8_t attribute) {
    if (!file.open) return Result::read_only;
    file.open = false;
    Volume &volume = *file.volume;
    const Geometry &g = volume.geometry();
    if (!file.pending.empty()) {
        file.pending.resize(g.cluster_bytes, 0);
        if (const Result r = write_pending_cluster(file); r != Result::ok) return finish(volume, r);
    }
    if (file.folder_clusters > 0) {
        if (const Result r = grow_folder(file); r != Result::ok) return finish(volume, r);
    }
    if (const Result r = volume.flush(); r != Result::ok) return finish(volume, r);
    if (const Result r = volume.write_fat(); r != Result::ok) return finish(volume, r);

    std::uint16_t date = 0;
    std::uint16_t time = 0;
    dos_stamp(modified, &date, &time);
    const std::uint32_t first_cluster = file.chain.empty() ? 0 : file.chain.front();
    const bool fat32 = g.type == FatType::fat32;
    SlotCursor slots(volume, file.folder);
    std::uint8_t raw[entry_bytes];
    if (file.replacing) {
        // The entry keeps its name and its place.
        Result result = slots.seek(file.old.slot);
        if (result == Result::ok) result = slots.read(raw);
        if (result != Result::ok) return finish(volume, result);
        std::uint8_t name[11];
        std::memcpy(name, raw, sizeof name);
        write_short_entry(raw, name, attribute, time, date, first_cluster,
                          static_cast<std::uint32_t>(file.size), fat32);
        result = slots.write(0, raw, sizeof raw);
        if (result == Result::ok) result = volume.flush();
        if (result != Result::ok) return finish(volume, result);
        if (file.old.entry.first_cluster != first_cluster) volume.free_chain(file.old.entry.first_cluster);
        return finish(volume, volume.write_fat());
    }
    // The long name's slots, then the short entry after them.
    for (int k = 0; k < file.long_count; ++k) {
        Result result = slots.seek(file.first_slot + static_cast<std::uint32_t>(k));
        if (result == Result::ok)
            result = slots.write(0, file.long_slots + std::size_t(k) * entry_bytes, entry_bytes);
        if (result != Result::ok) return finish(volume, result);
    }
    write_short_entry(raw, file.short_name, attribute, time, date, first_cluster,
                      static_cast<std::uint32_t>(file.size), fat32);
    Result result = slots.seek(file.first_slot + static_cast<std::uint32_t>(file.long_count));
    if (result == Result::ok) result = slots.write(0, raw, sizeof raw);
    if (result == Result::ok) result = volume.flush();
    return finish(volume, result);
}

void abandon_new_file(NewFile &file) {
    if (!file.open) return;
    file.open = false;
    finish(*file.volume, Result::ok);
}

}  // namespace zivo::fat
