#include "platform/image/fat/entry_writes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/dos_error.h"
#include "platform/image/fat/fat_table.h"
#include "platform/image/fat/short_name_making.h"
#include "platform/files.h"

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
};

// Reads every slot of the folder. A deleted slot and every slot from the
// end mark on are free; the first run of `needed` free slots is taken, or
// else the run that ends the folder, grown by whole clusters (never a fixed
// root, never past 65,536 slots).
bool find_room(Volume &volume, std::uint32_t folder, std::uint32_t needed, FolderRoom &room) {
    const Geometry &g = volume.geometry();
    const bool fixed_root = folder == 0 && g.type != FatType::fat32;
    const std::uint32_t per_block = fixed_root ? 16 : g.cluster_bytes / entry_bytes;
    std::vector<std::uint8_t> block(std::size_t{per_block} * entry_bytes);
    Chain chain(volume, folder == 0 ? volume.root_folder() : folder);
    std::uint32_t slots = 0;  // read so far
    std::uint32_t run_start = 0;
    std::uint32_t run = 0;
    bool ended = false;
    for (;;) {
        if (fixed_root) {
            if (slots >= g.root_entries) break;
            const std::uint32_t count = std::min(per_block, g.root_entries - slots);
            if (!volume.read(std::uint64_t{g.first_root_sector} * g.bytes_per_sector +
                                 std::uint64_t{slots} * entry_bytes,
                             block.data(), std::size_t{count} * entry_bytes))
                return false;
            block.resize(std::size_t{count} * entry_bytes);
        } else {
            if (slots >= max_folder_slots) break;
            std::uint32_t cluster = 0;
            const Chain::Step step = chain.next(&cluster);
            if (step == Chain::Step::broken) return false;
            if (step == Chain::Step::end) break;
            if (!volume.read(volume.cluster_offset(cluster), block.data(), block.size())) return false;
        }
        for (std::size_t at = 0; at < block.size(); at += entry_bytes, ++slots) {
            const std::uint8_t *raw = block.data() + at;
            ended = ended || raw[0] == 0;
            if (ended || raw[0] == deleted_mark) {
                if (run == 0) run_start = slots;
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
    }
    if (room.found) return true;
    if (fixed_root) return host::fail_with(error_folder_full);
    const std::uint32_t start = run > 0 ? run_start : slots;
    if (std::uint64_t{start} + needed > max_folder_slots) return host::fail_with(error_folder_full);
    const std::uint32_t per_cluster = g.cluster_bytes / entry_bytes;
    const std::uint32_t missing = needed - (slots - start);
    room.found = true;
    room.first_slot = start;
    room.grow_clusters = (missing + per_cluster - 1) / per_cluster;
    return true;
}

bool taken(const FolderRoom &room, const std::uint8_t name[11]) {
    return room.names.count(std::string(reinterpret_cast<const char *>(name), 11)) != 0;
}

// The short name of a new entry and whether it needs long-name slots.
bool choose_short_name(const char *host_name, const FolderRoom &room, std::uint8_t name[11],
                       bool *long_name) {
    bool needs_tail = false;
    std::uint8_t basis[11];
    short_name_basis(host_name, basis, &needs_tail);
    *long_name = !is_plain_short_name(host_name);
    if (!needs_tail && !taken(room, basis) && !is_device_name(basis)) {
        std::memcpy(name, basis, 11);
        return true;
    }
    *long_name = true;
    for (std::uint32_t n = 1; n <= 999999; ++n) {
        short_name_with_tail(basis, n, name);
        if (!taken(room, name)) return true;
    }
    return host::fail_with(error_folder_full);
}

bool write_slot(Volume &volume, std::uint32_t folder, std::uint32_t slot, const std::uint8_t *raw) {
    std::uint64_t offset = 0;
    return volume.slot_offset(folder, slot, &offset) && volume.write(offset, raw, entry_bytes);
}

// Ends a write whatever became of it, leaving the error of its failure.
bool finish(Volume &volume, bool done) {
    const std::int16_t error = host::last_error;
    volume.end_write();
    host::last_error = error;
    return done;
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
bool write_pending_cluster(NewFile &file) {
    Volume &volume = *file.volume;
    return volume.write(volume.cluster_offset(file.chain.back()), file.pending.data(), file.pending.size());
}

}  // namespace

bool delete_entry(Volume &volume, std::uint32_t folder, const FolderEntry &entry) {
    if (!volume.begin_write(true)) return false;
    std::uint8_t raw[entry_bytes];
    for (std::uint32_t slot = entry.first_slot; slot <= entry.slot; ++slot) {
        std::uint64_t offset = 0;
        if (!volume.slot_offset(folder, slot, &offset) || !volume.read(offset, raw, sizeof raw))
            return finish(volume, false);
        raw[0] = deleted_mark;
        if (!volume.write(offset, raw, sizeof raw)) return finish(volume, false);
    }
    if (!volume.flush()) return finish(volume, false);
    volume.free_chain(entry.entry.first_cluster);
    return finish(volume, volume.write_fat());
}

bool set_entry_attribute(Volume &volume, std::uint32_t folder, const FolderEntry &entry,
                         std::uint8_t attribute) {
    if (!volume.begin_write(false)) return false;
    std::uint64_t offset = 0;
    const bool done = volume.slot_offset(folder, entry.slot, &offset) &&
                      volume.write(offset + 11, &attribute, 1) && volume.flush();
    return finish(volume, done);
}

bool begin_new_file(const std::shared_ptr<Volume> &volume, std::uint32_t folder, const char *host_name,
                    const FolderEntry *replaced, std::uint64_t expected_size, NewFile &file) {
    file = NewFile{};
    file.volume = volume;
    file.folder = folder;
    if (expected_size > 0xFFFFFFFFu) return host::fail_with(error_file_too_large);
    if (!volume->begin_write(true)) return false;
    const std::uint32_t cluster_bytes = volume->geometry().cluster_bytes;
    file.pending.reserve(cluster_bytes);
    // A file whose size is known is refused before anything is written.
    std::uint32_t free = 0;
    if (!volume->free_clusters(&free)) return finish(*volume, false);
    // The chain of a file replaced stays in use until the new one is whole.
    if ((expected_size + cluster_bytes - 1) / cluster_bytes > free) {
        host::fail_with(error_disk_full);
        return finish(*volume, false);
    }
    if (replaced != nullptr) {
        file.replacing = true;
        file.old = *replaced;
        file.open = true;
        return true;
    }
    FolderRoom room;
    bool long_name = false;
    // The most slots the name can need; the scan sees every short name first.
    if (!find_room(*volume, folder, max_long_name_slots + 1, room) && host::last_error != error_folder_full)
        return finish(*volume, false);
    if (!choose_short_name(host_name, room, file.short_name, &long_name)) return finish(*volume, false);
    if (long_name) {
        file.long_count = write_long_name(host_name, file.short_name, file.long_slots);
        if (file.long_count == 0) {
            host::fail_with(error_access_denied);
            return finish(*volume, false);
        }
    }
    // Now the room for exactly the slots this name takes.
    FolderRoom exact;
    if (!find_room(*volume, folder, static_cast<std::uint32_t>(file.long_count) + 1, exact))
        return finish(*volume, false);
    file.first_slot = exact.first_slot;
    file.folder_clusters = exact.grow_clusters;
    if ((expected_size + cluster_bytes - 1) / cluster_bytes + file.folder_clusters > free) {
        host::fail_with(error_disk_full);
        return finish(*volume, false);
    }
    file.open = true;
    return true;
}

bool write_new_file(NewFile &file, const void *data, std::size_t size) {
    if (!file.open) return host::fail_with(error_write_protect);
    if (file.size + size > 0xFFFFFFFFu) {
        abandon_new_file(file);
        return host::fail_with(error_file_too_large);
    }
    const std::size_t cluster_bytes = file.volume->geometry().cluster_bytes;
    const auto *in = static_cast<const std::uint8_t *>(data);
    while (size > 0) {
        if (file.pending.empty() && !file.volume->allocate(1, file.chain)) {
            abandon_new_file(file);
            return false;
        }
        const std::size_t part = std::min(size, cluster_bytes - file.pending.size());
        file.pending.insert(file.pending.end(), in, in + part);
        in += part;
        size -= part;
        file.size += part;
        if (file.pending.size() == cluster_bytes) {
            if (!write_pending_cluster(file)) {
                abandon_new_file(file);
                return false;
            }
            file.pending.clear();
        }
    }
    return true;
}

void new_file_identity(const NewFile &file, std::uint32_t *folder, std::uint32_t *slot,
                       std::uint32_t *first_cluster) {
    *folder = file.folder;
    *slot = file.replacing ? file.old.slot : file.first_slot + static_cast<std::uint32_t>(file.long_count);
    *first_cluster = file.chain.empty() ? 0 : file.chain.front();
}

bool commit_new_file(NewFile &file, std::time_t modified, std::uint8_t attribute) {
    if (!file.open) return host::fail_with(error_write_protect);
    file.open = false;
    Volume &volume = *file.volume;
    const Geometry &g = volume.geometry();
    if (!file.pending.empty()) {
        file.pending.resize(g.cluster_bytes, 0);
        if (!write_pending_cluster(file)) return finish(volume, false);
    }
    // The folder's new clusters, zeroed: every slot after the entry is free.
    if (file.folder_clusters > 0) {
        std::vector<std::uint32_t> grown;
        Chain chain(volume, file.folder == 0 ? volume.root_folder() : file.folder);
        for (std::uint32_t cluster = 0; chain.next(&cluster) == Chain::Step::cluster;)
            grown.assign(1, cluster);
        if (grown.empty() || !volume.allocate(file.folder_clusters, grown)) return finish(volume, false);
        const std::vector<std::uint8_t> zeros(g.cluster_bytes, 0);
        for (std::size_t k = 1; k < grown.size(); ++k)
            if (!volume.write(volume.cluster_offset(grown[k]), zeros.data(), zeros.size()))
                return finish(volume, false);
    }
    if (!volume.flush() || !volume.write_fat()) return finish(volume, false);

    std::uint16_t date = 0;
    std::uint16_t time = 0;
    dos_stamp(modified, &date, &time);
    const std::uint32_t first_cluster = file.chain.empty() ? 0 : file.chain.front();
    const bool fat32 = g.type == FatType::fat32;
    std::uint8_t raw[entry_bytes];
    if (file.replacing) {
        std::uint64_t offset = 0;
        if (!volume.slot_offset(file.folder, file.old.slot, &offset) || !volume.read(offset, raw, sizeof raw))
            return finish(volume, false);
        std::uint8_t name[11];
        std::memcpy(name, raw, sizeof name);
        write_short_entry(raw, name, attribute, time, date, first_cluster,
                          static_cast<std::uint32_t>(file.size), fat32);
        if (!volume.write(offset, raw, sizeof raw) || !volume.flush()) return finish(volume, false);
        if (file.old.entry.first_cluster != first_cluster) volume.free_chain(file.old.entry.first_cluster);
        return finish(volume, volume.write_fat());
    }
    for (int k = 0; k < file.long_count; ++k)
        if (!write_slot(volume, file.folder, file.first_slot + static_cast<std::uint32_t>(k),
                        file.long_slots + std::size_t(k) * entry_bytes))
            return finish(volume, false);
    write_short_entry(raw, file.short_name, attribute, time, date, first_cluster,
                      static_cast<std::uint32_t>(file.size), fat32);
    const bool done =
        write_slot(volume, file.folder, file.first_slot + static_cast<std::uint32_t>(file.long_count), raw) &&
        volume.flush();
    return finish(volume, done);
}

void abandon_new_file(NewFile &file) {
    if (!file.open) return;
    file.open = false;
    finish(*file.volume, false);
}

}  // namespace zivo::fat
