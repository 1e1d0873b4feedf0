/*
 * Builds what the tests need on the host and takes it down again: temporary trees, files of
 * several kinds, child processes under another user, small or size-limited storage, and FAT
 * images. The builders turn a failed system call into an exception through check, while queries
 * such as read_file, exists and host_cwd answer with an empty or false result. Paths too long for
 * one system call are walked by parent_of, a folder at a time. Classes with destructors undo their
 * change when they leave scope. The FAT helpers run mkfs.fat, fsck.fat and the mtools through
 * run_program, which sets their environment; run_tool throws when one fails.
 */
#include "fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/drives.h"

namespace zivo::test {

namespace {

// Throws instead of using a gtest ASSERT, which can't stand in a constructor or in a function that
// returns a value.
void check(bool ok, const std::string &what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The directory that holds the last name of an absolute path, opened a name
// at a time, and that name; -1 when a directory on the way is missing.
int parent_of(const std::string &path, std::string &last) {
    // O_PATH needs no read permission on the folders, only search permission on the way. The
    // caller owns the descriptor that comes back and must close it.
    int directory = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 1;
    // For "/a//b/c" this opens "a", skips the empty name between the two slashes, opens "b" and
    // leaves "c" as the last name. Each openat sees one name only, so the length of the whole path
    // doesn't matter.
    for (std::size_t slash; directory >= 0 && (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
        if (slash == start) continue;
        const int next =
            ::openat(directory, path.substr(start, slash - start).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(directory);
        // A failed open makes this -1, which ends the loop; last then holds the rest of the path,
        // not its final name.
        directory = next;
    }
    last = path.substr(start);
    return directory;
}

// Removes the entry and, for a directory, everything in it, giving search
// and write permission back on the way.
void remove_entry(int parent, const char *name) {
    struct stat st {};
    // The entry itself is looked at, not the target of a link, so a symbolic link to a directory
    // is unlinked and the target's content stays.
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::fchmodat(parent, name, 0755, 0);
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
            // The names are gathered before anything is removed, because deleting entries while
            // readdir walks the directory may change what it returns.
            std::vector<std::string> names;
            while (const dirent *entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            // The directory stays open while its entries go, so each level of depth holds one
            // descriptor.
            for (const std::string &inner : names) remove_entry(::dirfd(dir), inner.c_str());
            ::closedir(dir);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

}  // namespace

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the unique name over the six X's in place,
    // so pattern is the real path afterwards.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zivo-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    char real[PATH_MAX];
    // Links in the base are resolved, so path_ can be compared with what getcwd reports.
    check(::realpath(pattern.c_str(), real) != nullptr, "realpath");
    path_ = real;
}

TempDir::~TempDir() {
    std::string name;
    // Going through the parent's descriptor lets a tree be removed even when tests have nested it
    // deeper than PATH_MAX. Nothing throws here: a missing parent just ends the cleanup.
    const int parent = parent_of(path_, name);
    if (parent < 0) return;
    remove_entry(parent, name.c_str());
    ::close(parent);
}

void make_file(const std::string &path, std::uint64_t size, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0, "open " + path);
    static const char zeros[65536] = {};
    // Real zeros are written, so the blocks get used: 100000 bytes go out as 65536 and then 34464.
    // A short write only lowers what is left.
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof zeros));
        const ssize_t written = ::write(fd, zeros, part);
        check(written > 0, "write " + path);
        left -= static_cast<std::uint64_t>(written);
    }
    ::close(fd);
    // The mode is set after the writing because open's mode is cut by the umask and ignored for a
    // file that already exists.
    check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

void make_sparse_file(const std::string &path, std::uint64_t size, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0, "open " + path);
    // Growing the file by ftruncate writes no data, so it has its full size with next to nothing
    // allocated; allocated_bytes shows the difference.
    check(::ftruncate(fd, static_cast<off_t>(size)) == 0, "ftruncate " + path);
    ::close(fd);
    check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

std::uint64_t allocated_bytes(const std::string &path) {
    struct stat st {};
    check(::lstat(path.c_str(), &st) == 0, "lstat " + path);
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

void make_file_with(const std::string &path, const std::string &content) {
    // PATH_MAX includes the closing null, so a path of that many characters is already too long
    // for open. The walk from the root needs an absolute path, hence the test for the slash.
    if (path.size() >= PATH_MAX && path[0] == '/') {
        std::string name;
        const int parent = parent_of(path, name);
        check(parent >= 0, "open the folder of " + name);
        const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::close(parent);
        const bool written =
            fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (fd >= 0) ::close(fd);
        check(written, "write " + name);
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    check(out.good(), "write " + path);
}

void make_dir(const std::string &path, mode_t mode) {
    check(::mkdir(path.c_str(), mode) == 0, "mkdir " + path);
}

void make_script(const std::string &path, const std::string &body) {
    make_file_with(path, "#!/bin/sh\n" + body + "\n");
    check(::chmod(path.c_str(), 0755) == 0, "chmod " + path);
}

void make_fifo(const std::string &path) { check(::mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path); }

void make_socket(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte must be left for the closing null, which the copy below takes along.
    check(path.size() < sizeof address.sun_path, "socket path too long " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    check(fd >= 0, "socket");
    // bind makes the socket's entry in the file system, and that entry stays after the descriptor
    // is closed.
    check(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "bind " + path);
    ::close(fd);
}

void make_symlink(const std::string &target, const std::string &path) {
    check(::symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

std::string read_file(const std::string &path) {
    if (path.size() >= PATH_MAX && path[0] == '/') {
        std::string name;
        const int parent = parent_of(path, name);
        // A file that can't be opened reads as "", here and through the stream below, so a caller
        // that must tell missing from empty asks exists.
        const int fd = parent >= 0 ? ::openat(parent, name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (parent >= 0) ::close(parent);
        std::string text;
        char buffer[4096];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        if (fd >= 0) ::close(fd);
        return text;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path) {
    struct stat st {};
    // lstat and the no-follow flag below make a dangling link count as existing.
    if (path.size() < PATH_MAX || path[0] != '/') return ::lstat(path.c_str(), &st) == 0;
    std::string name;
    const int parent = parent_of(path, name);
    if (parent < 0) return false;
    const bool found = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(parent);
    return found;
}

// Makes each folder relative to the one before, so the chain may grow past PATH_MAX. The path
// returned can then be too long for plain calls, but make_file_with, read_file and exists accept
// it.
std::string make_dir_chain(const std::string &top, const std::vector<std::string> &names) {
    int directory = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    check(directory >= 0, "open " + top);
    std::string path = top;
    for (const std::string &name : names) {
        check(::mkdirat(directory, name.c_str(), 0755) == 0, "mkdir " + name);
        const int next = ::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(directory);
        directory = next;
        check(directory >= 0, "open " + name);
        path += "/" + name;
    }
    ::close(directory);
    return path;
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    check(::stat(path.c_str(), &st) == 0, "stat " + path);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A link
    // gives its target's mode, since stat follows it.
    return st.st_mode & 07777;
}

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    // tm counts years from 1900 and months from 0, so March 1993 is stored as 93 and 2.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime find out whether daylight saving time holds on that date.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

void set_mtime(const std::string &path, int year, int month, int day, int hour, int minute, int second) {
    timespec times[2]{};
    // The access time is left as it is; only the second entry, the modification time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = local_time(year, month, day, hour, minute, second);
    // For a symbolic link, the link's own date changes.
    check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + path);
}

struct stat lstat_of(const std::string &path) {
    // Zeroed first, so a path that doesn't exist gives a mode of 0, which is no file type.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

std::string host_cwd() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Only spaces are cut, not tabs or line ends: " ab  " starts at 1, ends at 2 and gives "ab".
std::string trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

KeptEnvironment::KeptEnvironment(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        const char *value = std::getenv(name);
        // The flag keeps a variable that was unset apart from one set to "", so the destructor can
        // remove the first and restore the second.
        saved_.emplace_back(name, value != nullptr ? value : "", value != nullptr);
    }
}

KeptEnvironment::~KeptEnvironment() {
    for (const auto &[name, value, set] : saved_) {
        if (set)
            ::setenv(name.c_str(), value.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

std::vector<std::string> names_in(const std::string &directory) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

int in_child(const std::function<int()> &body) {
    // Output still buffered would be copied into the child by fork and might be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // _exit skips the exit handlers and static destructors inherited from the parent. Only the low
    // eight bits come back, so 256 reads as 0, and what the body changes in memory stays in the
    // child.
    if (child == 0) ::_exit(body() & 0xff);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 also stands for a child ended by a signal, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

constexpr const char *test_user = "zivo-test";

bool find_user(uid_t &uid, gid_t &gid) {
    const passwd *entry = ::getpwnam(test_user);
    if (entry == nullptr) return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

}  // namespace

bool second_user(uid_t &uid, gid_t &gid) {
    if (find_user(uid, gid)) return true;
    // Only root can add the account; without it the answer is false unless the user already
    // exists.
    if (::geteuid() != 0) return false;
    // Tests run side by side may add it at the same time: one wins, the other finds it.
    for (int attempt = 0; attempt < 3 && !find_user(uid, gid); ++attempt) {
        in_child([] {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execlp("useradd", "useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                     test_user, static_cast<char *>(nullptr));
            // Reached only when useradd can't be started. The status is not looked at, because the
            // lookup that follows decides.
            return 127;
        });
    }
    return find_user(uid, gid);
}

int as_user(uid_t uid, gid_t gid, const std::function<int()> &body) {
    return in_child([&] {
        // The groups go first and the user last, since giving up root also gives up the right to
        // change groups. Setting the real, effective and saved ids together leaves no way back.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            return 126;
        return body();
    });
}

SmallDisk::SmallDisk(int kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    // Mounting needs privileges, so a failure is kept in mounted_ instead of thrown. The size
    // option makes writes past that many kilobytes fail as on a full disk.
    mounted_ = ::mount("tmpfs", directory_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even when a file on it is still open.
    if (mounted_) ::umount2(directory_.path().c_str(), MNT_DETACH);
}

bool SmallDisk::make_read_only() {
    return mounted_ &&
           ::mount(nullptr, directory_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

FileSizeLimit::FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    // Only the soft limit is lowered; the hard one stays, so the destructor can raise it again
    // without privileges.
    lowered.rlim_cur = limit;
    check(::setrlimit(RLIMIT_FSIZE, &lowered) == 0, "setrlimit");
    // By default SIGXFSZ kills the process. Ignored, it lets a write beyond the limit fail with
    // EFBIG, which the code under test can handle.
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
}

// Looks in the same extra sbin folders as run_program, and is true only when every tool is found.
bool have_fat_tools() {
    return std::system(
               "{ export PATH=\"$PATH:/usr/sbin:/sbin\"; command -v mkfs.fat && command -v fsck.fat && "
               "command -v mdir && command -v mcopy && command -v mattrib && command -v mmd && "
               "command -v mtype; } >/dev/null 2>&1") == 0;
}

namespace {

// Runs a program by its argument vector as run_tool describes; its standard
// output (and its standard error too, with both) and its exit status, -1 when
// it could not run or was killed.
int run_program(const std::vector<std::string> &argv, bool both, std::string &text) {
    int pipe_ends[2];
    check(::pipe(pipe_ends) == 0, "pipe");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        // mtools turns names to and from the locale's character set: UTF-8,
        // whatever locale the tests were started in.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::unsetenv("MTOOLS_NO_VFAT");
        // mkfs.fat lies in sbin, which a user's PATH may lack.
        const char *path = std::getenv("PATH");
        ::setenv("PATH", (std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin").c_str(),
                 1);
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        if (both) {
            ::dup2(pipe_ends[1], STDERR_FILENO);
        } else {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        // execvp wants a null pointer after the last argument. The pointers reach into argv, which
        // the child has as its own copy.
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    text.clear();
    char buffer[4096];
    // The pipe is emptied before waitpid, since a child that fills it would block and never exit.
    // The end comes only once each write end is closed, the parent's own included.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child < 0 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

}  // namespace

std::string run_tool(const std::vector<std::string> &argv) {
    std::string text;
    // Standard error is dropped, so the exception names the command but not the tool's message. A
    // program that can't be started ends with 127 and throws too.
    if (run_program(argv, false, text) != 0) {
        std::string line;
        for (const std::string &arg : argv) line += arg + " ";
        throw std::runtime_error("failed: " + line);
    }
    return text;
}

std::string fsck_complaints(const FatImage &image) {
    if (image.offset != 0) throw std::runtime_error("fsck.fat checks whole images only: " + image.path);
    // Both streams are read. The image's path is then replaced so that a folder name holding a
    // word such as "lost" doesn't count as a complaint.
    std::string text;
    const int status = run_program({"fsck.fat", "-n", image.path}, true, text);
    // The image's own name says nothing.
    for (std::size_t at; (at = text.find(image.path)) != std::string::npos;)
        text.replace(at, image.path.size(), "IMAGE");
    // The words count even when the status is 0: a report of "Reclaimed" clusters alone makes this
    // true.
    bool complains = status != 0;
    for (const char *complaint : {"Free cluster summary wrong", "differ", "Orphan", "orphan", "lost",
                                  "Reclaimed", "Duplicate", "truncat", "Bad "})
        complains = complains || text.find(complaint) != std::string::npos;
    return complains ? "fsck.fat -n exits with " + std::to_string(status) + ":\n" + text : std::string{};
}

std::string mtype_of(const FatImage &image, const std::string &dos_path) {
    return run_tool({"mtype", "-i", image.mtools(), "::" + dos_path});
}

FatImage make_fat_image(const std::string &path, int kilobytes, const std::vector<std::string> &options) {
    // -C makes the image file itself, and the last argument gives its size in blocks of 1024
    // bytes.
    std::vector<std::string> argv{"mkfs.fat", "-C"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    argv.push_back(std::to_string(kilobytes));
    run_tool(argv);
    return {path, 0};
}

FatImage make_partitioned_image(const std::string &path, int kilobytes,
                                const std::vector<Partition> &partitions, int number,
                                const std::vector<std::string> &options) {
    unsigned char mbr[512] = {};
    for (std::size_t i = 0; i < partitions.size() && i < 4; ++i) {
        // The partition table starts at byte 446 with 16 bytes for each of its four entries, so
        // the third lies at 478. Partitions past the fourth get no entry.
        unsigned char *entry = mbr + 446 + 16 * i;
        entry[4] = partitions[i].type;
        for (int b = 0; b < 4; ++b) {
            // Numbers are stored low byte first: a first sector of 2048 becomes 00 08 00 00.
            entry[8 + b] = static_cast<unsigned char>(partitions[i].first >> (8 * b));
            entry[12 + b] = static_cast<unsigned char>(partitions[i].sectors >> (8 * b));
        }
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open " + path);
    const bool written = ::write(fd, mbr, sizeof mbr) == static_cast<ssize_t>(sizeof mbr) &&
                         ::ftruncate(fd, static_cast<off_t>(kilobytes) * 1024) == 0;
    ::close(fd);
    check(written, "write " + path);
    // number counts from 1; at throws when it is 0 or beyond the list.
    const Partition &partition = partitions.at(static_cast<std::size_t>(number - 1));
    std::vector<std::string> argv{"mkfs.fat", "--offset", std::to_string(partition.first)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    // mkfs.fat takes the offset in sectors but the size in kilobytes, and two 512-byte sectors
    // make one.
    argv.push_back(std::to_string(partition.sectors / 2));
    run_tool(argv);
    // The offset returned is in bytes: sector 2048 gives 1048576.
    return {path, std::uint64_t{partition.first} * 512};
}

void fat_put(const FatImage &image, const std::string &host_file, const std::string &dos_path) {
    // -m keeps the host file's modification time, so a date given by set_mtime reaches the image.
    run_tool({"mcopy", "-m", "-i", image.mtools(), host_file, "::" + dos_path});
}

void fat_mkdir(const FatImage &image, const std::string &dos_path) {
    run_tool({"mmd", "-i", image.mtools(), "::" + dos_path});
}

void fat_attrib(const FatImage &image, const std::string &flags, const std::string &dos_path) {
    run_tool({"mattrib", "-i", image.mtools(), flags, "::" + dos_path});
}

namespace {

std::string upper(std::string text) {
    // toupper is undefined for negative values, which a char above 127 may be, hence the cast.
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<MdirEntry> mdir_entries(const FatImage &image, const std::string &folder) {
    // -a lists hidden entries too.
    std::istringstream text(run_tool({"mdir", "-a", "-i", image.mtools(), "::/" + folder}));
    std::vector<MdirEntry> entries;
    bool listing = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("Directory for ", 0) == 0) {
            listing = true;
            continue;
        }
        // Columns: name 0-7, extension 9-11, then the size or <DIR>, the date, the time, the long name.
        if (!listing || line.size() < 13 || line[0] == ' ') continue;
        MdirEntry entry;
        const std::string name = trimmed(line.substr(0, 8));
        const std::string extension = trimmed(line.substr(9, 3));
        // "README   TXT" gives "README.TXT"; without an extension no dot is added.
        entry.name = upper(extension.empty() ? name : name + "." + extension);
        std::istringstream rest(line.substr(12));
        std::string size;
        std::string date;
        std::string time;
        rest >> size >> date >> time;
        entry.directory = size == "<DIR>";
        entry.size = entry.directory ? 0 : std::stoull(size);
        std::sscanf(date.c_str(), "%d-%d-%d", &entry.year, &entry.month, &entry.day);
        std::sscanf(time.c_str(), "%d:%d", &entry.hour, &entry.minute);
        std::string long_name;
        // What is left of the row is the long name, read as a whole because it may hold spaces; it
        // is "" when the row has none.
        std::getline(rest, long_name);
        entry.long_name = trimmed(long_name);
        entries.push_back(entry);
    }
    return entries;
}

std::uint64_t mdir_bytes_free(const FatImage &image) {
    std::istringstream text(run_tool({"mdir", "-a", "-i", image.mtools(), "::/"}));
    for (std::string line; std::getline(text, line);) {
        const std::size_t at = line.find(" bytes free");
        if (at == std::string::npos) continue;
        std::string digits;
        // mdir groups the digits with spaces, so "1 457 664 bytes free" is read as 1457664.
        for (char c : line.substr(0, at))
            if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        return std::stoull(digits);
    }
    throw std::runtime_error("mdir gave no free bytes");
}

std::uint8_t mattrib_of(const FatImage &image, const std::string &dos_path) {
    const std::string line = run_tool({"mattrib", "-i", image.mtools(), "::" + dos_path});
    // The flags stand before the "::" of the path. Cutting there keeps letters of the file name
    // from being read as flags.
    const std::string flags = line.substr(0, line.find("::"));
    std::uint8_t attributes = 0;
    // The values are the DOS attribute bits, so a file marked both A and R gives 33.
    if (flags.find('R') != std::string::npos) attributes |= 1;
    if (flags.find('H') != std::string::npos) attributes |= 2;
    if (flags.find('S') != std::string::npos) attributes |= 4;
    if (flags.find('A') != std::string::npos) attributes |= 32;
    return attributes;
}

void start_drives_in(const std::string &map, const std::string &cwd) {
    // The change of folder comes first, so start_drives runs with cwd as the current directory of
    // the process.
    check(::chdir(cwd.c_str()) == 0, "chdir " + cwd);
    char message[512] = "";
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for the failure.
    ASSERT_TRUE(zivo::start_drives(map.c_str(), message, sizeof message)) << message;
}

}  // namespace zivo::test
