#include "platform/image/fat/volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zivo::fat {

namespace {

// MBR partition tables count in sectors of 512 bytes.
constexpr std::uint64_t mbr_sector_bytes = 512;

bool read_at(int fd, std::uint64_t offset, void *buffer, std::size_t size) {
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

// The image opened for reading and writing where the user may write it,
// else for reading; a block device exclusively, so that one the system has
// mounted is refused.
int open_image(const std::string &path, bool *writable) {
    constexpr int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_RDWR);
    *writable = fd >= 0;
    if (fd < 0) fd = ::open(path.c_str(), flags | O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (S_ISBLK(st.st_mode)) {
        // O_EXCL on a block device fails while the system has it mounted.
        int exclusive = ::open(path.c_str(), flags | O_EXCL | (*writable ? O_RDWR : O_RDONLY));
        struct stat again {};
        ::close(fd);
        if (exclusive < 0) return -1;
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

// A lock of the whole image on its open file description: the kind of
// fcntl lock that emulators take, which flock does not see.
bool description_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The shared locks of a reader, where no other program holds the image
// exclusively; without them the image is still read.
void take_shared_locks(int fd) {
    ::flock(fd, LOCK_SH | LOCK_NB);
    description_lock(fd, F_RDLCK);
}

std::uint64_t image_bytes(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

}  // namespace

std::shared_ptr<Volume> Volume::open(const std::string &path, int partition, Result *result,
                                     FatLimits limits) {
    *result = Result::not_ready;
    bool writable = false;
    const int fd = open_image(path, &writable);
    if (fd < 0) return nullptr;
    std::shared_ptr<Volume> volume(new Volume);
    volume->fd_ = fd;
    volume->writable_ = writable;
    take_shared_locks(fd);
    const std::uint64_t size = image_bytes(fd);
    std::uint8_t sector[512];
    // A file too short for a boot sector holds no volume: a drive without its disk.
    if (size < sizeof sector || !read_at(fd, 0, sector, sizeof sector)) return nullptr;
    *result = Result::not_fat;
    Geometry geometry{};
    std::uint64_t start = 0;
    std::uint64_t bytes = size;
    if (partition != 0 || !read_boot_sector(sector, sizeof sector, 0, &geometry)) {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        if (!read_partition(sector, partition, &first, &count)) return nullptr;
        start = first * mbr_sector_bytes;
        if (start >= size) return nullptr;
        bytes = std::min(count * mbr_sector_bytes, size - start);
        if (bytes < sizeof sector || !read_at(fd, start, sector, sizeof sector) ||
            !read_boot_sector(sector, sizeof sector, 0, &geometry))
            return nullptr;
    }
    // Once more with the sectors really there: a boot sector that claims more is cut to them.
    if (!read_boot_sector(sector, sizeof sector, bytes / geometry.bytes_per_sector, &geometry))
        return nullptr;
    volume->start_ = start;
    volume->bytes_ = geometry.total_sectors * geometry.bytes_per_sector;
    volume->geometry_ = geometry;
    volume->limits_ = limits;
    volume->limits_.window_bytes = std::max<std::size_t>(limits.window_bytes / 4 * 4, 512);
    volume->limits_.windows = std::max<std::size_t>(limits.windows, 1);
    volume->fat_bytes_ =
        std::min<std::uint64_t>(std::uint64_t{geometry.fat_sectors} * geometry.bytes_per_sector,
                                fat_bytes_needed(geometry.type, geometry.cluster_count));
    *result = Result::ok;
    return volume;
}

Volume::~Volume() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint32_t Volume::root_folder() const {
    return geometry_.type == FatType::fat32 ? geometry_.root_cluster : 0;
}

Result Volume::read(std::uint64_t offset, void *buffer, std::size_t size) {
    if (offset > bytes_ || size > bytes_ - offset || !read_at(fd_, start_ + offset, buffer, size))
        return Result::broken;
    return Result::ok;
}

bool Volume::valid_cluster(std::uint32_t cluster) const {
    return cluster >= 2 && cluster - 2 < geometry_.cluster_count;
}

std::uint64_t Volume::cluster_offset(std::uint32_t cluster) const {
    return (std::uint64_t{geometry_.first_data_sector} +
            std::uint64_t{cluster - 2} * geometry_.sectors_per_cluster) *
           geometry_.bytes_per_sector;
}

Result Volume::load_whole_fat() {
    if (fat_loaded_) return Result::ok;
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(fat_bytes_));
    const Result result =
        read(std::uint64_t{geometry_.first_fat_sector} * geometry_.bytes_per_sector, fat.data(), fat.size());
    if (result != Result::ok) return result;
    fat_ = std::move(fat);
    fat_loaded_ = true;
    return Result::ok;
}

const std::uint8_t *Volume::window_for(std::uint32_t cluster, std::uint32_t *first_cluster,
                                       std::size_t *bytes) {
    // Windows are kept for FAT32 alone, whose entries never straddle one.
    const EntryCodec &codec = entry_codec(geometry_.type);
    const std::uint64_t window = limits_.window_bytes;
    const std::uint64_t start = codec.first_byte(cluster) / window * window;
    Window *slot = nullptr;
    for (Window &w : windows_) {
        if (w.bytes != 0 && w.start == start) {
            slot = &w;
            break;
        }
    }
    if (slot == nullptr) {
        if (windows_.size() < limits_.windows) {
            slot = &windows_.emplace_back();
        } else {
            slot = &*std::min_element(windows_.begin(), windows_.end(),
                                      [](const Window &a, const Window &b) { return a.used < b.used; });
        }
        slot->bytes = 0;
        const auto size = static_cast<std::size_t>(std::min(window, fat_bytes_ - start));
        slot->data.resize(size);
        if (read(std::uint64_t{geometry_.first_fat_sector} * geometry_.bytes_per_sector + start,
                 slot->data.data(), size) != Result::ok)
            return nullptr;
        slot->start = start;
        slot->bytes = size;
    }
    slot->used = ++window_clock_;
    *first_cluster = static_cast<std::uint32_t>(codec.entries_in(start));
    *bytes = slot->bytes;
    return slot->data.data();
}

Result Volume::link(std::uint32_t cluster, std::uint32_t *value) {
    if (fat_loaded_ || geometry_.type != FatType::fat32 || fat_bytes_ <= limits_.whole_fat_bytes) {
        const Result result = load_whole_fat();
        if (result != Result::ok) return result;
        *value = fat_entry(fat_.data(), fat_.size(), geometry_.type, cluster);
        return Result::ok;
    }
    std::uint32_t first = 0;
    std::size_t bytes = 0;
    const std::uint8_t *window = window_for(cluster, &first, &bytes);
    if (window == nullptr) return Result::broken;
    *value = fat_entry(window, bytes, geometry_.type, cluster - first);
    return Result::ok;
}

Result Volume::free_clusters(std::uint32_t *count) {
    if (free_known_) {
        *count = free_;
        return Result::ok;
    }
    const Geometry &g = geometry_;
    if (g.type == FatType::fat32 && g.fsinfo_sector != 0) {
        std::vector<std::uint8_t> sector(g.bytes_per_sector);
        if (read(std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector, sector.data(), sector.size()) ==
                Result::ok &&
            read_fsinfo(sector.data(), sector.size(), g.cluster_count, &free_)) {
            free_known_ = true;
            *count = free_;
            return Result::ok;
        }
    }
    if (g.type != FatType::fat32 || fat_bytes_ <= limits_.whole_fat_bytes) {
        const Result result = load_whole_fat();
        if (result != Result::ok) return result;
        free_ = count_free(fat_.data(), fat_.size(), g.type, g.cluster_count);
    } else {
        // A piece at a time through one buffer, none of it kept; the pieces
        // are whole FAT32 entries.
        const EntryCodec &codec = entry_codec(g.type);
        std::vector<std::uint8_t> piece(limits_.window_bytes);
        const std::uint64_t end = std::uint64_t{g.cluster_count} + 2;
        std::uint32_t free = 0;
        for (std::uint64_t start = 0; start < fat_bytes_; start += piece.size()) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), fat_bytes_ - start));
            const Result result =
                read(std::uint64_t{g.first_fat_sector} * g.bytes_per_sector + start, piece.data(), size);
            if (result != Result::ok) return result;
            const std::uint64_t first = codec.entries_in(start);
            for (std::uint64_t cluster = std::max<std::uint64_t>(first, 2);
                 cluster < std::min(end, first + codec.entries_in(size)); ++cluster)
                if (codec.load(piece.data(), static_cast<std::uint32_t>(cluster - first)) == 0) ++free;
        }
        free_ = free;
    }
    free_known_ = true;
    *count = free_;
    return Result::ok;
}

