#include "platform/image/fat/volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zivo::fat {

namespace {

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

}  // namespace

std::shared_ptr<Volume> Volume::open(std::shared_ptr<Disk> disk, const VolumePlace &place, Result *result,
                                     FatLimits limits) {
    *result = Result::not_ready;
    if (disk == nullptr) return nullptr;
    VolumeBoot boot;
    *result = read_volume_boot(*disk, place, &boot);
    if (*result != Result::ok) return nullptr;
    const Geometry &geometry = boot.geometry;
    std::shared_ptr<Volume> volume(new Volume);
    volume->disk_ = std::move(disk);
    volume->fd_ = volume->disk_->lock_fd();
    // A volume read from its backup boot sector is listed, never written:
    // its damaged first sector is left as it is for a repair tool.
    volume->from_backup_ = boot.source == BootSource::backup;
    volume->writable_ = volume->disk_->writable() && !volume->from_backup_;
    take_shared_locks(volume->fd_);
    volume->start_ = place.start;
    volume->bytes_ = geometry.total_sectors * geometry.bytes_per_sector;
    volume->geometry_ = geometry;
    volume->limits_ = limits;
    volume->limits_.window_bytes =
        std::max<std::size_t>(limits.window_bytes / unit_bytes * unit_bytes, unit_bytes);
    volume->limits_.windows = std::max<std::size_t>(limits.windows, 1);
    volume->fat_bytes_ =
        std::min<std::uint64_t>(std::uint64_t{geometry.fat_sectors} * geometry.bytes_per_sector,
                                fat_bytes_needed(geometry.type, geometry.cluster_count));
    volume->state_offset_ = boot.state_offset;
    volume->dirty_at_open_ = (boot.state & state_dirty) != 0;
    return volume;
}

std::shared_ptr<Volume> Volume::open(const std::string &path, int partition, Result *result,
                                     FatLimits limits) {
    *result = Result::not_ready;
    bool writable = false;
    const int fd = open_image_file(path.c_str(), &writable);
    const std::shared_ptr<Disk> disk = raw_disk(fd, writable);
    if (disk == nullptr) return nullptr;
    VolumePlace places[max_volumes];
    const int count = find_volumes(*disk, places);
    for (int i = 0; i < count; ++i)
        if (partition == 0 || places[i].partition == partition) return open(disk, places[i], result, limits);
    std::uint8_t sector[512];
    *result = disk->bytes() < sizeof sector || disk->read(0, sector, sizeof sector) != Result::ok
                  ? Result::not_ready
                  : Result::not_fat;
    return nullptr;
}

Volume::~Volume() {
    // A hold never released still frees the chains of the entries it changed.
    if (held()) {
        hold_depth_ = 1;
        release();
    }
}

std::uint32_t Volume::root_folder() const {
    return geometry_.type == FatType::fat32 ? geometry_.root_cluster : 0;
}

Result Volume::read(std::uint64_t offset, void *buffer, std::size_t size) {
    if (offset > bytes_ || size > bytes_ - offset) return Result::broken;
    return disk_->read(start_ + offset, buffer, size);
}

bool Volume::valid_cluster(std::uint32_t cluster) const {
    return cluster >= 2 && cluster - 2 < geometry_.cluster_count;
}

std::uint64_t Volume::cluster_offset(std::uint32_t cluster) const {
    return (std::uint64_t{geometry_.first_data_sector} +
            std::uint64_t{cluster - 2} * geometry_.sectors_per_cluster) *
           geometry_.bytes_per_sector;
}

