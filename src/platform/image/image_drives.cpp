/*
 * Carries out DOS file services on drives whose contents are a FAT volume. A path is first taken
 * apart by walk_path, which gets the volume from volume_of and follows the folders. The last
 * component is then usually looked up as an entry, and the operation works on that entry. The
 * current search, the bound entry and the list of text files being written are file-wide state, so
 * a new search or binding replaces the one before. New files go through begin, write and then
 * commit or abandon. Results of the FAT code become DOS errors in last_error through
 * fail_with_result.
 */
#include "platform/image/image_drives.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/code_page.h"
#include "platform/dos_error.h"
#include "platform/image/fat/entry_writes.h"
#include "platform/host/host_paths.h"
#include "platform/short_names.h"
#include "platform/text_mode.h"

namespace zivo::image {

namespace {


// Either name is enough, and the 8.3 name is tried first. The long name is compared only when
// has_long_name says there is one.
bool names_entry(const std::string &component, const fat::FolderEntry &entry) {
    return fat::short_name_matches(component.c_str(), entry.entry) ||
           (entry.has_long_name && equal_ignoring_case(component, entry.long_name));
}

bool is_folder(const fat::FolderEntry &entry) { return (entry.entry.attribute & attr_directory) != 0; }

// A DOS path on an image drive taken apart: the folders from the root to the
// one that holds the last component, by their stored names and clusters.
struct Walk {
    int drive = 0;
    std::shared_ptr<fat::Volume> volume;
    // names and clusters run in parallel, one element for each folder below the root, so a push or
    // pop on one must be matched on the other.
    std::vector<std::string> names;
    std::vector<std::uint32_t> clusters;
    // Kept as it was given and not looked up by walk_path: it may be empty, a dot name, a pattern
    // or a name that does not exist.
    std::string last;

    // 0 stands for the root. Identities and bindings name the FAT32 root by its cluster instead,
    // so compare them with folder_id or FolderReader::folder, not with this.
    std::uint32_t folder() const { return clusters.empty() ? 0 : clusters.back(); }
};

// The one entry bound by bind_entry: a DOS name in a folder is that slot.
struct Binding {
    bool bound = false;
    int drive = 0;
    std::uint32_t folder = 0;  // as FolderReader::folder gives it
    std::string dos_name;
    std::uint32_t slot = 0;
};

// Set by bind_entry alone. Path lookups consult it through look_up, and a wildcard search of the
// same folder drops it.
Binding binding;

// The folder must be given as FolderReader::folder names it; a plain 0 from Walk::folder would
// miss a binding in a FAT32 root.
const Binding *bound_in(int drive, std::uint32_t folder, const std::string &component) {
    if (!binding.bound || binding.drive != drive || binding.folder != folder ||
        !equal_ignoring_case(binding.dos_name, component.c_str()))
        return nullptr;
    return &binding;
}

// The entry of a folder that a component names: the bound slot, else the
// first entry whose 8.3 name or long name it is. false with
// error_file_not_found, or error_data when the folder breaks first.
bool look_up(const Walk &walk, const std::string &component, fat::FolderEntry *found) {
    fat::FolderReader reader(walk.volume, walk.folder());
    // The reader is made first because its folder() gives the form in which the binding holds the
    // folder.
    const Binding *bound = bound_in(walk.drive, reader.folder(), component);
    for (;;) {
        switch (reader.next(found)) {
            case fat::FolderReader::Read::entry:
                // With a binding only the slot counts and names are not compared, so an earlier
                // entry that answers to the same name is passed over.
                if (bound != nullptr ? found->slot == bound->slot : names_entry(component, *found))
                    return true;
                // Inside the switch this goes on with the enclosing loop, to the next entry.
                continue;
            case fat::FolderReader::Read::end:
                return fail_with(error_file_not_found);
            case fat::FolderReader::Read::broken:
                return fail_with_result(fat::Result::broken);
        }
    }
}

// A folder that was looked for and not found, unless its parent broke first.
bool folder_missing() {
    // A broken folder leaves error_data, which must survive so that damage is not reported as a
    // missing path. Otherwise a failed folder lookup becomes error_path_not_found.
    return last_error == error_data ? false : fail_with(error_path_not_found);
}

// Takes a DOS path on an image drive apart: relative to the drive's current
// folder or from its root, "." and ".." by the names walked (never by the
// stored ".." entries, which a damaged volume may point anywhere), every
// folder before the last component looked up. The walk is as long as the
// path is, whatever the folders hold.
bool walk_path(const DosPath &path, Walk &walk) {
    walk = Walk{};
    walk.drive = path.drive;
    walk.volume = volume_of(walk.drive);
    if (walk.volume == nullptr) return false;
    if (!path.from_root) {
        // The walk changes its own copies, so a path that fails halfway leaves the drive's current
        // folder alone. The stored clusters are used as they are, without looking the current
        // folder up again.
        walk.names = drive_table[walk.drive].cwd;
        walk.clusters = images[walk.drive].cwd_clusters;
    }
    walk.last = path.name;
    // The first callback steps up one folder, the second steps down into a named one. From
    // SUB\DEEP, the path ..\OTHER\F.TXT drops DEEP, looks up OTHER in SUB and ends with names SUB,
    // OTHER and last F.TXT.
    return walk_folders(
        path.folders,
        [&] {
            // At the root there is nothing to pop, so going further up stays at the root.
            if (!walk.names.empty()) {
                walk.names.pop_back();
                walk.clusters.pop_back();
            }
        },
        [&](const std::string &part) {
            fat::FolderEntry entry;
            if (!look_up(walk, part, &entry)) return folder_missing();
            if (!is_folder(entry)) return fail_with(error_path_not_found);
            // The stored 8.3 name is kept rather than the part as typed, so a folder reached by
            // its long name still yields a DOS path.
            walk.names.emplace_back(entry.entry.name);
            walk.clusters.push_back(entry.entry.first_cluster);
            return true;
        });
}

// Puts separators only between names: SUB and DEEP give SUB\DEEP, and the root gives an empty
// text. Callers add the drive prefix and any further backslash.
std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) {
        if (!text.empty()) text += '\\';
        text += name;
    }
    return text;
}