std::size_t Volume::fat_bytes_held() const {
    std::size_t held = fat_.capacity();
    for (const Window &w : windows_) held += w.data.capacity();
    return held;
}

Result Volume::begin_write(bool changes_fat) {
    if (!writable_) return Result::read_only;
    // A failed flock upgrade gives up the shared lock: it is taken again.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        take_shared_locks(fd_);
        return Result::locked;
    }
    if (!description_lock(fd_, F_WRLCK)) {
        ::flock(fd_, LOCK_SH | LOCK_NB);
        return Result::locked;
    }
    writing_ = true;
    // What another program wrote before the lock was ours is read afresh,
    // the whole FAT once a change needs it.
    fat_loaded_ = false;
    std::vector<std::uint8_t>().swap(fat_);
    windows_.clear();
    free_known_ = false;
    dirty_first_ = fat_bytes_;
    dirty_end_ = 0;
    if (changes_fat) {
        const Result result = load_whole_fat();
        if (result != Result::ok) {
            end_write();
            return result;
        }
    }
    return Result::ok;
}

// Each operation is still a batch of its own.
Result Volume::hold() { return writable_ ? Result::ok : Result::read_only; }

Result Volume::release() { return Result::ok; }

Result Volume::fat_for_writing() {
    if (!writing_) return Result::read_only;
    return load_whole_fat();
}

