#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host_paths.h"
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

FileIdentity identity_of(const struct stat &st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool same_identity(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

// Fills the record for one host entry; false when it vanished meanwhile.
bool describe(const std::string &path, const char *name, bool hidden, FindRecord *record) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) return false;
    record->identity = identity_of(link);
    // One call per entry; only a symbolic link needs a second, for its target.
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &st) != 0) {
        // A dangling symbolic link shows as an empty file.
        st = link;
        st.st_mode = S_IFREG | (st.st_mode & 07777);
        st.st_size = 0;
    }
    record->attribute = attributes_of(st, hidden);
    record->size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    dos_stamp(st.st_mtime, &record->time, &record->date);
    std::strncpy(record->name, name, short_name_size - 1);
    record->name[short_name_size - 1] = '\0';
    return true;
}

// The host path of an existing file or directory that a DOS path names.
bool existing_host(const char *path, std::string &host_path, bool &hidden) {
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    if (walk.last.empty() || walk.last == "." || walk.last == "..") {
        if (walk.last == ".." && !walk.dir.empty()) walk.dir.pop_back();
        hidden = false;
        host_path = host::host_path(walk.drive, walk.dir);
        return true;
    }
    const std::string name = host::existing_last(walk);
    if (name.empty()) return false;
    hidden = name[0] == '.';
    host_path = join(host::host_path(walk.drive, walk.dir), name);
    return true;
}

bool matches_dot_name(const std::string &last, const char *dot_name) {
    return has_wildcards(last.c_str()) ? matches_pattern(last.c_str(), dot_name) : last == dot_name;
}

}  // namespace

bool dos_find_first(const char *pattern, std::uint8_t mask, FindRecord *record) {
    search = Search{};
    host::Walk walk;
    if (!host::walk_path(pattern, walk) || walk.last.empty()) return false;
    search.drive = walk.drive;
    search.dir = walk.dir;
    search.mask = mask;
    search.host_dir = host::host_path(walk.drive, walk.dir);
    const bool subdirectory = !walk.dir.empty();
    const std::string &last = walk.last;
    if (subdirectory && matches_dot_name(last, ".")) search.candidates.push_back(dot_entry);
    if (subdirectory && matches_dot_name(last, "..")) search.candidates.push_back(dot_dot_entry);
    if (last != "." && last != "..") {
        const host::Listing *listing = host::listing_of(search.host_dir);
        if (listing == nullptr) return false;
        // The search keeps only the names it found, not the whole directory.
        const auto keep = [&](std::size_t i) {
            search.candidates.push_back(static_cast<int>(search.listing.size()));
            search.listing.add(listing->name(i), listing->aliases[i]);
        };
        if (has_wildcards(last.c_str())) {
            for (std::size_t i = 0; i < listing->aliases.size(); ++i)
                if (matches_pattern(last.c_str(), listing->aliases[i].data())) keep(i);
        } else {
            const int index = host::find_name(*listing, last);
            if (index >= 0) keep(static_cast<std::size_t>(index));
        }
    }
    return dos_find_next(record);
}

bool dos_find_next(FindRecord *record) {
    while (search.next < search.candidates.size()) {
        const int candidate = search.candidates[search.next++];
        bool found;
        if (candidate == dot_entry) {
            found = describe(search.host_dir, ".", false, record);
        } else if (candidate == dot_dot_entry) {
            std::vector<std::string> parent(search.dir.begin(), search.dir.end() - 1);
            found = describe(host::host_path(search.drive, parent), "..", false, record);
        } else {
            const std::string name = search.listing.name(static_cast<std::size_t>(candidate));
            found = describe(join(search.host_dir, name),
                             search.listing.aliases[static_cast<std::size_t>(candidate)].data(),
                             name[0] == '.', record);
        }
        constexpr std::uint8_t special = attr_hidden | attr_system | attr_directory;
        if (found && (record->attribute & special & ~search.mask) == 0) return true;
    }
    return false;
}