// The walk's folder itself for a last component "", "." or "..".
void to_folder(Walk &walk) {
    // Only ".." moves the walk. For "." and an empty component it already stands on the right
    // folder.
    if (walk.last == ".." && !walk.names.empty()) {
        walk.names.pop_back();
        walk.clusters.pop_back();
    }
    walk.last.clear();
}

// The entry a path names; false with the error code (error_file_not_found
// for a folder itself, a pattern or nothing).
bool entry_of(const DosPath &path, Walk &walk, fat::FolderEntry *entry) {
    if (!walk_path(path, walk)) return false;
    if (walk.last.empty() || is_dot_name(walk.last) || has_wildcards(walk.last.c_str()))
        return fail_with(error_file_not_found);
    // The walk stays filled in, so the caller can use walk.folder() as the folder that holds the
    // entry.
    return look_up(walk, walk.last, entry);
}

void copy_name(char (&to)[host_name_size], const char *name) {
    // Cut at a character: a UTF-8 sequence is never split.
    std::size_t length = strnlen(name, host_name_size - 1);
    // A byte left over means the name was cut. If the first byte dropped continues a character,
    // the cut moves back to that character's lead byte, which is dropped too. With room for 4
    // bytes, "abc" followed by a two-byte character would be cut inside it, so length goes from 4
    // to 3 and "abc" is kept.
    if (name[length] != '\0')
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    std::memcpy(to, name, length);
    to[length] = '\0';
}

// The search of find-first and find-next on an image: one folder read in
// stored order as the entries are asked for.
struct Search {
    bool active = false;
    int drive = 0;
    // Holds the position in the folder between calls, so each find_next goes on behind the entry
    // returned last.
    std::unique_ptr<fat::FolderReader> reader;
    std::string last;
    bool wildcards = false;
    char pattern[fcb_name_size] = {};
    std::uint32_t cluster_bytes = 0;
    // When set, bound_slot alone decides the match, and last and pattern are not consulted.
    bool bound = false;
    std::uint32_t bound_slot = 0;
    std::uint8_t mask = 0;
    // The root of a drive opened from a listing starts with a ".." that leads back there.
    bool parent_pending = false;
};

// One search for all image drives: starting one on any drive ends the one before.
Search search;

