/*
 * Turns paths typed in DOS form, or as host paths that lie under a mapped drive, into host paths,
 * and host names back into their short aliases. walk_path picks the drive and resolves each
 * directory on the way through lookup, leaving the last name to its callers, host_path_of and
 * existing_last. Lookups read directories through a small cache of listings. The drive table, the
 * current drive, the one binding and that cache are plain globals without locks, so the code
 * expects one thread at a time. The helpers built on path_at also take host paths longer than
 * PATH_MAX.
 */
#include "platform/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos_error.h"

namespace zivo::host {

// Indexed by drive number, 1 for A, as walk_path works it out from the letter; 0 stands for no
// drive.
Drive drives[last_drive + 1];
int current_drive = 0;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The casts matter: toupper is undefined for a negative char, which bytes above 127 can be.
bool equal_ignoring_case(const std::string &a, const char *b) {
    std::size_t n = a.size();
    if (std::strlen(b) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_directory(const std::string &host) {
    struct stat st {};
    return stat_path(host, st) && S_ISDIR(st.st_mode);
}

// At most one entry is bound at a time; while it is, its DOS name in its directory leads to the
// kept host name before anything else is tried.
Binding binding;
bool bound = false;

std::string joined(const std::string &host_dir, const std::string &name) {
    return host_dir == "/" ? "/" + name : host_dir + "/" + name;
}

// The host name in a directory that a DOS component names; empty when none.
// The bound entry is its kept host name, or nothing once that is gone.
std::string lookup(int drive, const std::vector<std::string> &dir, const std::string &component) {
    struct stat st {};
    const std::string host_dir = host_path(drive, dir);
    if (const std::string *name = bound_name(drive, dir, component))
        return stat_path(joined(host_dir, *name), st, false) ? *name : std::string{};
    // A name typed just as the host has it costs one status call, with no directory read.
    if (stat_path(joined(host_dir, component), st, false)) return component;
    const Listing *listing = listing_of(host_dir);
    if (listing == nullptr) return {};
    const int index = find_name(*listing, component);
    return index < 0 ? std::string{} : std::string(listing->name(static_cast<std::size_t>(index)));
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// The result is therefore never empty, and walk_path may take its last part unchecked.
std::vector<std::string> split(const std::string &text, bool backslash_too) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '/' || (backslash_too && c == '\\')) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// Names of a host path, "." and ".." applied without looking at the disk.
std::vector<std::string> host_names(const std::string &host) {
    std::vector<std::string> names;
    for (const std::string &part : split(host, false)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." at the top stays there: "/../a" gives just "a".
            if (!names.empty()) names.pop_back();
        } else {
            names.push_back(part);
        }
    }
    return names;
}

// The drive whose root holds the typed host directory, with the names below
// that root; 0 when the directory lies on no drive.
int drive_of_host_dir(const std::string &dir, std::vector<std::string> &below) {
    std::vector<std::string> names = host_names(dir);
    int best = 0;
    std::size_t best_depth = 0;
    for (int d = 1; d <= last_drive; ++d) {
        if (!drives[d].mapped) continue;
        // A root is tried in both its spellings, so a directory typed in either form is found.
        for (const std::string *root : {&drives[d].root, &drives[d].root_as_given}) {
            std::vector<std::string> root_names = host_names(*root);
            if (root_names.size() > names.size()) continue;
            if (!std::equal(root_names.begin(), root_names.end(), names.begin())) continue;
            // The deepest root wins, and on a tie the first found: with roots /srv and /srv/dos,
            // /srv/dos/x lies on the second with "x" below it. The test for 0 lets a root of "/",
            // whose depth is 0, count as well.
            if (best == 0 || root_names.size() > best_depth) {
                best = d;
                best_depth = root_names.size();
            }
        }
    }
    if (best != 0) below.assign(names.begin() + static_cast<long>(best_depth), names.end());
    return best;
}

}  // namespace

// The root is checked on the disk at each call, since it may have gone after the drive was mapped.
bool drive_ready(int drive) {
    return drive >= 1 && drive <= last_drive && drives[drive].mapped && is_directory(drives[drive].root);
}

// A variable that does not hold an absolute path is passed over; the result is empty when neither
// serves.
std::string config_folder() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/zivo";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/zivo";
    return {};
}

