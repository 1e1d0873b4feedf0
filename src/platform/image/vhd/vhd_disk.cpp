#include "platform/image/vhd/vhd_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "platform/image/vhd/big_endian.h"
#include "platform/image/vhd/vhd_format.h"

namespace zivo::vhd {

namespace {

using fat::Result;

constexpr int most_parents = 16;  // the longest chain of differencing disks opened
constexpr std::uint32_t most_locator_bytes = 8192;

bool read_at(int fd, void *buffer, std::size_t size, std::uint64_t offset) {
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

Result write_at(int fd, const void *buffer, std::size_t size, std::uint64_t offset) {
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, in, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? Result::disk_full
                                                                        : Result::write_failed;
        in += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return Result::ok;
}

Result sync(int fd) { return ::fdatasync(fd) != 0 && errno != EINVAL ? Result::write_failed : Result::ok; }

std::uint64_t file_size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool bit_of(const std::uint8_t *bitmap, std::uint64_t sector) {
    return (bitmap[sector / 8] & (0x80 >> (sector % 8))) != 0;
}

void set_bit(std::uint8_t *bitmap, std::uint64_t sector) {
    bitmap[sector / 8] = static_cast<std::uint8_t>(bitmap[sector / 8] | (0x80 >> (sector % 8)));
}

// The footer of a file: at its end (512 bytes, else 511), else the copy at
// its start of a dynamic or differencing disk. *at is where it lies at the
// end, or the file's end when only the copy is good.
struct FooterFound {
    Footer footer;
    std::uint8_t bytes[footer_bytes] = {};
    std::uint64_t at = 0;
    bool at_end = false;
};

bool find_footer(int fd, std::uint64_t size, FooterFound *found) {
    for (const std::size_t length : {footer_bytes, footer_bytes - 1}) {
        if (size < length) continue;
        std::uint8_t bytes[footer_bytes] = {};
        if (!read_at(fd, bytes, length, size - length)) continue;
        if (parse_footer(bytes, length, &found->footer) != Check::ok) continue;
        footer_for_writing(bytes, length, found->bytes);
        found->at = size - length;
        found->at_end = true;
        return true;
    }
    std::uint8_t bytes[footer_bytes] = {};
    if (size < footer_bytes || !read_at(fd, bytes, footer_bytes, 0)) return false;
    if (parse_footer(bytes, footer_bytes, &found->footer) != Check::ok) return false;
    if (found->footer.disk_type == fixed_disk) return false;
    std::memcpy(found->bytes, bytes, footer_bytes);
    found->at = size;
    found->at_end = false;
    return true;
}

class VhdDisk final : public fat::Disk {
public:
    ~VhdDisk() override {
        if (!pending_.empty()) flush();
        if (fd_ >= 0) ::close(fd_);
    }

    std::uint64_t bytes() const override { return footer_.current_size; }
    bool writable() const override { return writable_ && footer_.disk_type != differencing_disk && at_end_; }
    Result write_refusal() const override {
        return footer_.disk_type == differencing_disk ? Result::differencing : Result::read_only;
    }
    int lock_fd() const override { return fd_; }

    Result read(std::uint64_t offset, void *buffer, std::size_t size) override {
        if (offset > bytes() || size > bytes() - offset) return Result::broken;
        auto *out = static_cast<std::uint8_t *>(buffer);
        if (footer_.disk_type == fixed_disk)
            return read_at(fd_, out, size, offset) ? Result::ok : Result::broken;
        while (size > 0) {
            const std::uint64_t block = offset / header_.block_size;
            const std::uint64_t in = offset % header_.block_size;
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, header_.block_size - in));
            const Result result = read_in_block(block, in, out, part);
            if (result != Result::ok) return result;
            out += part;
            offset += part;
            size -= part;
        }
        return Result::ok;
    }