// The ".." of such a root: a folder dated as the image file.
void fill_parent_record(int drive, FindRecord *record) {
    *record = FindRecord{};
    record->attribute = attr_directory;
    record->date = drive_table[drive].entered_date;
    record->time = drive_table[drive].entered_time;
    std::strcpy(record->name, "..");
    record->links = 1;
    // bind_entry accepts a dot name only when the identity's host_name equals it, so this must be
    // the literal "..".
    std::strcpy(record->identity.host_name, "..");
}

void fill_record(const fat::FolderEntry &found, std::uint32_t folder, std::uint32_t cluster_bytes,
                 FindRecord *record) {
    const fat::ShortEntry &e = found.entry;
    record->attribute = e.attribute;
    record->time = e.time;
    record->date = e.date;
    record->size = e.size;
    // A FAT file holds whole clusters, as many as its size needs.
    const std::uint64_t size = e.size;
    // Rounds up to whole clusters: 5000 bytes with 4096-byte clusters give (5000 + 4095) / 4096 =
    // 2 clusters, or 8192 bytes, and an empty file gives 0. The sum is 64 bits wide because a size
    // near 4 GB would wrap in 32. The test for 0 avoids a division by zero.
    record->allocated = cluster_bytes == 0 ? size : (size + cluster_bytes - 1) / cluster_bytes * cluster_bytes;
    record->links = 1;
    record->storage = StorageKey{};
    std::memcpy(record->name, e.name, short_name_size);
    record->name[short_name_size - 1] = '\0';
    FileIdentity &identity = record->identity;
    // Folder and slot say where the entry was seen. The first cluster and slots_sum let bind_entry
    // and delete_file notice that the slot has since come to hold something else.
    identity.image.folder = folder;
    identity.image.slot = found.slot;
    identity.size = e.size;
    identity.image.date = e.date;
    identity.image.time = e.time;
    identity.image.first_cluster = e.first_cluster;
    identity.image.slots_sum = found.slots_sum;
    copy_name(identity.host_name, found.has_long_name ? found.long_name : e.name);
}

}  // namespace

// Indexed by drive number, with A as 1. Element 0 is there only to keep the numbering, and
// volume_of refuses it.
ImageDrive images[last_drive + 1];

// Returning true for ok lets callers pass a FAT call straight through and return or test the
// outcome in one expression.
bool fail_with_result(fat::Result result) {
    switch (result) {
        case fat::Result::ok:
            return true;
        case fat::Result::broken:
            return fail_with(error_data);
        case fat::Result::not_ready:
            return fail_with(error_not_ready);
        case fat::Result::not_fat:
            return fail_with(error_not_fat);
        case fat::Result::read_only:
        case fat::Result::write_failed:
            return fail_with(error_write_protect);
        case fat::Result::locked:
            return fail_with(error_sharing_violation);
        case fat::Result::disk_full:
            return fail_with(error_disk_full);
        case fat::Result::folder_full:
            return fail_with(error_folder_full);
        case fat::Result::too_large:
            return fail_with(error_file_too_large);
        case fat::Result::bad_name:
            return fail_with(error_access_denied);
        case fat::Result::cross_linked:
            return fail_with(error_cross_linked);
        case fat::Result::changed:
            return fail_with(error_changed_elsewhere);
        case fat::Result::differencing:
            return fail_with(error_differencing);
        case fat::Result::parent_missing:
            return fail_with(error_parent_missing);
        case fat::Result::parent_mismatch:
            return fail_with(error_parent_mismatch);
        case fat::Result::parent_link:
            return fail_with(error_parent_link);
    }
    // Reached only by a value with no case above. Leaving out a default lets compilers warn when a
    // new result has not been given its DOS error.
    return fail_with(error_data);
}


std::shared_ptr<fat::Volume> volume_of(int drive) {
    if (drive < 1 || drive > last_drive || !images[drive].mounted) {
        fail_with(error_path_not_found);
        return nullptr;
    }
    ImageDrive &d = images[drive];
    // The image and the volume are opened separately and each is kept once open. If the image
    // opens but its volume does not, the next call tries only the volume again.
    if (d.volume == nullptr) {
        fat::Result result = fat::Result::ok;
        if (d.image == nullptr) d.image = open_mapped_image(drive_table[drive].root, &result);
        // Skipped when the image did not open, so result still holds the reason from
        // open_mapped_image for the failure below.
        if (d.image != nullptr) d.volume = volume_at(*d.image, volume_index(*d.image, d.partition), &result);
        if (d.volume == nullptr) fail_with_result(result);
    }
    return d.volume;
}

