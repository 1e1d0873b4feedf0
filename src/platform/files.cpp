#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/dos_error.h"
#include "platform/host_paths.h"
#include "platform/replace.h"
#include "platform/text_mode.h"

namespace zivo {

namespace {

constexpr int dot_entry = -1;
constexpr int dot_dot_entry = -2;

// The state of the one directory search, as DOS keeps it in its transfer area.
struct Search {
    int drive = 0;
    std::vector<std::string> dir;
    std::string host_dir;
    host::Listing listing;
    std::vector<int> candidates;  // listing indices, or dot_entry and dot_dot_entry
    std::size_t next = 0;
    std::uint8_t mask = 0;
};

Search search;

std::string join(const std::string &dir, const std::string &name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::uint8_t attributes_of(const struct stat &st, bool hidden) {
    std::uint8_t attribute = 0;
    if (S_ISDIR(st.st_mode))
        attribute |= attr_directory;
    else if (S_ISREG(st.st_mode))
        attribute |= attr_archive;
    else
        attribute |= attr_system;
    if ((st.st_mode & S_IWUSR) == 0) attribute |= attr_read_only;
    if (hidden) attribute |= attr_hidden;
    return attribute;
}

// Local modification time as DOS time and date words, clamped to the years
// DOS can hold.
void dos_stamp(std::time_t when, std::uint16_t *time, std::uint16_t *date) {
    std::tm local{};
    ::localtime_r(&when, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) {
        *time = 0;
        *date = static_cast<std::uint16_t>(1 << 5 | 1);
        return;
    }
    if (year > 2107) {
        *time = static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
        *date = static_cast<std::uint16_t>(127 << 9 | 12 << 5 | 31);
        return;
    }
    *time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    *date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

// An entry's status with its birth time where the file system keeps one (0
// elsewhere): a file deleted and made again may get the inode number of the
// old one, never its birth time.
struct Status {
    struct stat st {};
    std::int64_t born_ns = 0;
};

std::int64_t nanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
    return seconds * 1000000000 + nanoseconds;
}

// As fstatat with the flags; false when the entry is not there.
bool status_of(int directory, const char *path, int flags, Status &status) {
    struct statx x {};
    status = Status{};
    if (::statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) {
        // Hosts without statx, or that forbid it.
        if (errno != ENOSYS && errno != EPERM) return false;
        return ::fstatat(directory, path, &status.st, flags) == 0;
    }
    struct stat &st = status.st;
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
    if ((x.stx_mask & STATX_BTIME) != 0)
        status.born_ns = nanoseconds(x.stx_btime.tv_sec, x.stx_btime.tv_nsec);
    return true;
}

bool status_of(const std::string &path, Status &status) {
    host::PathAt at;
    return host::path_at(path, at) && status_of(at.directory, at.tail, AT_SYMLINK_NOFOLLOW, status);
}

FileIdentity identity_of(const Status &status, const std::string &host_name) {
    const struct stat &st = status.st;
    FileIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size),
                          nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                          status.born_ns,
                          {}};
    std::strncpy(identity.host_name, host_name.c_str(), host_name_size - 1);
    return identity;
}

bool same_file(const Status &status, const FileIdentity &identity) {
    return static_cast<std::uint64_t>(status.st.st_dev) == identity.device &&
           static_cast<std::uint64_t>(status.st.st_ino) == identity.inode &&
           (status.born_ns == 0 || identity.born_ns == 0 || status.born_ns == identity.born_ns);
}

bool unchanged(const Status &status, const FileIdentity &identity) {
    return same_file(status, identity) && static_cast<std::uint64_t>(status.st.st_size) == identity.size &&
           nanoseconds(status.st.st_mtim.tv_sec, status.st.st_mtim.tv_nsec) == identity.modified_ns;
}

void set_name(FindRecord *record, const char *name) {
    std::strncpy(record->name, name, short_name_size - 1);
    record->name[short_name_size - 1] = '\0';
}

// Fills the record for one host entry, whose type the directory gave; false
// when it vanished meanwhile. In a directory that may be read but not
// searched the entry is there but cannot be looked at: it shows with its
// name and what the directory tells of it, empty and dated 1-1-80.
bool describe(const std::string &path, const std::string &host_name, const char *name, bool hidden,
              unsigned char type, FindRecord *record) {
    Status entry;
    if (!status_of(path, entry)) {
        if (errno != EACCES) return false;
        record->identity = FileIdentity{};
        std::strncpy(record->identity.host_name, host_name.c_str(), host_name_size - 1);
        record->attribute =
            static_cast<std::uint8_t>((type == DT_DIR ? attr_directory : 0) | (hidden ? attr_hidden : 0));
        record->size = 0;
        record->time = 0;
        record->date = static_cast<std::uint16_t>(0 << 9 | 1 << 5 | 1);
        set_name(record, name);
        return true;
    }
    const struct stat &link = entry.st;
    record->identity = identity_of(entry, host_name);
    // One call per entry; only a symbolic link needs a second, for its target.
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && !host::stat_path(path, st)) {
        // A dangling symbolic link shows as an empty file.
        st = link;
        st.st_mode = S_IFREG | (st.st_mode & 07777);
        st.st_size = 0;
    }
    record->attribute = attributes_of(st, hidden);
    record->size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    dos_stamp(st.st_mtime, &record->time, &record->date);
    set_name(record, name);
    return true;
}

