/*
 * Looks up, changes, deletes and opens single files on a folder drive, starting from a DOS path
 * that walk_path splits into a host directory and a last name. Attribute and length calls get
 * their host path from existing_host, while deletion holds the directory open through open_entry,
 * so that check and change happen in the same place. Text is read from a descriptor checked after
 * the open, and written through a Replacement. bind_path and text_identity deal in FileIdentity,
 * which ties a name to one host file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/dos_error.h"
#include "platform/host/host_drive.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_status.h"
#include "platform/host/replace.h"
#include "platform/text_mode.h"

namespace zivo::host {

namespace {

// The host path of an existing file or directory that a DOS path names;
// false, with the error code, when there is none.
bool existing_host(const DosPath &path, std::string &host_path, bool &hidden) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    if (to_directory(walk)) {
        // A path that to_directory takes is told as not hidden, whatever its host name.
        hidden = false;
        // The parameter host_path hides the function of that name, hence the host:: in front.
        host_path = host::host_path(walk.drive, walk.dir);
        return true;
    }
    const std::string name = existing_last(walk);
    if (name.empty()) return fail_with(error_file_not_found);
    // Judged by the host name, not the DOS one: .profile is hidden.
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

bool open_entry(const DosPath &path, EntryInDirectory &entry) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    // Only one plain name will do: an empty last name, "." or "..", and wildcards are refused as
    // not found.
    if (walk.last.empty() || is_dot_name(walk.last) || has_wildcards(walk.last.c_str()))
        return fail_with(error_file_not_found);
    entry.name = existing_last(walk);
    if (entry.name.empty()) return fail_with(error_file_not_found);
    // O_PATH gives a handle for the *at calls without read permission on the directory; the
    // destructor closes it.
    entry.directory =
        open_path(host_path(walk.drive, walk.dir), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return entry.directory >= 0 || fail_with(dos_error_of(errno, error_path_not_found));
}

}  // namespace

bool get_attributes(const DosPath &path, std::uint16_t *attributes) {
    std::string host_path;
    bool hidden = false;
    struct stat st {};
    if (!existing_host(path, host_path, hidden)) return false;
    if (!stat_path(host_path, st)) {
        // A link that leads nowhere still exists, so the name itself is looked at and told as a
        // regular file with the link's permission bits. The errno tested next is that of this
        // second look.
        if (!stat_path(host_path, st, false))
            return fail_with(errno == EACCES ? error_access_denied : error_file_not_found);
        st.st_mode = S_IFREG | (st.st_mode & 07777);
    }
    *attributes = attributes_of(st, hidden);
    return true;
}

bool set_attributes(const DosPath &path, std::uint16_t attributes) {
    std::string host_path;
    bool hidden = false;
    if (!existing_host(path, host_path, hidden)) return false;
    // The file is held open, so that the mode set is that of the file checked.
    const int entry = open_path(host_path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return fail_with(dos_error_of(errno, error_file_not_found));
    struct stat link {};
    struct stat st {};
    int file = entry;
    // The first open stops at a link and holds the link itself; this one follows it to the file
    // whose mode is to change. Without a link, file and entry are the same descriptor.
    if (::fstat(entry, &link) == 0 && S_ISLNK(link.st_mode))
        file = open_path(host_path, O_PATH | O_CLOEXEC);
    const bool seen = file >= 0 && ::fstat(file, &st) == 0;
    // Closes each descriptor once and turns a false result into the DOS error. The error argument
    // is worked out before the call, so the closes cannot disturb the errno it was made from.
    const auto done = [&](bool result, std::int16_t error) {
        if (file != entry && file >= 0) ::close(file);
        ::close(entry);
        return result || fail_with(error);
    };
    if (!seen) return done(false, error_file_not_found);
    // A link reaches only a file of its own owner, or of whoever follows it:
    // one planted by another user never changes someone else's file.
    if (file != entry && link.st_uid != ::geteuid() && link.st_uid != st.st_uid)
        return done(false, error_access_denied);
    // These two can be repeated but not changed: asking for hidden on a file that is not leaves
    // that bit set in the XOR, and the call is refused.
    constexpr std::uint16_t fixed = attr_hidden | attr_system;
    if (S_ISDIR(st.st_mode) || (attributes & (attr_directory | attr_volume)) != 0 ||
        ((attributes ^ attributes_of(st, hidden)) & fixed) != 0)
        return done(false, error_access_denied);
    // Read-only takes away every write bit, 0644 to 0444; lifting it gives back only the owner's,
    // 0444 to 0644.
    const mode_t mode = (attributes & attr_read_only) != 0 ? (st.st_mode & 07777 & ~mode_t{0222})
                                                           : (st.st_mode & 07777) | S_IWUSR;
    // fchmod refuses an O_PATH descriptor, so the mode is set through the descriptor's name in
    // /proc, which leads to the file held open.
    const std::string held = "/proc/self/fd/" + std::to_string(file);
    int changed = ::chmod(held.c_str(), mode);
    // Without /proc, by name.
    if (changed != 0 && errno == ENOENT) {
        PathAt at;
        changed = path_at(host_path, at) ? ::fchmodat(at.directory, at.tail, mode, 0) : -1;
    }
    return done(changed == 0, dos_error_of(errno, error_access_denied));
}

bool delete_file(const DosPath &path, const FileIdentity *identity, DeleteCheck check) {
    if (has_wildcards(path.name.c_str())) return fail_with(error_file_not_found);
    EntryInDirectory entry;
    if (!open_entry(path, entry)) return false;
    Status status;
    struct stat target {};
    // A link is looked at, and removed below, as itself; its target stays.
    if (!status_of(entry.directory, entry.name.c_str(), AT_SYMLINK_NOFOLLOW, status))
        return fail_with(error_file_not_found);
    const struct stat &link = status.st;
    // identity is read only for the checks unchanged and same, and must not be null for those.
    if ((check == DeleteCheck::unchanged && !unchanged(status, *identity)) ||
        (check == DeleteCheck::same && !same_file(status, *identity)))
        return fail_with(error_file_not_found);
    // The target decides where there is one: a link to a directory or to a read-only file is
    // refused, a dangling one may go.
    const bool dangling = ::fstatat(entry.directory, entry.name.c_str(), &target, 0) != 0;
    const struct stat &seen = dangling ? link : target;
    if (S_ISDIR(seen.st_mode) || (!dangling && (seen.st_mode & S_IWUSR) == 0))
        return fail_with(error_access_denied);
    // Called before the unlink, so that the errno read afterwards is unlinkat's own.
    forget_listings();
    return ::unlinkat(entry.directory, entry.name.c_str(), 0) == 0 ||
           fail_with(dos_error_of(errno, error_access_denied));
}

// Ties the DOS name in path to the host entry that identity names, once that entry has proved to
// be the same file still.
bool bind_path(const DosPath &path, const FileIdentity &identity) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    // strnlen stops at the end of the array, so a host_name without a closing zero is not read
    // past it.
    const std::string name(identity.host_name, ::strnlen(identity.host_name, host_name_size));
    Status status;
    if (is_dot_name(walk.last)) {
        // "." and ".." always name the same directories: nothing to keep.
        return (name == walk.last && to_directory(walk) && status_of(host_path(walk.drive, walk.dir), status) &&
                same_file(status, identity)) ||
               fail_with(error_file_not_found);
    }
    // The host name must be an entry of this very directory; a slash or a dot name would make join
    // lead elsewhere.
    if (walk.last.empty() || has_wildcards(walk.last.c_str()) || name.empty() || is_dot_name(name) ||
        name.find('/') != std::string::npos)
        return fail_with(error_file_not_found);
    if (!status_of(join(host_path(walk.drive, walk.dir), name), status) || !same_file(status, identity))
        return fail_with(error_file_not_found);
    bind_entry({walk.drive, walk.dir, walk.last, name});
    return true;
}

bool file_length(const DosPath &path, std::uint64_t *length) {
    std::string host_path;
    bool hidden = false;
    if (!existing_host(path, host_path, hidden)) return false;
    // Only looked at: opening a device or FIFO may do something.
    struct stat st {};
    if (!stat_path(host_path, st) || !S_ISREG(st.st_mode)) return fail_with(error_file_not_found);
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

namespace {

// Leaves the error code and gives the null stream in one step.
std::FILE *refuse(std::int16_t error) {
    fail_with(error);
    return nullptr;
}

// Only a regular file is read; with not_empty, only one that holds something.
std::FILE *open_for_reading(const std::string &host_path, bool not_empty = false) {
    struct stat st {};
    // A failed look is not refused here: the open below then gives the reason, or its descriptor
    // is checked.
    if (stat_path(host_path, st) && !S_ISREG(st.st_mode)) return refuse(error_access_denied);
    // The open itself must not wait (on a FIFO put there meanwhile, say).
    const int fd = open_path(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(dos_error_of(errno, error_access_denied));
    // The same test on what was really opened, since the name may have changed hands. With
    // not_empty, an empty file counts as missing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (not_empty && st.st_size == 0)) {
        ::close(fd);
        return refuse(S_ISREG(st.st_mode) ? error_file_not_found : error_access_denied);
    }
    const int fd_flags = ::fcntl(fd, F_GETFL);
    // Not waiting was for the open alone; it is taken off before the stream reads.
    if (fd_flags >= 0) ::fcntl(fd, F_SETFL, fd_flags & ~O_NONBLOCK);
    return text_mode_stream(fd, "r");
}

// What has the name decides whether "w" or "x" may write it; what the name
// shows is what the listing shows (a link as its target).
bool may_write(const std::string &host_path, bool create_only, bool &exists) {
    struct stat link {};
    exists = stat_path(host_path, link, false);
    // ENOENT is the one failure that means the name is free; with another, such as a directory
    // that may not be searched, nothing is known of it and the write is refused.
    if (!exists) return errno == ENOENT || fail_with(dos_error_of(errno, error_access_denied));
    if (create_only) return fail_with(error_file_exists);
    struct stat st {};
    // A link is judged by its target, or by itself when the target cannot be reached.
    if (!S_ISLNK(link.st_mode) || !stat_path(host_path, st)) st = link;
    if (S_ISLNK(st.st_mode)) return true;  // dangling
    if (S_ISDIR(st.st_mode)) return fail_with(error_access_denied);
    if (!S_ISREG(st.st_mode)) return fail_with(error_not_a_file);
    // DOS refuses to replace a read-only file, whoever asks.
    return (st.st_mode & S_IWUSR) != 0 || fail_with(error_access_denied);
}

}  // namespace

// 'r' reads and 'x' refuses a name that exists; other kinds are handled as a write that may
// replace.
std::FILE *open_text(const DosPath &path, char kind) {
    Walk walk;
    if (!walk_path(path, walk)) return nullptr;
    if (walk.last.empty() || is_dot_name(walk.last))
        return refuse(kind == 'r' ? error_file_not_found : error_access_denied);
    if (has_wildcards(walk.last.c_str())) return refuse(error_file_not_found);
    const std::string existing = existing_last(walk);
    const std::string directory = host_path(walk.drive, walk.dir);
    if (kind == 'r') {
        if (existing.empty()) return refuse(error_file_not_found);
        return open_for_reading(join(directory, existing));
    }
    // An existing entry is written under its own host name, a new one under the name from the
    // path.
    const std::string host_path = join(directory, existing.empty() ? walk.last : existing);
    bool exists = false;
    if (!may_write(host_path, kind == 'x', exists)) return nullptr;
    Replacement replacement;
    if (!begin_replacement(host_path, exists, 0666, replacement)) return refuse(error_cannot_make);
    forget_listings();
    return replacement_stream(replacement, locale_is_utf8());
}

std::FILE *open_start_file(const char *name) {
    if (*name == '\0' || std::strchr(name, '/') != nullptr || is_dot_name(name))
        return refuse(error_file_not_found);
    // Only a to z change, so setup.cfg is tried as SETUP.CFG and other bytes stay as they are.
    std::string capitals = name;
    for (char &c : capitals)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::FILE *file = open_for_reading(std::string("./") + name, true);
    // Skipped when the name was in capitals already. If both attempts fail, the error left is that
    // of the second.
    if (file == nullptr && capitals != name) file = open_for_reading("./" + capitals, true);
    return file;
}

std::FILE *open_config(const char *name) {
    const std::string folder = config_folder();
    // With no config folder, the answer is the same as for a missing file.
    if (folder.empty() || *name == '\0' || std::strchr(name, '/') != nullptr || is_dot_name(name))
        return refuse(error_file_not_found);
    return open_for_reading(folder + "/" + name, true);
}

bool text_identity(std::FILE *file, FileIdentity *identity) {
    std::string host_path;
    // The part of host_path after the last slash becomes the name; without a slash, npos + 1 wraps
    // to 0 and the whole path is taken.
    const int fd = stream_file(file, host_path);
    Status status;
    // The empty name with AT_EMPTY_PATH asks for the status of the descriptor itself, so a file
    // that has since taken the name is not mistaken for the open one.
    if (fd < 0 || !status_of(fd, "", AT_EMPTY_PATH, status)) return false;
    *identity = identity_of(status, host_path.substr(host_path.rfind('/') + 1).c_str());
    return true;
}

}  // namespace zivo::host