std::int16_t drive_error(int drive) {
    // A query must not disturb the error of the last real operation, so last_error is put back
    // after volume_of may have changed it. The call can open the volume as a side effect.
    const std::int16_t saved = last_error;
    const std::int16_t error = volume_of(drive) != nullptr ? 0 : last_error;
    last_error = saved;
    return error;
}

// Replacing the whole state releases the reader and clears active, so a later find_next answers
// error_no_more_files.
void end_search() { search = Search{}; }

bool find_first(const DosPath &pattern, std::uint8_t mask, FindRecord *record) {
    // Done before anything can fail, so that a failed find_first leaves no older search for
    // find_next to continue.
    end_search();
    Walk walk;
    if (!walk_path(pattern, walk)) return false;
    if (walk.last.empty()) return fail_with(error_file_not_found);
    search.drive = walk.drive;
    // Needed before the binding is checked below, because both the wildcard and the plain case
    // compare the binding's folder with the reader's.
    search.reader = std::make_unique<fat::FolderReader>(walk.volume, walk.folder());
    search.cluster_bytes = walk.volume->geometry().cluster_bytes;
    search.last = walk.last;
    search.mask = mask;
    search.wildcards = has_wildcards(walk.last.c_str());
    if (search.wildcards) {
        pattern_to_fcb(walk.last.c_str(), search.pattern);
        // A listing of the whole folder names its entries afresh.
        if (binding.bound && binding.drive == walk.drive && binding.folder == search.reader->folder())
            clear_binding();
    } else if (const Binding *bound = bound_in(walk.drive, search.reader->folder(), walk.last)) {
        search.bound = true;
        // The slot is copied into the search, so clearing or replacing the binding later does not
        // change a search under way.
        search.bound_slot = bound->slot;
    }
    // Offered only at the root, when entered_with is set, the caller's mask admits folders and the
    // pattern or name fits "..". find_next then hands it out before any stored entry.
    search.parent_pending = drive_table[walk.drive].entered_with != 0 && walk.names.empty() &&
                            (mask & attr_directory) != 0 &&
                            (search.wildcards ? matches_fcb(search.pattern, "..") : walk.last == "..");
    // Set last, when the search is complete. The first match comes from find_next, so a search
    // without any match fails with error_no_more_files.
    search.active = true;
    return find_next(record);
}

bool find_next(FindRecord *record) {
    constexpr std::uint8_t special = attr_hidden | attr_system | attr_directory;
    if (!search.active) return fail_with(error_no_more_files);
    if (search.parent_pending) {
        search.parent_pending = false;
        fill_parent_record(search.drive, record);
        return true;
    }
    fat::FolderEntry found;
    for (;;) {
        switch (search.reader->next(&found)) {
            case fat::FolderReader::Read::entry:
                // Leaves only the switch; the entry is then tested below.
                break;
            case fat::FolderReader::Read::end:
                // Ending the search here makes repeated calls keep failing the same way instead of
                // reading on past the end.
                end_search();
                return fail_with(error_no_more_files);
            case fat::FolderReader::Read::broken:
                end_search();
                return fail_with_result(fat::Result::broken);
        }
        const char *name = found.entry.name;
        // One of three tests applies: the slot for a bound name, the FCB pattern for wildcards, or
        // else the 8.3 or long name. Wildcards are matched against the 8.3 name only.
        const bool matches = search.bound       ? found.slot == search.bound_slot
                             : search.wildcards ? matches_fcb(search.pattern, name)
                                                : matches_pattern(search.last.c_str(), name) ||
                                                      (found.has_long_name &&
                                                       equal_ignoring_case(search.last, found.long_name));
        // A hidden, system or folder entry is skipped unless the mask allows every such bit it
        // has. With only attr_hidden in the mask, a hidden file is found but a hidden folder is
        // not. Read-only and archive bits never exclude an entry.
        if (!matches || (found.entry.attribute & special & ~search.mask) != 0) continue;
        fill_record(found, search.reader->folder(), search.cluster_bytes, record);
        return true;
    }
}