Result Volume::begin_write(bool changes_fat) {
    if (held()) return Result::ok;
    if (from_backup_) return Result::read_only;
    if (!writable_) return disk_->write_refusal();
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
    marked_dirty_ = false;
    keep_dirty_ = false;
    // The state byte as it is now: one set by a write that never ended, of
    // zivo or another program, stays set.
    state_byte_ = 0;
    if (state_offset_ != 0 && read(state_offset_, &state_byte_, 1) != Result::ok) state_byte_ = state_dirty;
    // What another program wrote before the lock was ours is read afresh.
    fat_loaded_ = false;
    std::vector<std::uint8_t>().swap(fat_);
    windows_.clear();
    forget_fat_changes();
    if (changes_fat && whole_fat()) {
        const Result result = load_whole_fat();
        if (result != Result::ok) {
            end_write();
            return result;
        }
        // A FAT another program changed since zivo last wrote it: what its
        // chains claim is walked again when it is next needed.
        const std::uint64_t sum = fat_sum(fat_.data(), fat_.size());
        if (fat_sum_known_ && sum != fat_sum_) claims_known_ = false;
        fat_sum_ = sum;
        fat_sum_known_ = true;
    }
    if (changes_fat) refresh_free_count();
    return Result::ok;
}

Result Volume::end_write() {
    if (held() || !writing_) return Result::ok;
    Result result = Result::ok;
    if (spilled_) {
        // Part of the changes reached the disk: the rest follow (the
        // clusters of a file given up go back), so that the copies agree.
        result = write_fat();
    } else if (!whole_dirty_.empty() || !dirty_units_.empty()) {
        // Changes never written: what is on disk holds, with its free count.
        // The record of claims may keep a cluster taken that is not (it is
        // then never taken) or miss one freed that is not (its chain is then
        // walked again before it is freed).
        forget_fat_changes();
        free_known_ = free_written_known_;
        free_ = free_written_;
    }
    if (marked_dirty_ && !keep_dirty_) {
        const std::uint8_t clean = state_byte_ & static_cast<std::uint8_t>(~state_dirty);
        result = write(state_offset_, &clean, 1);
        if (result == Result::ok) result = flush();
    }
    spilled_ = false;
    marked_dirty_ = false;
    keep_dirty_ = false;
    writing_ = false;
    description_lock(fd_, F_RDLCK);
    ::flock(fd_, LOCK_SH | LOCK_NB);
    return result;
}

Result Volume::hold() {
    if (held()) {
        ++hold_depth_;
        return Result::ok;
    }
    Result result = begin_write(true);
    if (result != Result::ok) return result;
    result = mark_dirty();
    if (result == Result::ok) result = flush();
    if (result != Result::ok) {
        end_write();
        return result;
    }
    hold_depth_ = 1;
    return Result::ok;
}

Result Volume::release() {
    if (!held()) return Result::read_only;
    if (--hold_depth_ > 0) return Result::ok;
    // The entries changed in place first, then the chains they held freed.
    Result result = flush();
    if (result == Result::ok) result = write_fat();
    const Result ended = end_write();
    return result != Result::ok ? result : ended;
}

Result Volume::mark_dirty() {
    if (!writing_) return Result::read_only;
    if (marked_dirty_ || state_offset_ == 0 || (state_byte_ & state_dirty) != 0) return Result::ok;
    const std::uint8_t dirty = state_byte_ | state_dirty;
    const Result result = write(state_offset_, &dirty, 1);
    if (result == Result::ok) marked_dirty_ = true;
    return result;
}

Result Volume::write(std::uint64_t offset, const void *buffer, std::size_t size) {
    if (!writable_) return Result::read_only;
    if (offset > bytes_ || size > bytes_ - offset) return Result::broken;
    ++writes_made_;
    if (observer_) observer_(IoEvent{offset, static_cast<const std::uint8_t *>(buffer), size});
    return disk_->write(start_ + offset, buffer, size);
}

Result Volume::flush() {
    ++flushes_made_;
    if (observer_) observer_(IoEvent{});
    return disk_->flush();
}

bool Chain::seen_before(std::uint32_t cluster) {
    if (!seeded_) {
        seeded_ = true;
        seen_.set(current_);
    }
    return seen_.test_and_set(cluster);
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
