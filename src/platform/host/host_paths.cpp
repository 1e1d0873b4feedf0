#include "platform/host/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dos_error.h"
#include "platform/host/aliases.h"

namespace zivo::host {

namespace {

bool is_directory(const std::string &host) {
    struct stat st {};
    return stat_path(host, st) && S_ISDIR(st.st_mode);
}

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
    if (stat_path(joined(host_dir, component), st, false)) return component;
    const std::shared_ptr<Listing> listing = listing_of(host_dir);
    if (listing == nullptr) return {};
    const int index = find_name(*listing, component);
    return index < 0 ? std::string{} : std::string(listing->name(static_cast<std::size_t>(index)));
}

}  // namespace

bool drive_ready(int drive) {
    return drive >= 1 && drive <= last_drive && drive_table[drive].backend != nullptr &&
           is_directory(drive_table[drive].root);
}

std::string config_folder() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/zivo";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/zivo";
    return {};
}

PathAt::~PathAt() {
    const int error = errno;
    if (directory >= 0) ::close(directory);
    errno = error;
}

bool path_at(const std::string &path, PathAt &at) {
    std::size_t start = 0;
    int directory = AT_FDCWD;
    // Whole names at a time, each part shorter than the host takes.
    while (path.size() - start >= PATH_MAX) {
        const std::size_t cut = path.rfind('/', start + PATH_MAX - 1);
        int next = -1;
        if (cut == std::string::npos || cut < start || (cut == start && start > 0)) {
            errno = ENAMETOOLONG;  // a name longer than any can be
        } else {
            const std::string part = cut == 0 ? "/" : path.substr(start, cut - start);
            next = ::openat(directory, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (directory >= 0) {
            const int error = errno;
            ::close(directory);
            errno = error;
        }
        if (next < 0) return false;
        directory = next;
        start = cut + 1;
    }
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

bool change_to(const std::string &path) {
    if (path.size() < PATH_MAX) return ::chdir(path.c_str()) == 0;
    const int fd = open_path(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool changed = ::fchdir(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return changed;
}

Pages::~Pages() { free_pages(*this); }

namespace {

std::uint32_t highest_tail = max_short_name_tail;

std::size_t whole_pages(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void reserve_pages(Pages &pages, std::size_t bytes) {
    if (bytes <= pages.capacity) return;
    const std::size_t capacity = whole_pages(bytes);
    void *moved = pages.data == nullptr
                      ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(pages.data, pages.capacity, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    pages.data = static_cast<char *>(moved);
    pages.capacity = capacity;
}

void append_pages(Pages &pages, const void *bytes, std::size_t count) {
    if (pages.size + count > pages.capacity)
        reserve_pages(pages, std::max(pages.size + count, 2 * pages.capacity + 65536));
    std::memcpy(pages.data + pages.size, bytes, count);
    pages.size += count;
}

void shrink_pages(Pages &pages, std::size_t bytes) {
    if (bytes >= pages.size) return;
    pages.size = bytes;
    const std::size_t capacity = whole_pages(bytes);
    if (capacity == 0) {
        free_pages(pages);
    } else if (capacity < pages.capacity) {
        ::munmap(pages.data + capacity, pages.capacity - capacity);
        pages.capacity = capacity;
    }
}

void free_pages(Pages &pages) {
    if (pages.data != nullptr) ::munmap(pages.data, pages.capacity);
    pages.data = nullptr;
    pages.size = pages.capacity = 0;
}

bool read_listing(const std::string &host_dir, Listing &listing) {
    free_pages(listing.text);
    listing.starts.clear();
    listing.types.clear();
    free_pages(listing.tails);
    const int fd = open_path(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The directory's size tells roughly how much its names take; what is
    // reserved and not used is never touched.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(st.st_size, off_t{1} << 26));
        reserve_pages(listing.text, size);
        listing.starts.reserve(size / 16);
        listing.types.reserve(size / 16);
    }
    // The entries as the host hands them over, many at a call.
    constexpr std::size_t chunk = 128 * 1024;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
        // A read that fails ends the listing, as the end of the directory does.
        const ssize_t got = ::getdents64(fd, buffer.get(), chunk);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer.get() + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            listing.starts.push_back(static_cast<std::uint32_t>(listing.text.size));
            append_pages(listing.text, name, std::strlen(name) + 1);
            listing.types.push_back(entry->d_type);
        }
    }
    ::close(fd);
    return true;
}

void alias_of(Listing &listing, std::size_t i, char alias[short_name_size]) {
    if (!listing.has_tails()) {
        // 8 bytes a name to work in, cut to the 4 of its tail.
        free_pages(listing.tails);
        reserve_pages(listing.tails, 8 * listing.size());
        listing.tails.size = 8 * listing.size();
        short_name_tails_in_place(listing.text.data, listing.starts.data(), listing.size(),
                                  listing.tails.data, highest_tail);
        shrink_pages(listing.tails, 4 * listing.size());
    }
    short_name_with_tail(listing.name(i), listing.tail(i), alias);
}

void alias_alone(Listing &listing, std::size_t i, char alias[short_name_size]) {
    if (listing.has_tails()) {
        alias_of(listing, i, alias);
        return;
    }
    const std::uint32_t tail =
        short_name_tail(listing.text.data, listing.starts.data(), listing.size(), i, highest_tail);
    short_name_with_tail(listing.name(i), tail, alias);
}

namespace {

// The last few directories read, since one listing reads its directory for
// the settings file, the title's full path and the search.
struct CachedListing {
    std::string host_dir;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    unsigned long used = 0;
    std::shared_ptr<Listing> listing;
};

CachedListing cache[4];
unsigned long cache_clock = 0;

bool same_directory(const struct stat &st, dev_t device, ino_t inode, const timespec &modified) {
    return device == st.st_dev && inode == st.st_ino && modified.tv_sec == st.st_mtim.tv_sec &&
           modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The directory's listing when it is kept and has not changed since.
std::shared_ptr<Listing> kept_listing(const std::string &host_dir, const struct stat &st) {
    for (CachedListing &entry : cache) {
        if (entry.used != 0 && entry.host_dir == host_dir &&
            same_directory(st, entry.device, entry.inode, entry.modified)) {
            entry.used = ++cache_clock;
            return entry.listing;
        }
    }
    return nullptr;
}

bool stat_directory(const std::string &host_dir, struct stat &st) {
    if (!stat_path(host_dir, st)) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

std::shared_ptr<Listing> listing_read(const std::string &host_dir, const struct stat &st) {
    if (std::shared_ptr<Listing> kept = kept_listing(host_dir, st)) return kept;
    CachedListing *slot = &cache[0];
    for (CachedListing &entry : cache)
        if (entry.used < slot->used) slot = &entry;
    // The slot's old listing lives on with whoever holds it.
    auto listing = std::make_shared<Listing>();
    slot->used = 0;
    slot->listing.reset();
    if (!read_listing(host_dir, *listing)) return nullptr;
    slot->host_dir = host_dir;
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    slot->modified = st.st_mtim;
    slot->used = ++cache_clock;
    slot->listing = listing;
    return listing;
}

// The aliases of the names on the way to the directories listed, by the
// directory they are in: a path is named again and again, its directories
// read at most once.
struct CachedAlias {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool used = false;
    char name[256] = {};
    char alias[short_name_size] = {};
};

CachedAlias alias_cache[32];
std::size_t alias_clock = 0;

const CachedAlias *kept_alias(const struct stat &st, const std::string &name) {
    for (const CachedAlias &entry : alias_cache)
        if (entry.used && same_directory(st, entry.device, entry.inode, entry.modified) && name == entry.name)
            return &entry;
    return nullptr;
}

void keep_alias(const struct stat &st, const std::string &name, const char *alias) {
    if (name.size() >= sizeof alias_cache[0].name) return;
    CachedAlias &entry = alias_cache[alias_clock++ % (sizeof alias_cache / sizeof alias_cache[0])];
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    entry.modified = st.st_mtim;
    entry.used = true;
    std::memcpy(entry.name, name.c_str(), name.size() + 1);
    std::memcpy(entry.alias, alias, short_name_size);
}

// A directory this large is probed rather than read to name one entry that
// keeps its own form: a lookup for each of its case spellings that sorts
// before it (at most 2,047 for eleven letters) costs less than reading it.
constexpr off_t probe_size = 64 * 1024;
constexpr std::size_t probe_limit = 2047;  // every case spelling of eleven letters

enum class Probe { keeps, missing, unknown };

// Whether the name keeps its own form, told by looking up each spelling of
// it that would claim the form first. Unknown when the host cannot tell:
// a directory that may not be searched, or a spelling found (perhaps on a
// file system that ignores case); reading the directory tells then.
Probe probe(const std::string &host_dir, const struct stat &st, const std::string &name,
            char form[short_name_size]) {
    static char spellings[probe_limit][spelling_size];
    if (st.st_size < probe_size || !own_short_name(name.c_str(), form)) return Probe::unknown;
    const std::size_t count = earlier_spellings(name.c_str(), spellings, probe_limit);
    if (count > probe_limit) return Probe::unknown;
    // Opened for reading, as a read would open it: what cannot be read names nothing.
    const int fd = open_path(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Probe::unknown;
    struct stat entry {};
    Probe result = Probe::keeps;
    if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        result = errno == ENOENT ? Probe::missing : Probe::unknown;
    for (std::size_t i = 0; i < count && result == Probe::keeps; ++i)
        if (::fstatat(fd, spellings[i], &entry, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            result = Probe::unknown;
    ::close(fd);
    return result;
}

// The alias of one host name in a directory; false when the directory
// cannot be read or holds no such name.
bool alias_in_directory(const std::string &host_dir, const std::string &name, char alias[short_name_size]) {
    struct stat st {};
    if (!stat_directory(host_dir, st)) return false;
    if (const CachedAlias *kept = kept_alias(st, name)) {
        std::memcpy(alias, kept->alias, short_name_size);
        return true;
    }
    std::shared_ptr<Listing> listing = kept_listing(host_dir, st);
    const Probe probed = listing == nullptr ? probe(host_dir, st, name, alias) : Probe::unknown;
    if (probed == Probe::missing) return false;
    if (probed == Probe::unknown) {
        if (listing == nullptr) listing = listing_read(host_dir, st);
        if (listing == nullptr) return false;
        std::size_t found = 0;
        while (found < listing->size() && name != listing->name(found)) ++found;
        if (found == listing->size()) return false;
        alias_alone(*listing, found, alias);
        if (alias[0] == '\0') return false;  // a name with no DOS name
    }
    keep_alias(st, name, alias);
    return true;
}

// std::toupper of every byte, for comparing many names without regard to case.
struct CaseFold {
    unsigned char upper[256];
};

void fill_case_fold(CaseFold &fold) {
    for (int c = 0; c < 256; ++c) fold.upper[c] = static_cast<unsigned char>(std::toupper(c));
}

bool equal_folded(const CaseFold &fold, const char *a, const char *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (fold.upper[static_cast<unsigned char>(a[i])] != fold.upper[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

// false when the name's form cannot be the component in any case: as far as
// the name is ASCII, its form is the name with a to z upper-cased.
bool may_be_named(const CaseFold &fold, const char *name, std::size_t bytes, const std::string &component) {
    const std::size_t length = component.size();
    for (std::size_t i = 0; i < length && i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) return true;
        const int form = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        if (fold.upper[form] != fold.upper[static_cast<unsigned char>(component[i])]) return false;
    }
    return bytes == length;
}

// The first name in host order whose alias is its own form and is the
// component in any case. An alias with a tail holds a '~'; a component
// without one can be no other.
int own_form_named(const Listing &listing, const std::string &component, const CaseFold &fold) {
    const std::size_t length = component.size();
    if (length == 0 || length >= short_name_size) return -1;
    std::vector<std::size_t> named;
    char form[short_name_size];
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::size_t bytes = listing.name_length(i);
        // A character of the form takes one to three bytes of the name.
        if (bytes < length || bytes > 3 * length || !may_be_named(fold, listing.name(i), bytes, component))
            continue;
        if (own_short_name(listing.name(i), form) && std::strlen(form) == length &&
            equal_folded(fold, form, component.c_str(), length))
            named.push_back(i);
    }
    // Of names of one form, only the first in byte order keeps it.
    int found = -1;
    for (std::size_t i : named) {
        own_short_name(listing.name(i), form);
        bool keeps = true;
        for (std::size_t j : named) {
            char other[short_name_size];
            own_short_name(listing.name(j), other);
            const int order = std::strcmp(listing.name(j), listing.name(i));
            if (j != i && std::strcmp(form, other) == 0 && (order < 0 || (order == 0 && j < i)))
                keeps = false;
        }
        if (keeps && (found < 0 || static_cast<int>(i) < found)) found = static_cast<int>(i);
    }
    return found;
}

}  // namespace

std::shared_ptr<Listing> listing_of(const std::string &host_dir) {
    struct stat st {};
    if (!stat_directory(host_dir, st)) return nullptr;
    return listing_read(host_dir, st);
}

void set_highest_tail(std::uint32_t highest) {
    highest_tail = highest;
    forget_listings();
}

void forget_listings() {
    for (CachedListing &entry : cache) {
        entry.used = 0;
        entry.listing.reset();
    }
    for (CachedAlias &entry : alias_cache) entry.used = false;
}

int find_name(Listing &listing, const std::string &component) {
    const int count = static_cast<int>(listing.size());
    const std::size_t length = component.size();
    const auto same_length = [&](int i) {
        return listing.name_length(static_cast<std::size_t>(i)) == length;
    };
    for (int i = 0; i < count; ++i)
        if (same_length(i) &&
            std::memcmp(component.data(), listing.name(static_cast<std::size_t>(i)), length) == 0)
            return i;
    CaseFold fold;
    fill_case_fold(fold);
    if (component.find('~') == std::string::npos) {
        const int own = own_form_named(listing, component, fold);
        if (own >= 0) return own;
    } else {
        char alias[short_name_size];
        for (int i = 0; i < count; ++i) {
            alias_of(listing, static_cast<std::size_t>(i), alias);
            if (std::strlen(alias) == length && equal_folded(fold, alias, component.c_str(), length))
                return i;
        }
    }
    int found = -1;
    for (int i = 0; i < count; ++i) {
        if (!same_length(i) ||
            !equal_folded(fold, component.c_str(), listing.name(static_cast<std::size_t>(i)), length))
            continue;
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

std::string host_path(int drive, const std::vector<std::string> &names) {
    std::string path = drive_table[drive].root;
    for (const std::string &name : names) {
        if (path.back() != '/') path += '/';
        path += name;
    }
    return path;
}

bool walk_path(const DosPath &path, Walk &walk) {
    walk = Walk{};
    walk.drive = path.drive;
    if (!drive_ready(walk.drive)) return fail_with(error_not_ready);
    if (!path.from_root) walk.dir = drive_table[walk.drive].cwd;
    walk.last = path.name;
    return walk_folders(
        path.folders,
        [&] {
            if (!walk.dir.empty()) walk.dir.pop_back();
        },
        [&](const std::string &part) {
            std::string name = lookup(walk.drive, walk.dir, part);
            if (name.empty()) return fail_with(error_path_not_found);
            walk.dir.push_back(name);
            return is_directory(host_path(walk.drive, walk.dir)) || fail_with(error_path_not_found);
        });
}

bool to_directory(Walk &walk) {
    if (!walk.last.empty() && !is_dot_name(walk.last)) return false;
    if (walk.last == ".." && !walk.dir.empty()) walk.dir.pop_back();
    walk.last.clear();
    return true;
}

bool host_path_of(const DosPath &path, std::string &host) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    if (!to_directory(walk)) {
        const std::string name = existing_last(walk);
        walk.dir.push_back(name.empty() ? walk.last : name);
    }
    host = host_path(walk.drive, walk.dir);
    return true;
}

std::string existing_last(const Walk &walk) {
    if (walk.last.empty() || walk.last == "." || walk.last == ".." || has_wildcards(walk.last.c_str()))
        return {};
    return lookup(walk.drive, walk.dir, walk.last);
}

bool aliases_of(int drive, const std::vector<std::string> &names, std::string &dos) {
    // The current directory's aliases are known; only the names below it are looked up.
    const Drive &d = drive_table[drive];
    std::size_t known = 0;
    dos.clear();
    if (names.size() >= d.cwd.size() && std::equal(d.cwd.begin(), d.cwd.end(), names.begin())) {
        known = d.cwd.size();
        dos = d.cwd_dos;
    }
    std::string host_dir =
        host_path(drive, std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(known)));
    for (std::size_t level = known; level < names.size(); ++level) {
        char alias[short_name_size];
        if (!alias_in_directory(host_dir, names[level], alias)) return false;
        if (!dos.empty()) dos += '\\';
        dos += alias;
        if (host_dir.back() != '/') host_dir += '/';
        host_dir += names[level];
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

void clear_binding_in(int drive, const std::vector<std::string> &dir) {
    if (bound && binding.drive == drive && binding.dir == dir) clear_binding();
}

const std::string *bound_name(int drive, const std::vector<std::string> &dir, const std::string &component) {
    if (!bound || binding.drive != drive || binding.dir != dir) return nullptr;
    return equal_ignoring_case(binding.dos_name, component.c_str()) ? &binding.host_name : nullptr;
}

}  // namespace zivo::host