bool get_attributes(const DosPath &path, std::uint16_t *attributes) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    // The root has no entry of its own to read attributes from, so a folder named this way is
    // answered without a lookup. The folders leading to it were already checked by walk_path.
    if (walk.last.empty() || is_dot_name(walk.last)) {
        *attributes = attr_directory;
        return true;
    }
    fat::FolderEntry entry;
    if (has_wildcards(walk.last.c_str())) return fail_with(error_file_not_found);
    if (!look_up(walk, walk.last, &entry)) return false;
    *attributes = entry.entry.attribute;
    return true;
}

bool file_length(const DosPath &path, std::uint64_t *length) {
    Walk walk;
    fat::FolderEntry entry;
    if (!entry_of(path, walk, &entry)) return false;
    if (is_folder(entry)) return fail_with(error_file_not_found);
    *length = entry.entry.size;
    return true;
}

bool full_path(const DosPath &path, std::string &text) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    if (is_dot_name(walk.last)) to_folder(walk);
    text.assign(1, static_cast<char>('A' + walk.drive - 1));
    text += ":\\";
    text += joined(walk.names);
    if (!walk.last.empty()) {
        // At the root the text already ends in the backslash of the drive prefix, so a second one
        // is added only after folder names.
        if (!walk.names.empty()) text += '\\';
        text += walk.last;
    }
    return true;
}

bool change_directory(const DosPath &path) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    if (walk.last.empty() || is_dot_name(walk.last)) {
        to_folder(walk);
    } else {
        fat::FolderEntry entry;
        if (has_wildcards(walk.last.c_str()) || !look_up(walk, walk.last, &entry)) return folder_missing();
        if (!is_folder(entry)) return fail_with(error_path_not_found);
        walk.names.emplace_back(entry.entry.name);
        walk.clusters.push_back(entry.entry.first_cluster);
    }
    std::string dos = joined(walk.names);
    // The 3 counts the drive letter, colon and backslash, and reaching dos_max_path is refused so
    // that a terminating NUL still fits. The check comes before the tables are touched, so a
    // refused change leaves the old folder in force.
    if (3 + dos.size() >= dos_max_path) return fail_with(error_path_not_found);
    // These three describe the same folder and must change together: walk_path starts relative
    // paths from the names and clusters. The text had to be joined before names is moved away
    // here.
    drive_table[walk.drive].cwd = std::move(walk.names);
    drive_table[walk.drive].cwd_dos = std::move(dos);
    images[walk.drive].cwd_clusters = std::move(walk.clusters);
    return true;
}

bool select_drive(int drive) {
    // The host working directory stays where it is: no host folder lies inside an image.
    if (volume_of(drive) == nullptr) return false;
    // Reached only once the volume is open, so a drive that cannot be read never becomes the
    // current one.
    current_drive = drive;
    return true;
}

bool disk_free(int drive, DiskFree *out) {
    const std::shared_ptr<fat::Volume> volume = volume_of(drive);
    std::uint32_t free = 0;
    if (volume == nullptr || !fail_with_result(volume->free_clusters(&free))) return false;
    out->cluster_bytes = volume->geometry().cluster_bytes;
    // Widened before multiplying: 2,000,000 free clusters of 4096 bytes are 8,192,000,000 bytes,
    // which does not fit in 32 bits.
    out->free_bytes = std::uint64_t{free} * volume->geometry().cluster_bytes;
    return true;
}

void clear_binding() { binding = Binding{}; }

bool bind_entry(const DosPath &path, const FileIdentity &identity) {
    // The old binding goes first, so after a failure no binding is left and lookups go by name
    // again.
    clear_binding();
    Walk walk;
    if (!walk_path(path, walk)) return false;
    // The length is bounded because host_name is a fixed array and is not assumed to end in a NUL.
    const std::string name(identity.host_name, strnlen(identity.host_name, host_name_size));
    // "." and ".." always name the same folders: nothing to keep.
    if (is_dot_name(walk.last)) return name == walk.last || fail_with(error_file_not_found);
    if (walk.last.empty() || has_wildcards(walk.last.c_str())) return fail_with(error_file_not_found);
    // The listing saw the entry in this folder's slot: another entry there,
    // or none, means that another program has changed the folder since.
    fat::FolderReader reader(walk.volume, walk.folder());
    if (reader.folder() != identity.image.folder) return fail_with(error_changed_elsewhere);
    fat::FolderEntry entry;
    for (;;) {
        const fat::FolderReader::Read read = reader.next(&entry);
        if (read == fat::FolderReader::Read::broken) return fail_with_result(fat::Result::broken);
        // Slots come in stored order, so a slot beyond the wanted one shows that no entry starts
        // there any more.
        if (read == fat::FolderReader::Read::end || entry.slot > identity.image.slot) break;
        if (entry.slot < identity.image.slot) continue;
        // Size, date and time are not compared here, unlike in delete_file with
        // DeleteCheck::unchanged.
        if (entry.entry.first_cluster != identity.image.first_cluster || entry.slots_sum != identity.image.slots_sum)
            break;
        // The name is kept as given in the path, and the folder in the reader's form, which is
        // what bound_in compares.
        binding = {true, walk.drive, reader.folder(), walk.last, entry.slot};
        return true;
    }
    return fail_with(error_changed_elsewhere);
}

