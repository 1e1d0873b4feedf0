/*
 * Writes a file's new contents under another name beside it and swaps them in with one rename. A
 * caller starts with begin_replacement, writes to the descriptor it leaves in the Replacement,
 * then finishes with commit_replacement or abandon_replacement. The Replacement carries the open
 * file and the open directory between these calls, and both names are used relative to that
 * directory, not looked up again by path. Failures save errno before cleaning up, so the caller
 * sees the first cause.
 */
#include "platform/host/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host_paths.h"

namespace zivo::host {

namespace {

// "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

mode_t current_umask() {
    // The mask can be read only by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A new file of a fresh name in the directory, as mkstemp makes one.
int make_temporary(int directory, std::string &name) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        name = ".zivo-";
        // The size less 1 leaves out the NUL, so there are 62 letters: a byte of 64 gives index 2,
        // "C".
        for (unsigned char byte : random) name += letters[byte % (sizeof letters - 1)];
        const int fd =
            ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; any other error would come back with the next
        // name too.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the name to the temporary file only while nothing else has it.
bool rename_without_replacing(int directory, const std::string &from, const std::string &to) {
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that the flag or the call is not supported; any other, such as EEXIST,
    // is the answer itself.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without it: a second link fails just the same on a taken name.
    if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return false;
    ::unlinkat(directory, from.c_str(), 0);
    return true;
}

void close_directory(Replacement &replacement) {
    if (replacement.directory >= 0) ::close(replacement.directory);
    replacement.directory = -1;
}

}  // namespace

// Expects a replacement that holds nothing open, since its old fields are overwritten without
// being closed.
bool begin_replacement(const std::string &target, bool replacing, mode_t new_mode, Replacement &replacement) {
    replacement = Replacement{};
    const std::string directory_path = directory_of(target);
    const int directory = open_path(directory_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    std::string name;
    const int fd = make_temporary(directory, name);
    if (fd < 0) {
        const int error = errno;
        ::close(directory);
        errno = error;
        return false;
    }
    // Where no regular file is replaced, a new_mode of 0666 under a umask of 022 gives 0644.
    struct stat old {};
    if (replacing && ::fstatat(directory, name_of(target).c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode)) {
        // Only root may give a file away, and before the bits: a change of
        // owner would clear set-ID bits set first. A user's own file stays theirs anyway.
        if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // The new file stays root's; its bits are still the old ones.
        }
        ::fchmod(fd, old.st_mode & 0777);
    } else {
        ::fchmod(fd, new_mode & ~current_umask() & 0777);
    }
    replacement.fd = fd;
    replacement.directory = directory;
    replacement.temporary = (directory_path == "/" ? "" : directory_path) + "/" + name;
    replacement.target = target;
    replacement.replacing = replacing;
    return true;
}

bool commit_replacement(Replacement &replacement, bool written_whole) {
    int error = 0;
    if (!written_whole) error = EIO;
    if (error == 0 && ::fsync(replacement.fd) != 0) error = errno;
    // Closed even after an earlier error, which is then kept in place of the one from close.
    if (::close(replacement.fd) != 0 && error == 0) error = errno;
    replacement.fd = -1;
    const std::string temporary = name_of(replacement.temporary);
    const std::string target = name_of(replacement.target);
    if (error == 0) {
        const bool renamed = replacement.replacing
                                 ? ::renameat(replacement.directory, temporary.c_str(), replacement.directory,
                                              target.c_str()) == 0
                                 : rename_without_replacing(replacement.directory, temporary, target);
        if (renamed) {
            close_directory(replacement);
            replacement.temporary.clear();
            return true;
        }
        error = errno;
    }
    ::unlinkat(replacement.directory, temporary.c_str(), 0);
    close_directory(replacement);
    replacement.temporary.clear();
    errno = error;
    return false;
}

// Does nothing after a commit, whether it succeeded or failed, or on a fresh Replacement: both
// descriptors are then -1 and the temporary name is empty.
void abandon_replacement(Replacement &replacement) {
    if (replacement.fd >= 0) ::close(replacement.fd);
    replacement.fd = -1;
    if (!replacement.temporary.empty() && replacement.directory >= 0)
        ::unlinkat(replacement.directory, name_of(replacement.temporary).c_str(), 0);
    close_directory(replacement);
    replacement.temporary.clear();
}

}  // namespace zivo::host
