// Host fixtures for tests: a temporary directory with files of exact sizes,
// modes and times, mapped as DOS drives.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace zivo::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes (at any depth).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The host path of a name inside the directory.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Creates (or replaces) a file of the given size, its bytes written (zeros),
// so that it takes the space such a file takes.
void make_file(const std::string &path, std::uint64_t size = 0, mode_t mode = 0644);
// A file of that size with no data written: a hole that costs no space.
void make_sparse_file(const std::string &path, std::uint64_t size, mode_t mode = 0644);
// The space the file system gives the file (not a link's target): st_blocks x 512.
std::uint64_t allocated_bytes(const std::string &path);
// make_file_with, read_file and exists take host paths of any length, past PATH_MAX too.
void make_file_with(const std::string &path, const std::string &content);
void make_dir(const std::string &path, mode_t mode = 0755);
// Makes an executable shell script (mode 0755): "#!/bin/sh", the body and a
// line end.
void make_script(const std::string &path, const std::string &body);
void make_fifo(const std::string &path);
void make_socket(const std::string &path);
void make_symlink(const std::string &target, const std::string &path);
std::string read_file(const std::string &path);
bool exists(const std::string &path);  // without following a final symbolic link
// What lstat gives for the path; all zero when it fails.
struct stat lstat_of(const std::string &path);
// The current directory of this process as the host names it; "" when unknown.
std::string host_cwd();

// Makes each directory of names inside the one before, starting in top, by
// name and not by path, so that the chain may be longer than PATH_MAX.
// Returns the host path of the last.
std::string make_dir_chain(const std::string &top, const std::vector<std::string> &names);
mode_t mode_of(const std::string &path);

// The host time of a local date and time.
std::time_t local_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Sets the modification time to a local date and time.
void set_mtime(const std::string &path, int year, int month, int day, int hour = 0, int minute = 0,
               int second = 0);

// The names in a directory but "." and "..", sorted.
std::vector<std::string> names_in(const std::string &directory);

// The text without the blanks at either end.
std::string trimmed(const std::string &text);

// Environment variables set for a test and put back as they were when the
// object goes.
class KeptEnvironment {
public:
    explicit KeptEnvironment(std::initializer_list<const char *> names);
    ~KeptEnvironment();
    KeptEnvironment(const KeptEnvironment &) = delete;
    KeptEnvironment &operator=(const KeptEnvironment &) = delete;

private:
    std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

// Runs body in a forked child and returns its result as the child's exit
// status (0 to 255), or -1 when the child could not run or was killed.
int in_child(const std::function<int()> &body);

// A user other than root for tests that need one (made with useradd when
// missing). false when there is none, for GTEST_SKIP: not root, or no useradd.
bool second_user(uid_t &uid, gid_t &gid);

// Runs body in a child that has dropped to the user; as in_child.
int as_user(uid_t uid, gid_t gid, const std::function<int()> &body);

// While it lives, files that this process and the programs it starts write
// stop growing past limit bytes: the write fails (SIGXFSZ is ignored) as on
// a full disk, where no small file system can be mounted.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

// A tmpfs of a few kilobytes mounted on a fresh directory, unmounted when the
// object goes. mounted() is false where the host does not allow it (not
// root), for GTEST_SKIP.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes = 64);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &path() const { return directory_.path(); }
    std::string operator/(const std::string &name) const { return directory_ / name; }
    // Mounts it again read-only; false when that fails.
    bool make_read_only();

private:
    TempDir directory_;
    bool mounted_ = false;
};

// Maps drives as ZIVO_DRIVES would and starts in the host directory cwd;
// fails the test when the drives cannot start.
void start_drives_in(const std::string &map, const std::string &cwd);

// FAT images for the tests of image drives: made with mkfs.fat -C, filled
// with mtools, whose mdir -a, mattrib and mtype are the oracle, and checked
// with fsck.fat; true when all of them are installed.
bool have_fat_tools();

// Runs a program by its argument vector, with MTOOLS_SKIP_CHECK=1,
// LC_ALL=C.UTF-8 and no MTOOLS_NO_VFAT; its standard output. Throws when it does not exit with 0.
std::string run_tool(const std::vector<std::string> &argv);

// An image, or a volume at a byte offset in it (a partition), as mtools names it.
struct FatImage {
    std::string path;
    std::uint64_t offset = 0;
    std::string mtools() const { return offset == 0 ? path : path + "@@" + std::to_string(offset); }
};

// What fsck.fat -n finds wrong with a whole image: its output when it exits
// with other than 0 or complains (free count, FAT copies that differ,
// orphaned long names, lost or reclaimed clusters, duplicate names), else "".
std::string fsck_complaints(const FatImage &image);

// The bytes of a file of the image as mtype gives them ("/SUB/NAME.TXT").
std::string mtype_of(const FatImage &image, const std::string &dos_path);

// Makes an image of that many KiB: mkfs.fat -C with the options given.
FatImage make_fat_image(const std::string &path, int kilobytes, const std::vector<std::string> &options);

// Writes an MBR whose partitions are (type, first sector, sectors) into the
// first sector of a file of that many KiB, and makes a FAT volume with the
// options given in the partition of that number.
struct Partition {
    std::uint8_t type;
    std::uint32_t first;
    std::uint32_t sectors;
};
FatImage make_partitioned_image(const std::string &path, int kilobytes,
                                const std::vector<Partition> &partitions, int number,
                                const std::vector<std::string> &options);

// Copies a host file into the image (mcopy -m, keeping its time) under a
// DOS path such as "SUB/NAME.TXT"; makes a folder (mmd); sets attributes
// (mattrib, flags such as "+h").
void fat_put(const FatImage &image, const std::string &host_file, const std::string &dos_path);
void fat_mkdir(const FatImage &image, const std::string &dos_path);
void fat_attrib(const FatImage &image, const std::string &flags, const std::string &dos_path);

// One entry of mdir -a.
struct MdirEntry {
    std::string name;  // "NAME.EXT" in upper case
    bool directory = false;
    std::uint64_t size = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    std::string long_name;  // empty when mdir shows none
};

// The entries of a folder ("" for the root, "SUB/DEEP") in the order mdir
// lists them, and the free bytes it reports.
std::vector<MdirEntry> mdir_entries(const FatImage &image, const std::string &folder);
std::uint64_t mdir_bytes_free(const FatImage &image);

// The attribute bits (read-only 1, hidden 2, system 4, archive 32) that
// mattrib shows of an entry.
std::uint8_t mattrib_of(const FatImage &image, const std::string &dos_path);

}  // namespace zivo::test