std::FILE *open_text(const DosPath &path, char mode) {
    // Every mode but 'r' creates a file, and only 'w' may replace one; 'x' thus fails in
    // create_text when the name is taken.
    if (mode != 'r') return create_text(path, mode == 'w');
    File file;
    if (!find_file(path, &file)) return nullptr;
    // Shared ownership through the captured pointer keeps the reader alive for as long as the
    // stream's callback exists, after this function has returned.
    auto reader =
        std::make_shared<fat::FileReader>(file.volume, file.entry.entry.first_cluster, file.entry.entry.size);
    return text_mode_reader([reader](char *buffer, std::size_t size) {
        const long got = reader->read(reinterpret_cast<std::uint8_t *>(buffer), size);
        // The error is set here because a stream reader sees only a negative count, not a FAT
        // result.
        if (got < 0) fail_with_result(fat::Result::broken);
        return got;
    });
}

namespace {

// The folder as FolderReader::folder names it: the root by its cluster on FAT32.
std::uint32_t folder_id(const Walk &walk) {
    // On a FAT32 volume whose root starts at cluster 2, a walk at the root has folder 0 and this
    // gives 2, matching what a search recorded in its identities.
    return walk.folder() == 0 ? walk.volume->root_folder() : walk.folder();
}

// The shared test before deleting or replacing. set_attributes does not apply it, so a read-only
// bit can still be cleared.
bool writable_entry(const fat::FolderEntry &entry) {
    return !is_folder(entry) && (entry.entry.attribute & attr_read_only) == 0;
}

// The files being written through text streams, for their identity.
struct TextWrite {
    std::FILE *stream;
    std::shared_ptr<fat::NewFile> file;
    std::string host_name;
};
// create_text adds an element and the stream's closing callback removes it, so a stream pointer is
// matched only while its file is being written.
std::vector<TextWrite> text_writes;

// Searches by file because the closing callback holds the NewFile but not the stream.
void forget_text_write(const fat::NewFile *file) {
    std::erase_if(text_writes, [file](const TextWrite &w) { return w.file.get() == file; });
}

}  // namespace

bool set_attributes(const DosPath &path, std::uint16_t attributes) {
    Walk walk;
    fat::FolderEntry entry;
    if (!entry_of(path, walk, &entry)) return false;
    constexpr std::uint8_t settable = attr_read_only | attr_hidden | attr_system | attr_archive;
    // Bits outside settable come from the entry and the rest from the caller. Asking for
    // attr_hidden on a read-only folder gives a hidden folder: the directory bit stays and the
    // read-only bit goes.
    const auto value =
        static_cast<std::uint8_t>((entry.entry.attribute & ~settable) | (attributes & settable));
    // Nothing to change counts as success without any write to the volume.
    if (value == entry.entry.attribute) return true;
    return fail_with_result(fat::set_entry_attribute(*walk.volume, walk.folder(), entry, value));
}

bool delete_file(const DosPath &path, const FileIdentity *identity, DeleteCheck check) {
    const bool unchanged = check == DeleteCheck::unchanged;
    Walk walk;
    fat::FolderEntry entry;
    if (!entry_of(path, walk, &entry)) return false;
    const fat::ShortEntry &e = entry.entry;
    // Without an identity, whatever the path names is deleted. With one, place and first cluster
    // must agree, and DeleteCheck::unchanged also demands the same size, date, time and slots_sum.
    // This comes before the attribute test, so a replaced entry is reported as changed even if it
    // is read-only.
    if (identity != nullptr &&
        (identity->image.folder != folder_id(walk) || identity->image.slot != entry.slot ||
         identity->image.first_cluster != e.first_cluster ||
         (unchanged && (identity->size != e.size || identity->image.date != e.date ||
                        identity->image.time != e.time || identity->image.slots_sum != entry.slots_sum))))
        return fail_with(error_changed_elsewhere);
    if (!writable_entry(entry)) return fail_with(error_access_denied);
    return fail_with_result(fat::delete_entry(*walk.volume, walk.folder(), entry));
}