bool is_dot_name(const std::string &name) { return name == "." || name == ".."; }

// The walk's directory with a last "." or ".." applied.
std::vector<std::string> dot_directory(const host::Walk &walk) {
    std::vector<std::string> dir = walk.dir;
    if (walk.last == ".." && !dir.empty()) dir.pop_back();
    return dir;
}

// The host path of an existing file or directory that a DOS path names;
// false, with the error code, when there is none.
bool existing_host(const char *path, std::string &host_path, bool &hidden) {
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    if (walk.last.empty() || is_dot_name(walk.last)) {
        hidden = false;
        host_path = host::host_path(walk.drive, dot_directory(walk));
        return true;
    }
    const std::string name = host::existing_last(walk);
    if (name.empty()) return host::fail_with(error_file_not_found);
    hidden = name[0] == '.';
    host_path = join(host::host_path(walk.drive, walk.dir), name);
    return true;
}

// The directory of an existing entry held open, and the entry's host name in
// it, so that what is checked there is what is changed.
struct EntryInDirectory {
    int directory = -1;
    std::string name;
    ~EntryInDirectory() {
        if (directory >= 0) ::close(directory);
    }
};

bool open_entry(const char *path, EntryInDirectory &entry) {
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    if (walk.last.empty() || is_dot_name(walk.last) || has_wildcards(walk.last.c_str()))
        return host::fail_with(error_file_not_found);
    entry.name = host::existing_last(walk);
    if (entry.name.empty()) return host::fail_with(error_file_not_found);
    entry.directory =
        host::open_path(host::host_path(walk.drive, walk.dir), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return entry.directory >= 0 || host::fail_with(host::dos_error_of(errno, error_path_not_found));
}

bool matches_dot_name(const std::string &last, const char *dot_name) {
    return has_wildcards(last.c_str()) ? matches_pattern(last.c_str(), dot_name) : last == dot_name;
}

}  // namespace

std::int16_t dos_extended_error() { return host::last_error; }