    Result write(std::uint64_t offset, const void *buffer, std::size_t size) override {
        if (!writable()) return write_refusal();
        if (offset > bytes() || size > bytes() - offset) return Result::broken;
        if (size == 0) return Result::ok;
        const auto *in = static_cast<const std::uint8_t *>(buffer);
        if (footer_.disk_type == fixed_disk) return write_at(fd_, in, size, offset);
        const std::uint64_t first = offset / header_.block_size;
        const std::uint64_t last = (offset + size - 1) / header_.block_size;
        if (const Result result = allocate(first, last, offset, size); result != Result::ok) return result;
        while (size > 0) {
            const std::uint64_t block = offset / header_.block_size;
            const std::uint64_t at = offset % header_.block_size;
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, header_.block_size - at));
            // The bits first: a sector marked and not yet written holds what it held.
            const std::uint64_t start = block_start(block);
            if (const Result result = mark(start, at, part); result != Result::ok) return result;
            if (const Result result = write_at(fd_, in, part, start + bitmap_ + at); result != Result::ok)
                return result;
            in += part;
            offset += part;
            size -= part;
        }
        return Result::ok;
    }

    // The data and bitmaps of new blocks, and the footer behind them, are
    // made durable before the table entries that point at them are written.
    Result flush() override {
        if (const Result result = sync(fd_); result != Result::ok) return result;
        if (pending_.empty()) return Result::ok;
        for (const std::uint64_t sector : pending_) {
            const Result result = write_at(fd_, table_.data() + sector * sector_bytes, sector_bytes,
                                           header_.table_offset + sector * sector_bytes);
            if (result != Result::ok) return result;
        }
        pending_.clear();
        return sync(fd_);
    }

    static std::shared_ptr<fat::Disk> open(int fd, bool writable, const std::string &path, int folder,
                                           int depth, Result *result);

private:
    std::uint32_t entry(std::uint64_t block) const { return load_be32(table_.data() + 4 * block); }
    std::uint64_t block_start(std::uint64_t block) const {
        return std::uint64_t{entry(block)} * sector_bytes;
    }

    Result read_in_block(std::uint64_t block, std::uint64_t in, std::uint8_t *out, std::size_t size) {
        const std::uint64_t offset = block * header_.block_size + in;
        if (entry(block) == unused_block) {
            if (parent_ != nullptr) return parent_->read(offset, out, size);
            std::memset(out, 0, size);
            return Result::ok;
        }
        const std::uint64_t data = block_start(block) + bitmap_;
        if (parent_ == nullptr) return read_at(fd_, out, size, data + in) ? Result::ok : Result::broken;
        // A sector whose bit is clear is the parent's: runs of equal bits read from one or the other.
        const std::uint64_t first = in / sector_bytes;
        const std::uint64_t last = (in + size - 1) / sector_bytes;
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(last / 8 - first / 8 + 1));
        if (!read_at(fd_, bits.data(), bits.size(), block_start(block) + first / 8)) return Result::broken;
        const std::uint8_t *bitmap = bits.data() - first / 8;
        for (std::uint64_t sector = first; sector <= last;) {
            const bool own = bit_of(bitmap, sector);
            std::uint64_t end = sector + 1;
            while (end <= last && bit_of(bitmap, end) == own) ++end;
            const std::uint64_t from = std::max(in, sector * sector_bytes);
            const std::uint64_t to = std::min<std::uint64_t>(in + size, end * sector_bytes);
            std::uint8_t *into = out + (from - in);
            const std::size_t length = static_cast<std::size_t>(to - from);
            if (own) {
                if (!read_at(fd_, into, length, data + from)) return Result::broken;
            } else if (const Result result = parent_->read(block * header_.block_size + from, into, length);
                       result != Result::ok) {
                return result;
            }
            sector = end;
        }
        return Result::ok;
    }

    // Sets the bitmap bits of the sectors [at, at + size) of the block at start.
    Result mark(std::uint64_t start, std::uint64_t at, std::size_t size) {
        const std::uint64_t first = at / sector_bytes;
        const std::uint64_t last = (at + size - 1) / sector_bytes;
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(last / 8 - first / 8 + 1));
        if (!read_at(fd_, bits.data(), bits.size(), start + first / 8)) return Result::write_failed;
        const std::vector<std::uint8_t> before = bits;
        std::uint8_t *bitmap = bits.data() - first / 8;
        for (std::uint64_t sector = first; sector <= last; ++sector) set_bit(bitmap, sector);
        if (bits == before) return Result::ok;
        return write_at(fd_, bits.data(), bits.size(), start + first / 8);
    }

    // Gives a block at the end of the file to each of the blocks [first,
    // last] that has none: first the footer at the new end, flushed, then
    // each block's bitmap (the old footer lies under the first), with its
    // table entry kept for the next flush. Each time the footer moves it
    // leaves room for more blocks than asked for, twice as many as the
    // time before up to 32 (never more than the disk has left to take), so
    // that a long copy moves it, and flushes for it, only a few times.
    Result allocate(std::uint64_t first, std::uint64_t last, std::uint64_t offset, std::size_t size) {
        std::uint64_t wanted = 0;
        for (std::uint64_t block = first; block <= last; ++block) wanted += entry(block) == unused_block;
        if (wanted == 0) return Result::ok;
        const std::uint64_t span = std::uint64_t{bitmap_} + header_.block_size;
        const std::uint64_t new_end = next_free_ + wanted * span;
        // Blocks that end before the footer (in the room left before, or
        // where a killed write left blocks that no entry names) leave it
        // where it is.
        if (new_end > footer_at_) {
            const std::uint64_t footer_at = new_end + std::min(ahead_, unallocated_ - wanted) * span;
            if (footer_at / sector_bytes >= unused_block) return Result::disk_full;
            if (const Result result = write_at(fd_, footer_raw_, footer_bytes, footer_at);
                result != Result::ok) {
                if (::ftruncate(fd_, static_cast<off_t>(file_end_)) != 0) writable_ = false;
                return result;
            }
            if (const Result result = sync(fd_); result != Result::ok) return result;
            footer_at_ = footer_at;
            file_end_ = footer_at + footer_bytes;
            ahead_ = std::min<std::uint64_t>(ahead_ == 0 ? 1 : 2 * ahead_, 32);
        }
        std::vector<std::uint8_t> bitmap(bitmap_);
        for (std::uint64_t block = first; block <= last; ++block) {
            if (entry(block) != unused_block) continue;
            // What the file held here when it was opened (the old footer,
            // or what a killed write left past the last block) reads as zeros.
            const std::uint64_t start = next_free_;
            const std::uint64_t data = start + bitmap_;
            if (held_end_ > data) {
                static const std::vector<std::uint8_t> zeros(1 << 16);
                const std::uint64_t to = std::min(held_end_, data + header_.block_size);
                for (std::uint64_t at = data; at < to; at += zeros.size()) {
                    const std::size_t part =
                        static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - at));
                    if (const Result result = write_at(fd_, zeros.data(), part, at); result != Result::ok)
                        return result;
                }
            }
            std::fill(bitmap.begin(), bitmap.end(), 0);
            const std::uint64_t block_offset = block * header_.block_size;
            const std::uint64_t from = std::max(offset, block_offset) - block_offset;
            const std::uint64_t to =
                std::min(offset + size, block_offset + header_.block_size) - block_offset;
            for (std::uint64_t sector = from / sector_bytes; sector <= (to - 1) / sector_bytes; ++sector)
                set_bit(bitmap.data(), sector);
            if (const Result result = write_at(fd_, bitmap.data(), bitmap.size(), start);
                result != Result::ok)
                return result;
            store_be32(table_.data() + 4 * block, static_cast<std::uint32_t>(start / sector_bytes));
            pending_.insert(4 * block / sector_bytes);
            --unallocated_;
            next_free_ = start + span;  // a failure at the next block leaves this one taken
        }
        return Result::ok;
    }

    int fd_ = -1;
    bool writable_ = false;
    bool at_end_ = true;  // the footer at the file's end is good
    Footer footer_;
    std::uint8_t footer_raw_[footer_bytes] = {};
    std::uint64_t footer_at_ = 0;
    std::uint64_t file_end_ = 0;
    Header header_;
    std::uint32_t bitmap_ = 0;
    std::vector<std::uint8_t> table_;  // the sectors of the table that the disk's blocks use
    std::uint64_t next_free_ = 0;      // where a new block goes
    std::uint64_t held_end_ = 0;       // the file's end when opened: past it, only what the disk wrote
    std::uint64_t unallocated_ = 0;    // the disk's blocks that have none in the file
    std::uint64_t ahead_ = 0;          // the blocks of room the footer's next move leaves
    std::set<std::uint64_t> pending_;  // sectors of the table written in memory only
    std::shared_ptr<fat::Disk> parent_;
};