std::FILE *create_text(const DosPath &path, bool replace) {
    Walk walk;
    if (!walk_path(path, walk)) return nullptr;
    if (walk.last.empty() || is_dot_name(walk.last) || has_wildcards(walk.last.c_str())) {
        fail_with(error_access_denied);
        return nullptr;
    }
    fat::FolderEntry existing;
    const bool exists = look_up(walk, walk.last, &existing);
    // Only error_file_not_found proves the name free. After a broken read the name may still exist
    // further on, so creating it could make a duplicate.
    if (!exists && last_error != error_file_not_found) return nullptr;
    if (exists && !replace) {
        fail_with(error_file_exists);
        return nullptr;
    }
    if (exists && !writable_entry(existing)) {
        fail_with(error_access_denied);
        return nullptr;
    }
    // Shared by the two callbacks and text_writes, so it outlives this function and stays valid
    // until the last of them lets go.
    auto file = std::make_shared<fat::NewFile>();
    // A replaced file keeps its own long name even when the path gave the 8.3 one. A new name
    // arrives as code page 437 text and is converted to UTF-8.
    const std::string name = exists ? host_name_for(existing) : cp437_text_to_utf8(walk.last.c_str());
    if (!fail_with_result(fat::begin_new_file(walk.volume, walk.folder(), name.c_str(),
                                              exists ? &existing : nullptr, 0, *file)))
        return nullptr;
    std::FILE *stream = text_mode_writer(
        [file](const char *data, std::size_t size) {
            return fail_with_result(fat::write_new_file(*file, data, size));
        },
        [file](bool whole) {
            // Removed first on both ways out, so text_identity no longer finds the stream whether
            // the file is committed or abandoned.
            forget_text_write(file.get());
            if (!whole) {
                fat::abandon_new_file(*file);
                return false;
            }
            // The commit happens only when the stream finishes, so a failure of this step shows up
            // there and not in the earlier writes.
            return fail_with_result(fat::commit_new_file(*file, std::time(nullptr), attr_archive));
        });
    if (stream != nullptr) text_writes.push_back({stream, file, name});
    return stream;
}

bool text_identity(std::FILE *stream, FileIdentity *identity) {
    for (const TextWrite &w : text_writes) {
        if (w.stream != stream) continue;
        // What stdio still holds decides the first cluster.
        std::fflush(stream);
        std::uint32_t folder = 0;
        std::uint32_t slot = 0;
        std::uint32_t first_cluster = 0;
        fat::new_file_identity(*w.file, &folder, &slot, &first_cluster);
        *identity = FileIdentity{};
        // Brings a root given as 0 into the form that searches record, so this identity can be
        // compared with theirs.
        identity->image.folder = folder == 0 ? w.file->volume->root_folder() : folder;
        identity->image.slot = slot;
        identity->image.first_cluster = first_cluster;
        // Read after the flush above, so it includes the text that stdio was still holding.
        identity->size = w.file->size;
        copy_name(identity->host_name, w.host_name.c_str());
        return true;
    }
    return false;
}