bool dos_find_first(const char *pattern, std::uint8_t mask, FindRecord *record) {
    search = Search{};
    host::Walk walk;
    if (!host::walk_path(pattern, walk)) return false;
    if (walk.last.empty()) return host::fail_with(error_file_not_found);
    search.drive = walk.drive;
    search.dir = walk.dir;
    search.mask = mask;
    search.host_dir = host::host_path(walk.drive, walk.dir);
    const bool subdirectory = !walk.dir.empty();
    const std::string &last = walk.last;
    const bool wildcards = has_wildcards(last.c_str());
    // A listing of the whole directory names its entries afresh.
    if (wildcards) host::clear_binding_in(walk.drive, walk.dir);
    if (subdirectory && matches_dot_name(last, ".")) search.candidates.push_back(dot_entry);
    if (subdirectory && matches_dot_name(last, "..")) search.candidates.push_back(dot_dot_entry);
    if (!is_dot_name(last)) {
        const host::Listing *listing = host::listing_of(search.host_dir);
        // A directory that may not be read, or that is gone.
        if (listing == nullptr)
            return host::fail_with(errno == EACCES || errno == EPERM ? error_access_denied
                                                                     : error_path_not_found);
        // The search keeps only the names it found, not the whole directory.
        const auto keep = [&](std::size_t i) {
            search.candidates.push_back(static_cast<int>(search.listing.size()));
            search.listing.add(listing->name(i), listing->aliases[i], listing->types[i]);
        };
        if (wildcards) {
            for (std::size_t i = 0; i < listing->aliases.size(); ++i)
                if (matches_pattern(last.c_str(), listing->aliases[i].data())) keep(i);
        } else if (const std::string *bound = host::bound_name(walk.drive, walk.dir, last)) {
            for (std::size_t i = 0; i < listing->size(); ++i)
                if (*bound == listing->name(i)) keep(i);
        } else {
            const int index = host::find_name(*listing, last);
            if (index >= 0) keep(static_cast<std::size_t>(index));
        }
    }
    // Nothing that matches: error_no_more_files, as a search that ran.
    return dos_find_next(record);
}

bool dos_find_next(FindRecord *record) {
    while (search.next < search.candidates.size()) {
        const int candidate = search.candidates[search.next++];
        bool found;
        if (candidate == dot_entry) {
            found = describe(search.host_dir, ".", ".", false, DT_DIR, record);
        } else if (candidate == dot_dot_entry) {
            std::vector<std::string> parent(search.dir.begin(), search.dir.end() - 1);
            found = describe(host::host_path(search.drive, parent), "..", "..", false, DT_DIR, record);
        } else {
            const auto index = static_cast<std::size_t>(candidate);
            const std::string name = search.listing.name(index);
            found = describe(join(search.host_dir, name), name, search.listing.aliases[index].data(),
                             name[0] == '.', search.listing.types[index], record);
        }
        constexpr std::uint8_t special = attr_hidden | attr_system | attr_directory;
        if (found && (record->attribute & special & ~search.mask) == 0) return true;
    }
    return host::fail_with(error_no_more_files);
}

bool dos_get_attributes(const char *path, std::uint16_t *attributes) {
    std::string host_path;
    bool hidden = false;
    struct stat st {};
    if (!existing_host(path, host_path, hidden)) return false;
    if (!host::stat_path(host_path, st)) {
        if (!host::stat_path(host_path, st, false))
            return host::fail_with(errno == EACCES ? error_access_denied : error_file_not_found);
        st.st_mode = S_IFREG | (st.st_mode & 07777);
    }
    *attributes = attributes_of(st, hidden);
    return true;
}