void Volume::end_write() {
    const bool unwritten = dirty_end_ > dirty_first_;
    const bool large = geometry_.type == FatType::fat32 && fat_bytes_ > limits_.whole_fat_bytes;
    if (unwritten || large) {
        fat_loaded_ = false;
        std::vector<std::uint8_t>().swap(fat_);
    }
    dirty_first_ = dirty_end_ = 0;
    free_known_ = false;
    writing_ = false;
    description_lock(fd_, F_RDLCK);
    ::flock(fd_, LOCK_SH | LOCK_NB);
}

Result Volume::write(std::uint64_t offset, const void *buffer, std::size_t size) {
    if (!writable_) return Result::read_only;
    if (offset > bytes_ || size > bytes_ - offset) return Result::broken;
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    offset += start_;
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

void Volume::store_link(std::uint32_t cluster, std::uint32_t value) {
    set_fat_entry(fat_.data(), fat_.size(), geometry_.type, cluster, value);
    // The bytes the entry lies in: FAT12 shares three bytes between two.
    const EntryCodec &codec = entry_codec(geometry_.type);
    const std::uint64_t first = codec.first_byte(cluster);
    const std::uint64_t end = first + codec.span();
    dirty_first_ = std::min(dirty_first_, first);
    dirty_end_ = std::min<std::uint64_t>(std::max(dirty_end_, end), fat_.size());
}

Result Volume::set_link(std::uint32_t cluster, std::uint32_t value) {
    const Result result = fat_for_writing();
    if (result == Result::ok) store_link(cluster, value);
    return result;
}

Result Volume::allocate(std::uint32_t n, std::vector<std::uint32_t> &clusters) {
    const Result result = fat_for_writing();
    if (result != Result::ok) return result;
    const Geometry &g = geometry_;
    const EntryCodec &codec = entry_codec(g.type);
    std::vector<std::uint32_t> taken;
    for (std::uint64_t i = 0; i < g.cluster_count && taken.size() < n; ++i) {
        const auto cluster = static_cast<std::uint32_t>(2 + (next_free_ - 2 + i) % g.cluster_count);
        if (fat_entry(fat_.data(), fat_.size(), g.type, cluster) == 0) taken.push_back(cluster);
    }
    if (taken.size() < n) return Result::disk_full;
    if (!clusters.empty() && !taken.empty()) store_link(clusters.back(), taken.front());
    for (std::size_t k = 0; k < taken.size(); ++k)
        store_link(taken[k], k + 1 < taken.size() ? taken[k + 1] : codec.end_of_chain);
    if (!taken.empty()) next_free_ = taken.back() + 1 < g.cluster_count + 2 ? taken.back() + 1 : 2;
    clusters.insert(clusters.end(), taken.begin(), taken.end());
    return Result::ok;
}

void Volume::free_chain(std::uint32_t first) {
    if (!valid_cluster(first) || fat_for_writing() != Result::ok) return;
    std::vector<std::uint32_t> clusters;
    Chain chain(*this, first);
    for (std::uint32_t cluster = 0; chain.next(&cluster) == Chain::Step::cluster;)
        clusters.push_back(cluster);
    for (const std::uint32_t cluster : clusters) store_link(cluster, 0);
}

Result Volume::write_fat() {
    if (!writing_) return Result::read_only;
    if (!fat_loaded_) return flush();  // nothing of the FAT changed
    const Geometry &g = geometry_;
    if (dirty_end_ > dirty_first_) {
        const auto size = static_cast<std::size_t>(dirty_end_ - dirty_first_);
        for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
            const std::uint64_t at =
                (std::uint64_t{g.first_fat_sector} + std::uint64_t{copy} * g.fat_sectors) *
                    g.bytes_per_sector +
                dirty_first_;
            const Result result = write(at, fat_.data() + dirty_first_, size);
            if (result != Result::ok) return result;
        }
    }
    dirty_first_ = fat_bytes_;
    dirty_end_ = 0;
    if (g.type == FatType::fat32 && g.fsinfo_sector != 0) {
        // The free count is kept true where FSInfo has a valid sector for it.
        std::vector<std::uint8_t> sector(g.bytes_per_sector);
        const std::uint64_t at = std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector;
        if (read(at, sector.data(), sector.size()) == Result::ok &&
            write_fsinfo(sector.data(), sector.size(),
                         count_free(fat_.data(), fat_.size(), g.type, g.cluster_count), next_free_)) {
            const Result result = write(at, sector.data(), sector.size());
            if (result != Result::ok) return result;
        }
    }
    free_known_ = false;
    return flush();
}

