#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/host/host_drive.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_status.h"

namespace zivo::host {

namespace {

constexpr int dot_entry = -1;
constexpr int dot_dot_entry = -2;

// The state of the one directory search, as DOS keeps it in its transfer
// area. A search with wildcards matches the directory's names one at a time
// as find-next asks for them.
struct Search {
    int drive = 0;
    std::vector<std::string> dir;
    std::string host_dir;
    int directory = -1;  // host_dir held open, for the entries' status
    std::shared_ptr<Listing> listing;
    std::vector<int> candidates;  // dot_entry and dot_dot_entry, or the listing index of the name found
    std::size_t next = 0;
    char pattern[fcb_name_size] = {};  // with wildcards, in FCB form
    bool wildcards = false;
    std::size_t next_name = 0;  // with wildcards, the next listing index to match
    std::uint8_t mask = 0;
};

Search search;

// Names passed over for want of an alias, since the last find_first.
bool left_out = false;

void set_name(FindRecord *record, const char *name) {
    std::strncpy(record->name, name, short_name_size - 1);
    record->name[short_name_size - 1] = '\0';
}


// Fills the record for one host entry, whose type the directory gave, found
// as the *at calls take it (tail nullptr, errno set, when its directory
// could not be reached); false when it vanished meanwhile. In a directory
// that may be read but not searched the entry is there but cannot be looked
// at: it shows with its name and what the directory tells of it, empty and
// dated 1-1-80.
bool describe(int directory, const char *tail, const char *host_name, const char *name, bool hidden,
              unsigned char type, FindRecord *record) {
    Status entry;
    if (tail == nullptr || !status_of(directory, tail, AT_SYMLINK_NOFOLLOW, entry)) {
        if (errno != EACCES) return false;
        record->identity = FileIdentity{};
        copy_host_name(record->identity.host_name, host_name);
        record->attribute =
            static_cast<std::uint8_t>((type == DT_DIR ? attr_directory : 0) | (hidden ? attr_hidden : 0));
        record->size = 0;
        record->allocated = 0;
        record->links = 1;
        record->storage = StorageKey{};
        record->time = 0;
        record->date = static_cast<std::uint16_t>(0 << 9 | 1 << 5 | 1);
        set_name(record, name);
        return true;
    }
    const struct stat &link = entry.st;
    fill_identity(entry, host_name, record->identity);
    // One call per entry; only a symbolic link needs a second, for its target.
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && ::fstatat(directory, tail, &st, 0) != 0) {
        // A dangling symbolic link shows as an empty file.
        st = link;
        st.st_mode = S_IFREG | (st.st_mode & 07777);
        st.st_size = 0;
    }
    record->attribute = attributes_of(st, hidden);
    record->size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    // What the file system gives the file, in the 512-byte units stat counts
    // whatever its block size: less than the size for a sparse or compressed
    // file, more for one with space reserved ahead.
    record->allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    record->links = static_cast<std::uint32_t>(st.st_nlink);
    record->storage = StorageKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    dos_stamp(st.st_mtime, &record->time, &record->date);
    set_name(record, name);
    return true;
}

bool describe_path(const std::string &path, const char *host_name, const char *name, bool hidden,
                   unsigned char type, FindRecord *record) {
    PathAt at;
    const bool reached = path_at(path, at);
    return describe(at.directory, reached ? at.tail : nullptr, host_name, name, hidden, type, record);
}

bool matches_dot_name(const std::string &last, const char *dot_name) {
    return has_wildcards(last.c_str()) ? matches_pattern(last.c_str(), dot_name) : last == dot_name;
}

}  // namespace

void end_search() {
    if (search.directory >= 0) ::close(search.directory);
    search = Search{};
}

bool search_left_out() { return left_out; }

bool find_first(const DosPath &pattern, std::uint8_t mask, FindRecord *record) {
    end_search();
    left_out = false;
    forget_offsets();
    Walk walk;
    if (!walk_path(pattern, walk)) return false;
    if (walk.last.empty()) return fail_with(error_file_not_found);
    search.drive = walk.drive;
    search.dir = walk.dir;
    search.mask = mask;
    search.host_dir = host_path(walk.drive, walk.dir);
    const bool subdirectory = !walk.dir.empty();
    const std::string &last = walk.last;
    const bool wildcards = has_wildcards(last.c_str());
    // A listing of the whole directory names its entries afresh.
    if (wildcards) clear_binding_in(walk.drive, walk.dir);
    if (subdirectory && matches_dot_name(last, ".")) search.candidates.push_back(dot_entry);
    if (subdirectory && matches_dot_name(last, "..")) search.candidates.push_back(dot_dot_entry);
    if (!is_dot_name(last)) {
        const std::shared_ptr<Listing> listing = listing_of(search.host_dir);
        // A directory that may not be read, or that is gone.
        if (listing == nullptr)
            return fail_with(errno == EACCES || errno == EPERM ? error_access_denied
                                                                     : error_path_not_found);
        // The search holds the listing as read, whatever is read after it.
        search.listing = listing;
        if (wildcards) {
            search.wildcards = true;
            pattern_to_fcb(last.c_str(), search.pattern);
        } else if (const std::string *bound = bound_name(walk.drive, walk.dir, last)) {
            for (std::size_t i = 0; i < listing->size(); ++i)
                if (*bound == listing->name(i)) search.candidates.push_back(static_cast<int>(i));
        } else {
            const int index = find_name(*listing, last);
            if (index >= 0) search.candidates.push_back(index);
        }
    }
    // The entries of a whole directory are looked up in it; without it, or
    // for one entry, by their paths.
    if (wildcards && search.listing != nullptr)
        search.directory = open_path(search.host_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Nothing that matches: error_no_more_files, as a search that ran.
    return find_next(record);
}

namespace {

bool describe_listed(std::size_t index, const char *alias, FindRecord *record) {
    const Listing &listing = *search.listing;
    const char *name = listing.name(index);
    if (search.directory >= 0)
        return describe(search.directory, name, name, alias, name[0] == '.', listing.types[index], record);
    return describe_path(join(search.host_dir, name), name, alias, name[0] == '.', listing.types[index],
                         record);
}

}  // namespace

bool find_next(FindRecord *record) {
    constexpr std::uint8_t special = attr_hidden | attr_system | attr_directory;
    char alias[short_name_size];
    for (;;) {
        bool found;
        if (search.next < search.candidates.size()) {
            const int candidate = search.candidates[search.next++];
            if (candidate == dot_entry) {
                found = describe_path(search.host_dir, ".", ".", false, DT_DIR, record);
            } else if (candidate == dot_dot_entry) {
                std::vector<std::string> parent(search.dir.begin(), search.dir.end() - 1);
                found =
                    describe_path(host_path(search.drive, parent), "..", "..", false, DT_DIR, record);
            } else {
                const auto index = static_cast<std::size_t>(candidate);
                alias_alone(*search.listing, index, alias);
                if (alias[0] == '\0') {
                    left_out = true;
                    continue;
                }
                found = describe_listed(index, alias, record);
            }
        } else if (search.wildcards && search.next_name < search.listing->size()) {
            const std::size_t index = search.next_name++;
            alias_of(*search.listing, index, alias);
            // A name without an alias has no DOS name to match or to show.
            if (alias[0] == '\0') {
                left_out = true;
                continue;
            }
            if (!matches_fcb(search.pattern, alias)) continue;
            found = describe_listed(index, alias, record);
        } else {
            break;
        }
        if (found && (record->attribute & special & ~search.mask) == 0) return true;
    }
    end_search();
    return fail_with(error_no_more_files);
}

}  // namespace zivo::host