// The folder fd of a path's last name: the current one for a bare name.
int folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Why a name in folder could not be opened without following a link.
Result refusal_of(int folder, const std::string &name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return Result::parent_link;
    return Result::parent_missing;
}

// Opens the relative path one name at a time from folder, following no
// link: the file open for reading, *parent_folder its folder.
int open_beneath(int folder, const std::string &path, int *parent_folder, Result *result) {
    int at = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    std::size_t begin = 0;
    while (at >= 0) {
        const std::size_t slash = path.find('/', begin);
        const std::string name =
            path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        if (slash == std::string::npos) {
            const int fd =
                ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                *result = fd < 0 ? refusal_of(at, name) : Result::parent_missing;
                if (fd >= 0) ::close(fd);
                ::close(at);
                return -1;
            }
            *parent_folder = at;
            return fd;
        }
        begin = slash + 1;
        if (name == ".") continue;
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) *result = refusal_of(at, name);
        ::close(at);
        at = next;
    }
    if (at < 0 && *result == Result::ok) *result = Result::parent_missing;
    return -1;
}

// The parent a differencing disk's relative locator names, if it is the
// disk the header says.
std::shared_ptr<fat::Disk> open_parent(int fd, const Header &header, const Footer &child,
                                       std::uint64_t file_size, int folder, int depth, Result *result) {
    *result = Result::parent_missing;
    std::string path;
    for (const Locator &locator : header.locators) {
        if (locator.code != relative_locator_code || locator.length == 0 ||
            locator.length > most_locator_bytes || locator.offset > file_size ||
            file_size - locator.offset < locator.length)
            continue;
        std::vector<std::uint8_t> data(locator.length);
        if (read_at(fd, data.data(), data.size(), locator.offset) &&
            relative_parent_path(data.data(), data.size(), &path) == Check::ok)
            break;
        path.clear();
    }
    if (path.empty()) return nullptr;
    if (depth >= most_parents) {
        *result = Result::parent_mismatch;
        return nullptr;
    }
    int parent_folder = -1;
    Result opened = Result::ok;
    const int parent_fd = open_beneath(folder, path, &parent_folder, &opened);
    if (parent_fd < 0) {
        *result = opened;
        return nullptr;
    }
    FooterFound found;
    const bool is_vhd = find_footer(parent_fd, file_size_of(parent_fd), &found);
    if (!is_vhd || std::memcmp(found.footer.unique_id, header.parent_id, sizeof header.parent_id) != 0 ||
        found.footer.current_size != child.current_size) {
        ::close(parent_fd);
        ::close(parent_folder);
        *result = Result::parent_mismatch;
        return nullptr;
    }
    std::shared_ptr<fat::Disk> parent =
        VhdDisk::open(parent_fd, false, path, parent_folder, depth + 1, result);
    ::close(parent_folder);
    return parent;
}