bool copy_in(const DosPath &target, const CopySource &source, CopyTrouble *trouble) {
    *trouble = CopyTrouble::writing;
    Walk walk;
    if (!walk_path(target, walk)) return false;
    std::string name = source.name;
    if (walk.last.empty() || is_dot_name(walk.last)) {
        to_folder(walk);
    } else if (has_wildcards(walk.last.c_str())) {
        return fail_with(error_access_denied);
    } else {
        fat::FolderEntry entry;
        // An existing folder becomes the destination and the source keeps its name. When nothing
        // of that name is found, the last component is the new file's name.
        if (look_up(walk, walk.last, &entry) && is_folder(entry)) {
            walk.names.emplace_back(entry.entry.name);
            walk.clusters.push_back(entry.entry.first_cluster);
        } else if (last_error == error_data) {
            return false;
        } else {
            name = cp437_text_to_utf8(walk.last.c_str());
        }
    }
    fat::FolderEntry existing;
    // A second lookup, now in the final folder and by the final name, since the walk may have gone
    // one folder deeper.
    const bool exists = look_up(walk, name, &existing);
    if (!exists && last_error != error_file_not_found) return false;
    FileIdentity in_the_way{};
    in_the_way.image.folder = folder_id(walk);
    in_the_way.image.slot = existing.slot;
    // Tested before the user is asked and before begin_new_file, so a file is not replaced by
    // itself while it is being read.
    if (exists && is_copy_source(source, walk.drive, in_the_way)) return fail_with(error_same_file);
    if (exists && is_folder(existing)) return fail_with(error_access_denied);
    if (exists && source.confirm) {
        char shown[dos_max_path];
        const std::string path =
            std::string(1, static_cast<char>('A' + walk.drive - 1)) + ":\\" + joined(walk.names);
        // Shows the stored 8.3 name of the file in the way, such as C:\SUB\FILE.TXT, cut to the
        // buffer if it is longer.
        std::snprintf(shown, sizeof shown, "%s%s%s", path.c_str(), walk.names.empty() ? "" : "\\",
                      existing.entry.name);
        if (!source.confirm(shown)) {
            *trouble = CopyTrouble::declined;
            return false;
        }
    }
    if (exists && !writable_entry(existing)) return fail_with(error_access_denied);
    fat::NewFile file;
    if (!fail_with_result(fat::begin_new_file(walk.volume, walk.folder(), name.c_str(),
                                              exists ? &existing : nullptr, source.size, file)))
        return false;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const long got = source.read(buffer.data(), buffer.size());
        if (got < 0) {
            // A source that fails midway must not leave a partial file under the target name, so
            // the new file is given up instead of committed.
            fat::abandon_new_file(file);
            *trouble = CopyTrouble::reading;
            return false;
        }
        if (got == 0) break;
        if (!fail_with_result(fat::write_new_file(file, buffer.data(), static_cast<std::size_t>(got))))
            return false;
    }
    // The copy takes the source's modification time, and trouble becomes none only after the
    // commit has succeeded.
    if (!fail_with_result(fat::commit_new_file(file, source.modified, attr_archive))) return false;
    *trouble = CopyTrouble::none;
    return true;
}

bool find_file(const DosPath &path, File *file) {
    Walk walk;
    if (!entry_of(path, walk, &file->entry)) return false;
    if (is_folder(file->entry)) return fail_with(error_file_not_found);
    file->volume = walk.volume;
    file->folder = folder_id(walk);
    return true;
}

std::string host_name_for(const fat::FolderEntry &entry) {
    const std::string long_name = entry.has_long_name ? entry.long_name : "";
    // The long name is used only if it can stand as a single host file name. One that is too long
    // is not cut; the 8.3 name is taken instead.
    if (!long_name.empty() && !is_dot_name(long_name) && long_name.find('/') == std::string::npos &&
        long_name.size() < host_name_size)
        return long_name;
    // A '/' cannot stand in a host name.
    std::string name = cp437_text_to_utf8(entry.entry.name);
    // An 8.3 name A/B.TXT becomes A_B.TXT. A name that is empty or a dot name after this becomes
    // "_".
    std::replace(name.begin(), name.end(), '/', '_');
    if (name.empty() || is_dot_name(name)) name.assign(1, '_');
    return name;
}

std::time_t host_time(std::uint16_t date, std::uint16_t time) {
    std::tm local{};
    // The date holds 7 bits of years since 1980, 4 of month and 5 of day, while tm_year counts
    // from 1900. The value 0x5A21 splits into 45, 1 and 1, giving tm_year 125, tm_mon 0 and
    // tm_mday 1.
    local.tm_year = 80 + (date >> 9);
    // A stored month or day of 0 is raised to 1; otherwise mktime would carry it back into the
    // previous year or month.
    local.tm_mon = std::max(1, (date >> 5) & 15) - 1;
    local.tm_mday = std::max(1, date & 31);
    // The time holds 5 bits of hours, 6 of minutes and 5 of two-second units: 0x6B4F splits into
    // 13, 26 and 15, which is 13:26:30.
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 63;
    local.tm_sec = (time & 31) * 2;
    // A negative value makes mktime work out itself whether daylight saving time applied.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

}  // namespace zivo::image
