// The rows of the bench table that measure writes to FAT32 images: an F10
// of 200 files against mdel, and a copy of 100 MiB into the image against
// mcopy, each of mtools' followed by an fdatasync of the image (sync -d) so
// that both sides end with the data on the disk. Times are medians of
// alternating rounds, each on a fresh copy of the same image; the system
// calls are counted once each with strace -c -f.
#pragma once

#include <functional>
#include <string>

namespace zivo::bench {

// A row of the table: what, zivo's figure, the other figure and its name,
// the ratio and the limit it is held to (0: none).
using Row = std::function<void(const std::string &what, double value, double other,
                               const std::string &other_name, double ratio, double limit)>;

// Makes its images under work and gives its rows; tool is the write tool of
// the release build. Nothing, with a word on standard error, where mkfs.fat,
// mtools or strace are missing. Returns the notes for below the table: what
// the write tool said where a write of it failed.
std::string image_write_rows(const std::string &tool, const std::string &work, const Row &row);

}  // namespace zivo::bench