std::shared_ptr<fat::Disk> VhdDisk::open(int fd, bool writable, const std::string &path, int folder,
                                         int depth, Result *result) {
    *result = Result::not_fat;
    const std::uint64_t size = file_size_of(fd);
    FooterFound found;
    std::shared_ptr<VhdDisk> disk(new VhdDisk);
    disk->fd_ = fd;
    if (!find_footer(fd, size, &found)) return nullptr;
    disk->writable_ = writable;
    disk->footer_ = found.footer;
    std::memcpy(disk->footer_raw_, found.bytes, footer_bytes);
    disk->footer_at_ = found.at;
    disk->file_end_ = size;
    disk->held_end_ = size;
    disk->at_end_ = found.at_end;
    if (found.footer.disk_type == fixed_disk)
        return check_fixed(found.footer, found.at) == Check::ok ? disk : nullptr;
    std::uint8_t head[header_bytes];
    Header &header = disk->header_;
    if (found.footer.data_offset > size || size - found.footer.data_offset < header_bytes ||
        !read_at(fd, head, header_bytes, found.footer.data_offset) ||
        parse_header(head, &header) != Check::ok ||
        check_dynamic(found.footer, header, found.at) != Check::ok)
        return nullptr;
    const std::uint64_t used = table_entries_used(found.footer.current_size, header.block_size);
    disk->table_.resize(
        static_cast<std::size_t>((used * 4 + sector_bytes - 1) / sector_bytes * sector_bytes));
    if (!read_at(fd, disk->table_.data(), disk->table_.size(), header.table_offset) ||
        check_table(disk->table_.data(), used, found.footer, header, found.at, &disk->next_free_) !=
            Check::ok)
        return nullptr;
    disk->bitmap_ = bitmap_bytes(header.block_size);
    for (std::uint64_t block = 0; block < used; ++block)
        disk->unallocated_ += disk->entry(block) == unused_block;
    if (found.footer.disk_type == differencing_disk) {
        const int own_folder = folder >= 0 ? folder : folder_of(path);
        disk->parent_ = open_parent(fd, header, found.footer, size, own_folder, depth, result);
        if (folder < 0 && own_folder >= 0) ::close(own_folder);
        if (disk->parent_ == nullptr) {
            if (*result == Result::not_fat) *result = Result::parent_mismatch;
            return nullptr;
        }
    }
    *result = Result::ok;
    return disk;
}

}  // namespace

bool looks_like_vhd(int fd) {
    const std::uint64_t size = file_size_of(fd);
    char cookie[8];
    for (const std::size_t at : {footer_bytes, footer_bytes - 1})
        if (size >= at && read_at(fd, cookie, sizeof cookie, size - at) &&
            std::memcmp(cookie, "conectix", 8) == 0)
            return true;
    return size >= footer_bytes && read_at(fd, cookie, sizeof cookie, 0) &&
           std::memcmp(cookie, "conectix", 8) == 0;
}

std::shared_ptr<fat::Disk> open_vhd_disk(int fd, bool writable, const std::string &path, Result *result) {
    std::shared_ptr<fat::Disk> disk = VhdDisk::open(fd, writable, path, -1, 0, result);
    if (disk != nullptr) *result = Result::ok;
    return disk;
}

}  // namespace zivo::vhd
