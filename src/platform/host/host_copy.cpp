/*
 * Copies one host file in two steps that meet in a CopySource: open_source checks and opens the
 * file and fills in its identity, name, times, mode and a read function, and copy_in pulls bytes
 * through that function into a Replacement for the target. The tests on the target (same file,
 * kind, confirmation, read-only) come before the replacement is begun, so a refusal there starts
 * no write. After that, a single commit call is told whether the whole copy worked. Through
 * trouble, copy_in also tells whether reading, writing or a declined question stopped it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/host/host_drive.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_status.h"
#include "platform/host/replace.h"
#include "platform/text_mode.h"

namespace zivo::host {

namespace {

// A descriptor closed when the last copy of the source that reads it goes.
struct HeldFile {
    int fd = -1;
    explicit HeldFile(int descriptor) : fd(descriptor) {}
    // A second copy would close the same descriptor twice; open_source shares one HeldFile through
    // a shared_ptr instead.
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    ~HeldFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool is_directory(const std::string &path) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

// The DOS form of the file a copy would replace, each name as a listing
// shows it ("C:\WORK\REPORT~1.TXT"); the host path only when the path no
// longer resolves.
std::string dos_name_of(const DosPath &target_path, bool into_directory, const std::string &file_name,
                        const std::string &host_target) {
    Walk walk;
    if (!walk_path(target_path, walk)) return host_target;
    std::vector<std::string> chain;
    if (into_directory) {
        // When to_directory takes the path, walk.dir is already the folder itself; otherwise the
        // folder's own name has to go in before the file's.
        const std::string folder = to_directory(walk) ? std::string{} : existing_last(walk);
        chain = walk.dir;
        if (!folder.empty()) chain.push_back(folder);
        chain.push_back(file_name);
    } else {
        const std::string last = existing_last(walk);
        chain = walk.dir;
        chain.push_back(last.empty() ? walk.last : last);
    }
    std::string dos;
    if (!aliases_of(walk.drive, chain, dos)) {
        // A folder that cannot be read has no aliases to give: its names as they are.
        dos.clear();
        for (const std::string &name : chain) dos += (dos.empty() ? "" : "\\") + name;
    }
    // Drive 1 is A, so drive 3 gives 'A' + 3 - 1 = 'C', and the names WORK and A.TXT become
    // "C:\WORK\A.TXT".
    return std::string(1, static_cast<char>('A' + walk.drive - 1)) + ":\\" + dos;
}

std::string base_name(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool open_source(const DosPath &path, CopySource &source) {
    std::string host;
    if (!host_path_of(path, host)) return false;
    struct stat st {};
    if (!stat_path(host, st) || !S_ISREG(st.st_mode)) return fail_with(error_file_not_found);
    // Opened without waiting, and looked at again: what is read is what was checked.
    const int fd = open_path(host, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_with(error_access_denied);
    // Owned from here on, so the refusal below closes the descriptor too.
    auto held = std::make_shared<HeldFile>(fd);
    struct stat opened {};
    // The name may have passed to another file between the look and the open, so device and inode
    // must both agree.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return fail_with(error_file_not_found);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    source.drive = path.drive;
    source.identity = FileIdentity{};
    source.identity.host.device = static_cast<std::uint64_t>(st.st_dev);
    source.identity.host.inode = static_cast<std::uint64_t>(st.st_ino);
    source.name = base_name(host);
    source.size = static_cast<std::uint64_t>(st.st_size);
    source.accessed = st.st_atim.tv_sec;
    source.accessed_ns = st.st_atim.tv_nsec;
    source.modified = st.st_mtim.tv_sec;
    source.modified_ns = st.st_mtim.tv_nsec;
    // Permission bits only: 04755 is kept as 0755, without its set-user-ID bit.
    source.mode = st.st_mode & 0777;
    // The lambda holds the bare descriptor number, which stays open only as long as source.holds
    // keeps it. A result of 0 is the end of the file, a negative one an error; an interrupted read
    // is tried again.
    source.read = [fd](std::uint8_t *buffer, std::size_t size) {
        ssize_t got;
        do got = ::read(fd, buffer, size);
        while (got < 0 && errno == EINTR);
        return static_cast<long>(got);
    };
    source.holds = held;
    return true;
}

bool copy_in(const DosPath &target_path, const CopySource &source, CopyTrouble *trouble) {
    *trouble = CopyTrouble::writing;
    std::string target;
    if (!host_path_of(target_path, target)) return false;
    const bool into_directory = is_directory(target);
    // REPORT.TXT copied to the folder /home/w aims at /home/w/REPORT.TXT; from here on target is
    // the file itself.
    if (into_directory) target += "/" + source.name;
    // Whatever has the name counts, a link too (dangling or not); what it
    // shows decides the rest.
    struct stat entry {};
    struct stat target_stat {};
    const bool exists = stat_path(target, entry, false);
    // entry tells of the name itself, target_stat of what it leads to. For a dangling link both
    // tell of the link, so the tests below still have a status to look at.
    if (exists && (!S_ISLNK(entry.st_mode) || !stat_path(target, target_stat))) target_stat = entry;
    FileIdentity in_the_way{};
    in_the_way.host.device = static_cast<std::uint64_t>(target_stat.st_dev);
    in_the_way.host.inode = static_cast<std::uint64_t>(target_stat.st_ino);
    // Compared by identity and not by name, so that a link leading back to the source is caught as
    // well.
    if (exists && is_copy_source(source, target_path.drive, in_the_way)) return fail_with(error_same_file);
    if (exists && (S_ISDIR(target_stat.st_mode) || !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode))))
        return fail_with(error_access_denied);
    if (exists) {
        // Without a confirm function nobody is asked. A refusal is told through trouble, with no
        // DOS error set here.
        if (source.confirm &&
            !source.confirm(dos_name_of(target_path, into_directory, source.name, target))) {
            *trouble = CopyTrouble::declined;
            return false;
        }
        // A clear owner write bit means read-only to DOS, even where the host would let the file
        // be replaced.
        if (S_ISREG(target_stat.st_mode) && (target_stat.st_mode & S_IWUSR) == 0)
            return fail_with(error_access_denied);
    }
    // Mode 0 counts as no mode given: 0666 is asked for, and the fchmod below is skipped.
    const mode_t mode = source.mode != 0 ? source.mode : 0666;
    Replacement replacement;
    if (!begin_replacement(target, exists, mode, replacement)) return fail_with(error_access_denied);
    // A new file, or one in place of a link, gets the source's bits; the umask has taken some off.
    if (source.mode != 0 && !(exists && S_ISREG(entry.st_mode))) ::fchmod(replacement.fd, mode);
    bool read_failed = false;
    bool copied = true;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const long got = source.read(buffer.data(), buffer.size());
        read_failed = got < 0;
        if (got <= 0) {
            // A count of 0 is the end of the source and the one way out with copied still true.
            copied = got == 0;
            break;
        }
        if (!write_all(replacement.fd, reinterpret_cast<const char *>(buffer.data()),
                       static_cast<std::size_t>(got))) {
            copied = false;
            break;
        }
    }
    // Access time first, then modification time, as futimens takes them. They are set after the
    // last write, which would move the modification time again.
    const timespec times[2] = {{source.accessed, source.accessed_ns}, {source.modified, source.modified_ns}};
    ::futimens(replacement.fd, times);
    const bool committed = commit_replacement(replacement, copied);
    // Kept before forget_listings can change it, since it picks the DOS error at the end.
    const int error = errno;
    forget_listings();
    if (committed) {
        *trouble = CopyTrouble::none;
        return true;
    }
    if (read_failed) {
        *trouble = CopyTrouble::reading;
        return false;
    }
    return fail_with(error == EEXIST ? error_file_exists : error_disk_full);
}

}  // namespace zivo::host
