// Host fixtures for tests: a temporary directory with files of exact sizes,
// modes and times, mapped as DOS drives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zivo::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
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

// Creates (or replaces) a file of the given size; sizes past what is written
// are sparse.
void make_file(const std::string &path, std::uint64_t size = 0, mode_t mode = 0644);
void make_file_with(const std::string &path, const std::string &content);
void make_dir(const std::string &path, mode_t mode = 0755);
void make_fifo(const std::string &path);
void make_socket(const std::string &path);
void make_symlink(const std::string &target, const std::string &path);
std::string read_file(const std::string &path);
bool exists(const std::string &path);  // without following a final symbolic link
mode_t mode_of(const std::string &path);

// Sets the modification time to a local date and time.
void set_mtime(const std::string &path, int year, int month, int day, int hour = 0, int minute = 0,
               int second = 0);

// Maps drives as ZIVO_DRIVES would and starts in the host directory cwd;
// fails the test when the drives cannot start.
void start_drives_in(const std::string &map, const std::string &cwd);

}  // namespace zivo::test