PathAt::~PathAt() {
    // stat_path and open_path destroy their PathAt after the system call has failed, so closing
    // must not disturb the errno their callers read.
    const int error = errno;
    if (directory >= 0) ::close(directory);
    errno = error;
}

// Opens the leading directories of an overlong path piece by piece, until what is left is short
// enough for one system call relative to the last one opened. at.tail points into path, so path
// must outlive at and stay unchanged.
bool path_at(const std::string &path, PathAt &at) {
    std::size_t start = 0;
    int directory = AT_FDCWD;
    // Whole names at a time, each part shorter than the host takes.
    while (path.size() - start >= PATH_MAX) {
        // The slash is at most PATH_MAX - 1 bytes past start, so the part before it still fits
        // together with its NUL.
        const std::size_t cut = path.rfind('/', start + PATH_MAX - 1);
        int next = -1;
        if (cut == std::string::npos || cut < start || (cut == start && start > 0)) {
            errno = ENAMETOOLONG;  // a name longer than any can be
        } else {
            // A cut at 0 is the leading slash alone, where substr would give an empty name instead
            // of the root.
            const std::string part = cut == 0 ? "/" : path.substr(start, cut - start);
            next = ::openat(directory, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        // The directory of the step before is done with whether or not the next one opened.
        // AT_FDCWD is negative and so is never closed here.
        if (directory >= 0) {
            const int error = errno;
            ::close(directory);
            errno = error;
        }
        if (next < 0) return false;
        directory = next;
        start = cut + 1;
    }
    // Lets one PathAt serve several calls without leaking the directory it held.
    if (at.directory >= 0) ::close(at.directory);
    at.directory = directory;
    at.tail = path.c_str() + start;
    return true;
}

bool stat_path(const std::string &path, struct stat &st, bool follow) {
    PathAt at;
    return path_at(path, at) && ::fstatat(at.directory, at.tail, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

int open_path(const std::string &path, int flags, mode_t mode) {
    PathAt at;
    return path_at(path, at) ? ::openat(at.directory, at.tail, flags, mode) : -1;
}

DIR *open_directory(const std::string &path) {
    const int fd = open_path(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor, and closedir closes both.
    DIR *dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

bool change_to(const std::string &path) {
    // chdir refuses a path of PATH_MAX bytes or more, so a longer one goes through a descriptor.
    if (path.size() < PATH_MAX) return ::chdir(path.c_str()) == 0;
    const int fd = open_path(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool changed = ::fchdir(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return changed;
}

// Names are packed into one text, each with its NUL, while starts, types and aliases run in step
// by index: "a" and "bc" get the starts 0 and 2. On failure the listing is left without names, its
// old contents gone.
bool read_listing(const std::string &host_dir, Listing &listing) {
    listing.text.clear();
    listing.starts.clear();
    listing.types.clear();
    DIR *dir = open_directory(host_dir);
    if (dir == nullptr) return false;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        listing.starts.push_back(static_cast<std::uint32_t>(listing.text.size()));
        listing.text.insert(listing.text.end(), entry->d_name,
                            entry->d_name + std::strlen(entry->d_name) + 1);
        listing.types.push_back(entry->d_type);
    }
    ::closedir(dir);
    // The pointers are taken only now that text has stopped growing, since an insert may move it.
    std::vector<const char *> names(listing.size());
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = listing.name(i);
    listing.aliases.assign(names.size(), {});
    assign_short_names(names.data(), names.size(),
                       reinterpret_cast<char(*)[short_name_size]>(listing.aliases.data()));
    return true;
}

namespace {

// The last few directories read, since one listing reads its directory for
// the settings file, the title's full path and the search.
struct CachedListing {
    std::string host_dir;
    // Device, inode and modification time together tell whether the path still names the same
    // directory with the same entries.
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    // The clock value of the last use, higher being more recent; 0 marks a slot that holds nothing
    // usable.
    unsigned long used = 0;
    Listing listing;
};

CachedListing cache[4];
unsigned long cache_clock = 0;

}  // namespace

// The listing belongs to the cache and may be overwritten by a later call, so use it before asking
// for another directory.
const Listing *listing_of(const std::string &host_dir) {
    struct stat st {};
    // The status is taken before the read: if an entry is added meanwhile, the older time is what
    // gets stored, and the next call sees a newer one and reads again.
    if (!stat_path(host_dir, st)) return nullptr;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    CachedListing *slot = &cache[0];
    for (CachedListing &entry : cache) {
        if (entry.used != 0 && entry.host_dir == host_dir && entry.device == st.st_dev &&
            entry.inode == st.st_ino && entry.modified.tv_sec == st.st_mtim.tv_sec &&
            entry.modified.tv_nsec == st.st_mtim.tv_nsec) {
            entry.used = ++cache_clock;
            return &entry.listing;
        }
        // Finds the slot to reuse, the least recently used: with uses of 5, 0, 7 and 3 it is the
        // second, as an empty slot comes before any other.
        if (entry.used < slot->used) slot = &entry;
    }
    if (!read_listing(host_dir, slot->listing)) {
        // The failed read has already cleared the listing, so the slot's old key must not match
        // again.
        slot->used = 0;
        return nullptr;
    }
    slot->host_dir = host_dir;
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    slot->modified = st.st_mtim;
    slot->used = ++cache_clock;
    return &slot->listing;
}

void forget_listings() {
    for (CachedListing &entry : cache) entry.used = 0;
}

// An exact host name comes first, then an alias, then a host name that differs only in case. Each
// pass covers the whole listing, so an exact match late in it still beats an alias early on.
int find_name(const Listing &listing, const std::string &component) {
    const int count = static_cast<int>(listing.size());
    for (int i = 0; i < count; ++i)
        if (component == listing.name(static_cast<std::size_t>(i))) return i;
    for (int i = 0; i < count; ++i) {
        const std::string alias(listing.aliases[static_cast<std::size_t>(i)].data());
        if (equal_ignoring_case(alias, component.c_str())) return i;
    }
    int found = -1;
    for (int i = 0; i < count; ++i) {
        if (!equal_ignoring_case(component, listing.name(static_cast<std::size_t>(i)))) continue;
        // Two names that differ only in case are ambiguous here, so neither is chosen.
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

std::string host_path(int drive, const std::vector<std::string> &names) {
    std::string path = drives[drive].root;
    for (const std::string &name : names) {
        // A root of "/" already ends in a slash, so the name "a" gives "/a". The root must not be
        // empty when there are names, since back needs a character.
        if (path.back() != '/') path += '/';
        path += name;
    }
    return path;
}

// On success walk.dir holds host names below the drive's root, each looked up and found to be a
// directory, while walk.last is still as typed and need not exist.
bool walk_path(const char *dos_path, Walk &walk) {
    const std::string path(dos_path);
    walk = Walk{};
    std::vector<std::string> parts = split(path, true);
    if (!path.empty() && path[0] == '/') {
        // A host path when its directory lies on a drive.
        std::string directory;
        // parts[0] is the empty text before the leading slash, and the last part is left out
        // because it may not exist yet.
        for (std::size_t i = 1; i + 1 < parts.size(); ++i) directory += "/" + parts[i];
        std::vector<std::string> below;
        walk.drive = drive_of_host_dir(directory.empty() ? "/" : directory, below);
        if (walk.drive != 0) {
            // What remains is relative to the drive's root: with C at /srv/dos,
            // "/srv/dos/sub/a.txt" becomes "sub" and "a.txt". If no drive holds the directory, the
            // path is read as a DOS one below.
            below.push_back(parts.back());
            parts = below;
        }
    }
    if (walk.drive == 0) {
        std::size_t i = 0;
        walk.drive = current_drive;
        if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
            // "c:" gives 3.
            walk.drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
            i = 2;
        }
        if (walk.drive < 1 || walk.drive > last_drive || !drives[walk.drive].mapped)
            return fail_with(error_path_not_found);
        if (i < path.size() && is_separator(path[i])) {
            ++i;
        } else {
            // Without a separator after the drive the path starts in that drive's own current
            // directory, so "C:a" and "C:\a" can differ.
            walk.dir = drives[walk.drive].cwd;
        }
        parts = split(path.substr(i), true);
    }
    // An unmapped drive has failed above as path not found; this is for a mapped one whose root is
    // not there now.
    if (!drive_ready(walk.drive)) return fail_with(error_not_ready);
    walk.last = parts.back();
    parts.pop_back();
    for (const std::string &part : parts) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root ".." has no effect, so a path cannot climb out of the drive.
            if (!walk.dir.empty()) walk.dir.pop_back();
            continue;
        }
        std::string name = lookup(walk.drive, walk.dir, part);
        if (name.empty()) return fail_with(error_path_not_found);
        // The host's spelling is stored, not the typed one, so that the next lookup and host_path
        // work on real names.
        walk.dir.push_back(name);
        if (!is_directory(host_path(walk.drive, walk.dir))) return fail_with(error_path_not_found);
    }
    return true;
}

bool host_path_of(const char *dos_path, std::string &host) {
    Walk walk;
    if (!walk_path(dos_path, walk)) return false;
    // walk_path leaves a final ".." unapplied, so "C:\a\.." is brought back to the root here.
    if (walk.last == "..") {
        if (!walk.dir.empty()) walk.dir.pop_back();
    } else if (!walk.last.empty() && walk.last != ".") {
        const std::string name = existing_last(walk);
        // A name that does not exist yet is kept as typed, so the result can serve to create it.
        walk.dir.push_back(name.empty() ? walk.last : name);
    }
    host = host_path(walk.drive, walk.dir);
    return true;
}

// Empty for a name that is no single entry: nothing after the last separator, a dot name or a
// pattern.
std::string existing_last(const Walk &walk) {
    if (walk.last.empty() || walk.last == "." || walk.last == ".." || has_wildcards(walk.last.c_str()))
        return {};
    return lookup(walk.drive, walk.dir, walk.last);
}

// Relies on cwd_dos being the aliases of cwd, joined by backslashes. With names of cwd and one
// more below it, a single listing is read. On false, dos may hold the levels done so far.
bool aliases_of(int drive, const std::vector<std::string> &names, std::string &dos) {
    // The current directory's aliases are known; only the names below it are read.
    const Drive &d = drives[drive];
    std::size_t known = 0;
    dos.clear();
    if (names.size() >= d.cwd.size() && std::equal(d.cwd.begin(), d.cwd.end(), names.begin())) {
        known = d.cwd.size();
        dos = d.cwd_dos;
    }
    std::vector<std::string> prefix(names.begin(), names.begin() + static_cast<long>(known));
    for (std::size_t level = known; level < names.size(); ++level) {
        const std::string &name = names[level];
        const Listing *listing = listing_of(host_path(drive, prefix));
        if (listing == nullptr) return false;
        std::size_t found = 0;
        while (found < listing->size() && name != listing->name(found)) ++found;
        // The name is no longer in its directory, so it has no alias to give.
        if (found == listing->size()) return false;
        if (!dos.empty()) dos += '\\';
        dos += listing->aliases[found].data();
        // The prefix grows by the host name, not the alias, as the next listing is read by host
        // path.
        prefix.push_back(name);
    }
    return true;
}

void bind_entry(const Binding &entry) {
    binding = entry;
    bound = true;
}

void clear_binding() {
    binding = Binding{};
    bound = false;
}

// A binding in another directory or on another drive is left alone.
void clear_binding_in(int drive, const std::vector<std::string> &dir) {
    if (bound && binding.drive == drive && binding.dir == dir) clear_binding();
}

// The pointer leads into the binding itself, so it holds only until the next bind_entry or
// clear_binding.
const std::string *bound_name(int drive, const std::vector<std::string> &dir, const std::string &component) {
    if (!bound || binding.drive != drive || binding.dir != dir) return nullptr;
    return equal_ignoring_case(binding.dos_name, component.c_str()) ? &binding.host_name : nullptr;
}

}  // namespace zivo::host