bool dos_set_attributes(const char *path, std::uint16_t attributes) {
    std::string host_path;
    bool hidden = false;
    if (!existing_host(path, host_path, hidden)) return false;
    // The file is held open, so that the mode set is that of the file checked.
    const int entry = host::open_path(host_path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return host::fail_with(host::dos_error_of(errno, error_file_not_found));
    struct stat link {};
    struct stat st {};
    int file = entry;
    if (::fstat(entry, &link) == 0 && S_ISLNK(link.st_mode))
        file = host::open_path(host_path, O_PATH | O_CLOEXEC);
    const bool seen = file >= 0 && ::fstat(file, &st) == 0;
    const auto done = [&](bool result, std::int16_t error) {
        if (file != entry && file >= 0) ::close(file);
        ::close(entry);
        return result || host::fail_with(error);
    };
    if (!seen) return done(false, error_file_not_found);
    // A link reaches only a file of its own owner, or of whoever follows it:
    // one planted by another user never changes someone else's file.
    if (file != entry && link.st_uid != ::geteuid() && link.st_uid != st.st_uid)
        return done(false, error_access_denied);
    constexpr std::uint16_t fixed = attr_hidden | attr_system;
    if (S_ISDIR(st.st_mode) || (attributes & (attr_directory | attr_volume)) != 0 ||
        ((attributes ^ attributes_of(st, hidden)) & fixed) != 0)
        return done(false, error_access_denied);
    const mode_t mode = (attributes & attr_read_only) != 0 ? (st.st_mode & 07777 & ~mode_t{0222})
                                                           : (st.st_mode & 07777) | S_IWUSR;
    const std::string held = "/proc/self/fd/" + std::to_string(file);
    int changed = ::chmod(held.c_str(), mode);
    // Without /proc, by name.
    if (changed != 0 && errno == ENOENT) {
        host::PathAt at;
        changed = host::path_at(host_path, at) ? ::fchmodat(at.directory, at.tail, mode, 0) : -1;
    }
    return done(changed == 0, host::dos_error_of(errno, error_access_denied));
}

namespace {

enum class Check { none, unchanged, same };

bool delete_file(const char *path, const FileIdentity *identity, Check check) {
    if (has_wildcards(path)) return host::fail_with(error_file_not_found);
    EntryInDirectory entry;
    if (!open_entry(path, entry)) return false;
    Status status;
    struct stat target {};
    if (!status_of(entry.directory, entry.name.c_str(), AT_SYMLINK_NOFOLLOW, status))
        return host::fail_with(error_file_not_found);
    const struct stat &link = status.st;
    if ((check == Check::unchanged && !unchanged(status, *identity)) ||
        (check == Check::same && !same_file(status, *identity)))
        return host::fail_with(error_file_not_found);
    const bool dangling = ::fstatat(entry.directory, entry.name.c_str(), &target, 0) != 0;
    const struct stat &seen = dangling ? link : target;
    if (S_ISDIR(seen.st_mode) || (!dangling && (seen.st_mode & S_IWUSR) == 0))
        return host::fail_with(error_access_denied);
    host::forget_listings();
    return ::unlinkat(entry.directory, entry.name.c_str(), 0) == 0 ||
           host::fail_with(host::dos_error_of(errno, error_access_denied));
}

}  // namespace

bool dos_delete_file(const char *path) { return delete_file(path, nullptr, Check::none); }

bool dos_delete_file_if_unchanged(const char *path, const FileIdentity &identity) {
    return delete_file(path, &identity, Check::unchanged);
}

bool dos_delete_file_if_same(const char *path, const FileIdentity &identity) {
    return delete_file(path, &identity, Check::same);
}

bool dos_bind_entry(const char *path, const FileIdentity &identity) {
    host::clear_binding();
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    const std::string name(identity.host_name, ::strnlen(identity.host_name, host_name_size));
    Status status;
    if (is_dot_name(walk.last)) {
        // "." and ".." always name the same directories: nothing to keep.
        return (name == walk.last && status_of(host::host_path(walk.drive, dot_directory(walk)), status) &&
                same_file(status, identity)) ||
               host::fail_with(error_file_not_found);
    }
    if (walk.last.empty() || has_wildcards(walk.last.c_str()) || name.empty() || is_dot_name(name) ||
        name.find('/') != std::string::npos)
        return host::fail_with(error_file_not_found);
    if (!status_of(join(host::host_path(walk.drive, walk.dir), name), status) || !same_file(status, identity))
        return host::fail_with(error_file_not_found);
    host::bind_entry({walk.drive, walk.dir, walk.last, name});
    return true;
}

bool dos_file_length(const char *path, std::uint64_t *length) {
    std::string host_path;
    bool hidden = false;
    if (!existing_host(path, host_path, hidden)) return false;
    // Only looked at: opening a device or FIFO may do something.
    struct stat st {};
    if (!host::stat_path(host_path, st) || !S_ISREG(st.st_mode)) return host::fail_with(error_file_not_found);
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

namespace {

std::FILE *refuse(std::int16_t error) {
    host::fail_with(error);
    return nullptr;
}

// Only a regular file is read; with not_empty, only one that holds something.
std::FILE *open_for_reading(const std::string &host_path, bool not_empty = false) {
    struct stat st {};
    if (host::stat_path(host_path, st) && !S_ISREG(st.st_mode)) return refuse(error_access_denied);
    // The open itself must not wait (on a FIFO put there meanwhile, say).
    const int fd = host::open_path(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(host::dos_error_of(errno, error_access_denied));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (not_empty && st.st_size == 0)) {
        ::close(fd);
        return refuse(S_ISREG(st.st_mode) ? error_file_not_found : error_access_denied);
    }
    const int fd_flags = ::fcntl(fd, F_GETFL);
    if (fd_flags >= 0) ::fcntl(fd, F_SETFL, fd_flags & ~O_NONBLOCK);
    return text_mode_stream(fd, "r");
}

// What has the name decides whether "w" or "x" may write it; what the name
// shows is what the listing shows (a link as its target).
bool may_write(const std::string &host_path, bool create_only, bool &exists) {
    struct stat link {};
    exists = host::stat_path(host_path, link, false);
    if (!exists) return errno == ENOENT || host::fail_with(host::dos_error_of(errno, error_access_denied));
    if (create_only) return host::fail_with(error_file_exists);
    struct stat st {};
    if (!S_ISLNK(link.st_mode) || !host::stat_path(host_path, st)) st = link;
    if (S_ISLNK(st.st_mode)) return true;  // dangling
    if (S_ISDIR(st.st_mode)) return host::fail_with(error_access_denied);
    if (!S_ISREG(st.st_mode)) return host::fail_with(error_not_a_file);
    // DOS refuses to replace a read-only file, whoever asks.
    return (st.st_mode & S_IWUSR) != 0 || host::fail_with(error_access_denied);
}

}  // namespace

std::FILE *dos_open_text(const char *path, const char *mode) {
    const char kind = mode[0];
    host::Walk walk;
    if (kind != 'r' && kind != 'w' && kind != 'x') return refuse(error_access_denied);
    if (!host::walk_path(path, walk)) return nullptr;
    if (walk.last.empty() || is_dot_name(walk.last))
        return refuse(kind == 'r' ? error_file_not_found : error_access_denied);
    if (has_wildcards(walk.last.c_str())) return refuse(error_file_not_found);
    const std::string existing = host::existing_last(walk);
    const std::string directory = host::host_path(walk.drive, walk.dir);
    if (kind == 'r') {
        if (existing.empty()) return refuse(error_file_not_found);
        return open_for_reading(join(directory, existing));
    }
    const std::string host_path = join(directory, existing.empty() ? walk.last : existing);
    bool exists = false;
    if (!may_write(host_path, kind == 'x', exists)) return nullptr;
    host::Replacement replacement;
    if (!host::begin_replacement(host_path, exists, 0666, replacement)) return refuse(error_cannot_make);
    host::forget_listings();
    return replacement_stream(replacement, host::locale_is_utf8());
}

std::FILE *dos_open_config(const char *name) {
    const std::string folder = host::config_folder();
    if (folder.empty() || *name == '\0' || std::strchr(name, '/') != nullptr || is_dot_name(name))
        return refuse(error_file_not_found);
    return open_for_reading(folder + "/" + name, true);
}

bool dos_text_identity(std::FILE *file, FileIdentity *identity) {
    std::string host_path;
    const int fd = stream_file(file, host_path);
    Status status;
    if (fd < 0 || !status_of(fd, "", AT_EMPTY_PATH, status)) return false;
    *identity = identity_of(status, host_path.substr(host_path.rfind('/') + 1));
    return true;
}

}  // namespace zivo
