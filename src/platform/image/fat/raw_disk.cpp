/*
 * Opens an image file or block device and serves it as a Disk of fixed size, read and written at
 * byte offsets. open_image_file yields a checked descriptor and whether it can be written;
 * raw_disk wraps the two in a RawDisk, which then owns the descriptor. Reads and writes carry
 * their own offset, so they share no file position.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/image/fat/disk.h"

namespace zivo::fat {

namespace {

class RawDisk final : public Disk {
public:
    RawDisk(int fd, bool writable) : fd_(fd), writable_(writable) {
        // Seeking to the end gives the size of a block device too, where st_size does not. A
        // failed seek leaves 0 bytes, and a read of one byte or more is then broken.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        bytes_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    ~RawDisk() override { ::close(fd_); }

    std::uint64_t bytes() const override { return bytes_; }
    bool writable() const override { return writable_; }
    int lock_fd() const override { return fd_; }

    Result read(std::uint64_t offset, void *buffer, std::size_t size) override {
        // Subtracting keeps the test from overflowing: with 1000 bytes, offset 900 and size 200,
        // 200 > 100 fails.
        if (offset > bytes_ || size > bytes_ - offset) return Result::broken;
        auto *out = static_cast<std::uint8_t *>(buffer);
        while (size > 0) {
            const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ends before the size measured at opening, so the buffer cannot
            // be filled.
            if (got <= 0) return Result::broken;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::size_t>(got);
        }
        return Result::ok;
    }

    Result write(std::uint64_t offset, const void *buffer, std::size_t size) override {
        if (!writable_) return Result::read_only;
        if (offset > bytes_ || size > bytes_ - offset) return Result::broken;
        const auto *in = static_cast<const std::uint8_t *>(buffer);
        while (size > 0) {
            const ssize_t put = ::pwrite(fd_, in, size, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return errno == ENOSPC ? Result::disk_full : Result::write_failed;
            in += put;
            offset += static_cast<std::uint64_t>(put);
            size -= static_cast<std::size_t>(put);
        }
        return Result::ok;
    }

    Result flush() override {
        // EINVAL says the descriptor cannot be synced at all, which is not taken as a failed
        // write.
        if (::fdatasync(fd_) != 0 && errno != EINVAL) return Result::write_failed;
        return Result::ok;
    }

private:
    int fd_;
    bool writable_;
    std::uint64_t bytes_ = 0;
};

}  // namespace

std::shared_ptr<Disk> raw_disk(int fd, bool writable) {
    if (fd < 0) return nullptr;
    return std::make_shared<RawDisk>(fd, writable);
}

int open_image_file(const char *path, bool *writable) {
    // O_NONBLOCK keeps the open from waiting on a FIFO before its type is checked, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    constexpr int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path, flags | O_RDWR);
    *writable = fd >= 0;
    if (fd < 0) fd = ::open(path, flags | O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (S_ISBLK(st.st_mode)) {
        // O_EXCL on a block device fails while the system has it mounted.
        const int exclusive = ::open(path, flags | O_EXCL | (*writable ? O_RDWR : O_RDONLY));
        struct stat again {};
        ::close(fd);
        if (exclusive < 0) return -1;
        // The path is opened a second time and may by then name something else, so the device
        // number must match the first.
        if (::fstat(exclusive, &again) != 0 || !S_ISBLK(again.st_mode) || again.st_rdev != st.st_rdev) {
            ::close(exclusive);
            return -1;
        }
        return exclusive;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace zivo::fat