bool dos_get_attributes(const char *path, std::uint16_t *attributes) {
    std::string host_path;
    bool hidden = false;
    struct stat st {};
    if (!existing_host(path, host_path, hidden)) return false;
    if (::stat(host_path.c_str(), &st) != 0) {
        if (::lstat(host_path.c_str(), &st) != 0) return false;
        st.st_mode = S_IFREG | (st.st_mode & 07777);
    }
    *attributes = attributes_of(st, hidden);
    return true;
}

bool dos_set_attributes(const char *path, std::uint16_t attributes) {
    std::string host_path;
    bool hidden = false;
    struct stat st {};
    if (!existing_host(path, host_path, hidden) || ::stat(host_path.c_str(), &st) != 0) return false;
    constexpr std::uint16_t fixed = attr_hidden | attr_system;
    if (S_ISDIR(st.st_mode) || (attributes & (attr_directory | attr_volume)) != 0 ||
        ((attributes ^ attributes_of(st, hidden)) & fixed) != 0)
        return false;
    const mode_t mode = (attributes & attr_read_only) != 0 ? (st.st_mode & 07777 & ~mode_t{0222})
                                                           : (st.st_mode & 07777) | S_IWUSR;
    return ::chmod(host_path.c_str(), mode) == 0;
}

namespace {

bool delete_file(const char *path, const FileIdentity *identity) {
    if (has_wildcards(path)) return false;
    std::string host_path;
    bool hidden = false;
    struct stat link {};
    struct stat target {};
    if (!existing_host(path, host_path, hidden) || ::lstat(host_path.c_str(), &link) != 0) return false;
    if (identity != nullptr && !same_identity(identity_of(link), *identity)) return false;
    const bool dangling = ::stat(host_path.c_str(), &target) != 0;
    const struct stat &seen = dangling ? link : target;
    if (S_ISDIR(seen.st_mode) || (!dangling && (seen.st_mode & S_IWUSR) == 0)) return false;
    host::forget_listings();
    return ::unlink(host_path.c_str()) == 0;
}

}  // namespace

bool dos_delete_file(const char *path) { return delete_file(path, nullptr); }

bool dos_delete_file_if_unchanged(const char *path, const FileIdentity &identity) {
    return delete_file(path, &identity);
}

bool dos_file_length(const char *path, std::uint64_t *length) {
    std::string host_path;
    bool hidden = false;
    if (!existing_host(path, host_path, hidden)) return false;
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return false;
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::FILE *dos_open_text(const char *path, const char *mode) {
    host::Walk walk;
    if ((mode[0] != 'r' && mode[0] != 'w') || !host::walk_path(path, walk)) return nullptr;
    if (walk.last.empty() || walk.last == "." || walk.last == ".." || has_wildcards(walk.last.c_str()))
        return nullptr;
    const std::string existing = host::existing_last(walk);
    if (mode[0] == 'r' && existing.empty()) return nullptr;
    const std::string host_path =
        join(host::host_path(walk.drive, walk.dir), existing.empty() ? walk.last : existing);
    struct stat st {};
    if (!existing.empty() && ::stat(host_path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return nullptr;
        if (mode[0] == 'r' && !S_ISREG(st.st_mode)) return nullptr;
        // DOS refuses to replace a read-only file, whoever asks.
        if (mode[0] == 'w' && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return nullptr;
    }
    const int flags = mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    if (mode[0] == 'w') host::forget_listings();
    const int fd = ::open(host_path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Only the open itself must not wait (on a FIFO, say); the stream's reads and writes do.
    const int fd_flags = ::fcntl(fd, F_GETFL);
    if (fd_flags >= 0) ::fcntl(fd, F_SETFL, fd_flags & ~O_NONBLOCK);
    return text_mode_stream(fd, mode);
}

}  // namespace zivo
