#include "platform/image/fat/volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_error.h"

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

std::shared_ptr<Volume> Volume::open(const std::string &path, int partition, std::int16_t *error,
                                     FatLimits limits) {
    *error = error_not_ready;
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
    *error = error_not_fat;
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
    *error = 0;
    return volume;
}

Volume::~Volume() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint32_t Volume::root_folder() const {
    return geometry_.type == FatType::fat32 ? geometry_.root_cluster : 0;
}

bool Volume::read(std::uint64_t offset, void *buffer, std::size_t size) {
    if (offset > bytes_ || size > bytes_ - offset || !read_at(fd_, start_ + offset, buffer, size))
        return host::fail_with(error_data);
    return true;
}

bool Volume::valid_cluster(std::uint32_t cluster) const {
    return cluster >= 2 && cluster - 2 < geometry_.cluster_count;
}

std::uint64_t Volume::cluster_offset(std::uint32_t cluster) const {
    return (std::uint64_t{geometry_.first_data_sector} +
            std::uint64_t{cluster - 2} * geometry_.sectors_per_cluster) *
           geometry_.bytes_per_sector;
}

bool Volume::load_whole_fat() {
    if (fat_loaded_) return true;
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(fat_bytes_));
    if (!read(std::uint64_t{geometry_.first_fat_sector} * geometry_.bytes_per_sector, fat.data(), fat.size()))
        return false;
    fat_ = std::move(fat);
    fat_loaded_ = true;
    return true;
}

const std::uint8_t *Volume::window_for(std::uint32_t cluster, std::uint32_t *first_cluster,
                                       std::size_t *bytes) {
    const std::uint64_t window = limits_.window_bytes;
    const std::uint64_t start = std::uint64_t{cluster} * 4 / window * window;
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
        if (!read(std::uint64_t{geometry_.first_fat_sector} * geometry_.bytes_per_sector + start,
                  slot->data.data(), size))
            return nullptr;
        slot->start = start;
        slot->bytes = size;
    }
    slot->used = ++window_clock_;
    *first_cluster = static_cast<std::uint32_t>(start / 4);
    *bytes = slot->bytes;
    return slot->data.data();
}

bool Volume::link(std::uint32_t cluster, std::uint32_t *value) {
    if (fat_loaded_ || geometry_.type != FatType::fat32 || fat_bytes_ <= limits_.whole_fat_bytes) {
        if (!load_whole_fat()) return false;
        *value = fat_entry(fat_.data(), fat_.size(), geometry_.type, cluster);
        return true;
    }
    std::uint32_t first = 0;
    std::size_t bytes = 0;
    const std::uint8_t *window = window_for(cluster, &first, &bytes);
    if (window == nullptr) return false;
    *value = fat_entry(window, bytes, geometry_.type, cluster - first);
    return true;
}

bool Volume::free_clusters(std::uint32_t *count) {
    if (free_known_) {
        *count = free_;
        return true;
    }
    const Geometry &g = geometry_;
    if (g.type == FatType::fat32 && g.fsinfo_sector != 0) {
        std::vector<std::uint8_t> sector(g.bytes_per_sector);
        if (read(std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector, sector.data(), sector.size()) &&
            read_fsinfo(sector.data(), sector.size(), g.cluster_count, &free_)) {
            free_known_ = true;
            *count = free_;
            return true;
        }
    }
    if (g.type != FatType::fat32 || fat_bytes_ <= limits_.whole_fat_bytes) {
        if (!load_whole_fat()) return false;
        free_ = count_free(fat_.data(), fat_.size(), g.type, g.cluster_count);
    } else {
        // A piece at a time through one buffer, none of it kept.
        std::vector<std::uint8_t> piece(limits_.window_bytes);
        const std::uint64_t end = std::uint64_t{g.cluster_count} + 2;
        std::uint32_t free = 0;
        for (std::uint64_t start = 0; start < fat_bytes_; start += piece.size()) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), fat_bytes_ - start));
            if (!read(std::uint64_t{g.first_fat_sector} * g.bytes_per_sector + start, piece.data(), size))
                return false;
            const std::uint64_t first = start / 4;
            for (std::uint64_t cluster = std::max<std::uint64_t>(first, 2);
                 cluster < std::min(end, first + size / 4); ++cluster)
                if (fat_entry(piece.data(), size, g.type, static_cast<std::uint32_t>(cluster - first)) == 0)
                    ++free;
        }
        free_ = free;
    }
    free_known_ = true;
    *count = free_;
    return true;
}

std::size_t Volume::fat_bytes_held() const {
    std::size_t held = fat_.capacity();
    for (const Window &w : windows_) held += w.data.capacity();
    return held;
}

bool Volume::begin_write(bool changes_fat) {
    if (!writable_) return host::fail_with(error_write_protect);
    // A failed flock upgrade gives up the shared lock: it is taken again.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        take_shared_locks(fd_);
        return host::fail_with(error_sharing_violation);
    }
    if (!description_lock(fd_, F_WRLCK)) {
        ::flock(fd_, LOCK_SH | LOCK_NB);
        return host::fail_with(error_sharing_violation);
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
    if (changes_fat && !load_whole_fat()) {
        end_write();
        return false;
    }
    return true;
}

