// Inside the platform only: the bytes a FAT volume lies in. An image file
// or a block device gives them as they stand (raw_disk); a container format
// such as a virtual hard disk maps them to where it keeps them. The FAT code
// reads, writes, flushes and locks through this alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/image/fat/result.h"

namespace zivo::fat {

class Disk {
public:
    virtual ~Disk() = default;

    // The disk's size in bytes, as its volumes see it.
    virtual std::uint64_t bytes() const = 0;

    // Whether it may be written; when not, write_refusal says why
    // (read_only for a file opened for reading).
    virtual bool writable() const = 0;
    virtual Result write_refusal() const { return Result::read_only; }

    // Reads bytes at an offset: broken past the disk's end or on a host error.
    virtual Result read(std::uint64_t offset, void *buffer, std::size_t size) = 0;

    // Writes bytes at an offset: read_only (or write_refusal) when it may not
    // be written, broken past its end, disk_full when the host has no room,
    // write_failed when the host refuses them otherwise.
    virtual Result write(std::uint64_t offset, const void *buffer, std::size_t size) = 0;

    // Makes every write so far durable: write_failed when the host cannot.
    virtual Result flush() = 0;

    // The host file that readers and writers of the disk lock: the one
    // its writes change.
    virtual int lock_fd() const = 0;
};

// The bytes of an open image file or block device as they stand; the disk
// owns fd and closes it. nullptr for fd < 0.
std::shared_ptr<Disk> raw_disk(int fd, bool writable);

// Opens an image file or block device for raw_disk: for reading and writing
// where the user may write it, else for reading (*writable says which); a
// block device exclusively, so that one the system has mounted is refused;
// never a folder or any other kind of file. -1 when it cannot be opened so.
int open_image_file(const char *path, bool *writable);

}  // namespace zivo::fat