Result Volume::flush() {
    if (::fdatasync(fd_) != 0 && errno != EINVAL) return Result::write_failed;
    return Result::ok;
}

bool Chain::seen_before(std::uint32_t cluster) {
    if (seen_.empty()) {
        seen_.assign((std::size_t{volume_.geometry().cluster_count} + 2 + 63) / 64, 0);
        seen_before(current_);
    }
    std::uint64_t &word = seen_[cluster / 64];
    const std::uint64_t bit = std::uint64_t{1} << (cluster % 64);
    const bool seen = (word & bit) != 0;
    word |= bit;
    return seen;
}

Chain::Step Chain::next(std::uint32_t *cluster) {
    if (ended_) return Step::end;
    if (broken_) return Step::broken;
    const auto broken = [this] {
        broken_ = true;
        return Step::broken;
    };
    if (!started_) {
        started_ = true;
        if (!volume_.valid_cluster(current_)) return broken();
        *cluster = current_;
        return Step::cluster;
    }
    std::uint32_t value = 0;
    if (volume_.link(current_, &value) != Result::ok) return broken();
    const Geometry &g = volume_.geometry();
    switch (classify(value, g.type, g.cluster_count)) {
        case Link::last:
            ended_ = true;
            return Step::end;
        case Link::next:
            break;
        default:
            return broken();
    }
    if (!volume_.valid_cluster(value) || seen_before(value)) return broken();
    current_ = value;
    *cluster = value;
    return Step::cluster;
}

FileReader::FileReader(std::shared_ptr<Volume> volume, std::uint32_t first_cluster, std::uint32_t size)
    : volume_(std::move(volume)), chain_(*volume_, first_cluster), left_(size) {}

long FileReader::read(std::uint8_t *buffer, std::size_t size) {
    if (left_ == 0 || size == 0) return 0;
    const std::uint32_t cluster_bytes = volume_->geometry().cluster_bytes;
    if (!have_cluster_ || in_cluster_ == cluster_bytes) {
        // A chain that ends before the size does is broken too.
        if (chain_.next(&cluster_) != Chain::Step::cluster) return -1;
        have_cluster_ = true;
        in_cluster_ = 0;
    }
    const std::size_t count = std::min<std::size_t>({size, left_, cluster_bytes - in_cluster_});
    if (volume_->read(volume_->cluster_offset(cluster_) + in_cluster_, buffer, count) != Result::ok)
        return -1;
    volume_->count_data(count);
    in_cluster_ += static_cast<std::uint32_t>(count);
    left_ -= static_cast<std::uint32_t>(count);
    return static_cast<long>(count);
}

}  // namespace zivo::fat