bool Volume::fat_for_writing() {
    if (!writing_) return host::fail_with(error_write_protect);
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

bool Volume::write(std::uint64_t offset, const void *buffer, std::size_t size) {
    if (!writable_) return host::fail_with(error_write_protect);
    if (offset > bytes_ || size > bytes_ - offset) return host::fail_with(error_data);
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    offset += start_;
    while (size > 0) {
        const ssize_t put = ::pwrite(fd_, in, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return host::fail_with(errno == ENOSPC ? error_disk_full : error_write_protect);
        in += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

void Volume::set_link(std::uint32_t cluster, std::uint32_t value) {
    if (!fat_for_writing()) return;
    set_fat_entry(fat_.data(), fat_.size(), geometry_.type, cluster, value);
    // The bytes the entry lies in: FAT12 shares three bytes between two.
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    switch (geometry_.type) {
        case FatType::fat12:
            first = cluster + cluster / 2;
            end = first + 2;
            break;
        case FatType::fat16:
            first = std::uint64_t{cluster} * 2;
            end = first + 2;
            break;
        case FatType::fat32:
            first = std::uint64_t{cluster} * 4;
            end = first + 4;
            break;
    }
    dirty_first_ = std::min(dirty_first_, first);
    dirty_end_ = std::min<std::uint64_t>(std::max(dirty_end_, end), fat_.size());
}

bool Volume::allocate(std::uint32_t n, std::vector<std::uint32_t> &clusters) {
    if (!fat_for_writing()) return false;
    const Geometry &g = geometry_;
    std::vector<std::uint32_t> taken;
    for (std::uint64_t i = 0; i < g.cluster_count && taken.size() < n; ++i) {
        const auto cluster = static_cast<std::uint32_t>(2 + (next_free_ - 2 + i) % g.cluster_count);
        if (fat_entry(fat_.data(), fat_.size(), g.type, cluster) == 0) taken.push_back(cluster);
    }
    if (taken.size() < n) return host::fail_with(error_disk_full);
    if (!clusters.empty() && !taken.empty()) set_link(clusters.back(), taken.front());
    for (std::size_t k = 0; k < taken.size(); ++k)
        set_link(taken[k], k + 1 < taken.size() ? taken[k + 1] : end_of_chain(g.type));
    if (!taken.empty()) next_free_ = taken.back() + 1 < g.cluster_count + 2 ? taken.back() + 1 : 2;
    clusters.insert(clusters.end(), taken.begin(), taken.end());
    return true;
}

void Volume::free_chain(std::uint32_t first) {
    if (!valid_cluster(first) || !fat_for_writing()) return;
    std::vector<std::uint32_t> clusters;
    Chain chain(*this, first);
    const std::int16_t saved = host::last_error;
    for (std::uint32_t cluster = 0; chain.next(&cluster) == Chain::Step::cluster;)
        clusters.push_back(cluster);
    host::last_error = saved;
    for (const std::uint32_t cluster : clusters) set_link(cluster, 0);
}

bool Volume::write_fat() {
    if (!writing_) return host::fail_with(error_write_protect);
    if (!fat_loaded_) return flush();  // nothing of the FAT changed
    const Geometry &g = geometry_;
    if (dirty_end_ > dirty_first_) {
        const auto size = static_cast<std::size_t>(dirty_end_ - dirty_first_);
        for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
            const std::uint64_t at =
                (std::uint64_t{g.first_fat_sector} + std::uint64_t{copy} * g.fat_sectors) *
                    g.bytes_per_sector +
                dirty_first_;
            if (!write(at, fat_.data() + dirty_first_, size)) return false;
        }
    }
    dirty_first_ = fat_bytes_;
    dirty_end_ = 0;
    if (g.type == FatType::fat32 && g.fsinfo_sector != 0) {
        // The free count is kept true where FSInfo has a valid sector for it.
        std::vector<std::uint8_t> sector(g.bytes_per_sector);
        const std::uint64_t at = std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector;
        if (read(at, sector.data(), sector.size()) &&
            write_fsinfo(sector.data(), sector.size(),
                         count_free(fat_.data(), fat_.size(), g.type, g.cluster_count), next_free_) &&
            !write(at, sector.data(), sector.size()))
            return false;
    }
    free_known_ = false;
    return flush();
}

bool Volume::flush() {
    if (::fdatasync(fd_) != 0 && errno != EINVAL) return host::fail_with(error_write_protect);
    return true;
}

bool Volume::slot_offset(std::uint32_t first_cluster, std::uint32_t slot, std::uint64_t *offset) {
    const Geometry &g = geometry_;
    const std::uint32_t folder = first_cluster == 0 ? root_folder() : first_cluster;
    if (folder == 0) {
        if (slot >= g.root_entries) return host::fail_with(error_data);
        *offset = std::uint64_t{g.first_root_sector} * g.bytes_per_sector + std::uint64_t{slot} * entry_bytes;
        return true;
    }
    const std::uint32_t per_cluster = g.cluster_bytes / entry_bytes;
    Chain chain(*this, folder);
    std::uint32_t cluster = 0;
    for (std::uint32_t k = 0; k <= slot / per_cluster; ++k)
        if (chain.next(&cluster) != Chain::Step::cluster) return host::fail_with(error_data);
    *offset = cluster_offset(cluster) + std::uint64_t{slot % per_cluster} * entry_bytes;
    return true;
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
        host::fail_with(error_data);
        return Step::broken;
    };
    if (!started_) {
        started_ = true;
        if (!volume_.valid_cluster(current_)) return broken();
        *cluster = current_;
        return Step::cluster;
    }
    std::uint32_t value = 0;
    if (!volume_.link(current_, &value)) return broken();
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

FolderReader::FolderReader(std::shared_ptr<Volume> volume, std::uint32_t first_cluster)
    : volume_(std::move(volume)),
      folder_(first_cluster == 0 ? volume_->root_folder() : first_cluster),
      fixed_root_(folder_ == 0),
      chain_(*volume_, folder_),
      root_slots_left_(volume_->geometry().root_entries) {
    long_name_reset(long_name_);
}

bool FolderReader::load_block() {
    const Geometry &g = volume_->geometry();
    if (fixed_root_) {
        if (root_slots_left_ == 0) {
            ending_ = Read::end;
            return false;
        }
        const std::uint32_t slots = std::min<std::uint32_t>(root_slots_left_, g.cluster_bytes / entry_bytes);
        block_.resize(slots * entry_bytes);
        const std::uint64_t offset = std::uint64_t{g.first_root_sector} * g.bytes_per_sector +
                                     std::uint64_t{g.root_entries - root_slots_left_} * entry_bytes;
        if (!volume_->read(offset, block_.data(), block_.size())) {
            ending_ = Read::broken;
            return false;
        }
        root_slots_left_ -= slots;
        return true;
    }
    // No folder is read past the most slots a folder has, whatever its chain says.
    if (slot_ >= max_folder_slots) {
        ending_ = Read::end;
        return false;
    }
    std::uint32_t cluster = 0;
    const Chain::Step step = chain_.next(&cluster);
    ending_ = Read::broken;
    if (step == Chain::Step::end) ending_ = Read::end;
    if (step != Chain::Step::cluster) return false;
    block_.resize(g.cluster_bytes);
    if (!volume_->read(volume_->cluster_offset(cluster), block_.data(), block_.size())) return false;
    volume_->count_data(block_.size());
    return true;
}

FolderReader::Read FolderReader::next(FolderEntry *entry) {
    const bool fat32 = volume_->geometry().type == FatType::fat32;
    for (;;) {
        if (done_) return ending_;
        if (position_ >= block_.size()) {
            position_ = 0;
            block_.clear();
            if (!load_block()) {
                done_ = true;
                continue;
            }
        }
        const std::uint8_t *raw = block_.data() + position_;
        position_ += entry_bytes;
        const std::uint32_t slot = slot_++;
        ShortEntry short_entry{};
        switch (read_entry(raw, fat32, &short_entry)) {
            case EntryKind::end:
                done_ = true;
                ending_ = Read::end;
                continue;
            case EntryKind::long_part:
                long_name_add(long_name_, raw);
                continue;
            case EntryKind::deleted:
            case EntryKind::label:
                long_name_reset(long_name_);
                continue;
            case EntryKind::file:
                break;
        }
        entry->entry = short_entry;
        entry->slot = slot;
        entry->has_long_name = long_name_for(long_name_, short_entry, entry->long_name);
        if (!entry->has_long_name) entry->long_name[0] = '\0';
        // A whole long name lies in the slots right before its short entry.
        entry->first_slot = entry->has_long_name ? slot - static_cast<std::uint32_t>(long_name_.count) : slot;
        long_name_reset(long_name_);
        return Read::entry;
    }
}

FileReader::FileReader(std::shared_ptr<Volume> volume, std::uint32_t first_cluster, std::uint32_t size)
    : volume_(std::move(volume)), chain_(*volume_, first_cluster), left_(size) {}

long FileReader::read(std::uint8_t *buffer, std::size_t size) {
    if (left_ == 0 || size == 0) return 0;
    const std::uint32_t cluster_bytes = volume_->geometry().cluster_bytes;
    if (!have_cluster_ || in_cluster_ == cluster_bytes) {
        // A chain that ends before the size does is broken too.
        if (chain_.next(&cluster_) != Chain::Step::cluster) {
            host::fail_with(error_data);
            return -1;
        }
        have_cluster_ = true;
        in_cluster_ = 0;
    }
    const std::size_t count = std::min<std::size_t>({size, left_, cluster_bytes - in_cluster_});
    if (!volume_->read(volume_->cluster_offset(cluster_) + in_cluster_, buffer, count)) return -1;
    volume_->count_data(count);
    in_cluster_ += static_cast<std::uint32_t>(count);
    left_ -= static_cast<std::uint32_t>(count);
    return static_cast<long>(count);
}

}  // namespace zivo::fat
