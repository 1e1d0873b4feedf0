#include "platform/host/host_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_paths.h"

namespace zivo::host {

std::string join(const std::string &dir, const std::string &name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::uint8_t attributes_of(const struct stat &st, bool hidden) {
    std::uint8_t attribute = 0;
    if (S_ISDIR(st.st_mode))
        attribute |= attr_directory;
    else if (S_ISREG(st.st_mode))
        attribute |= attr_archive;
    else
        attribute |= attr_system;
    if ((st.st_mode & S_IWUSR) == 0) attribute |= attr_read_only;
    if (hidden) attribute |= attr_hidden;
    return attribute;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t &year, unsigned &month, unsigned &day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

// Times that localtime_r has shown to lie on one UTC offset: a span holds
// times within an hour of each other that have the same offset, and every
// time between them is taken to have it too, since no zone changes its
// offset and back again within an hour. Kept for one search only, as the
// zone may be set anew between listings.
struct OffsetSpan {
    std::int64_t first = 0;
    std::int64_t last = -1;  // empty while last < first
    std::int64_t offset = 0;
};

OffsetSpan offset_spans[4];
std::size_t offset_clock = 0;


struct LocalTime {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

void local_time_of(std::int64_t local, LocalTime &out) {
    const std::int64_t days = (local >= 0 ? local : local - 86399) / 86400;
    const auto seconds = static_cast<unsigned>(local - days * 86400);
    civil_from_days(days, out.year, out.month, out.day);
    out.hour = seconds / 3600;
    out.minute = seconds / 60 % 60;
    out.second = seconds % 60;
}

// The local time as localtime_r gives it (the year 1900 where it gives none).
void local_time(std::time_t when, LocalTime &out) {
    const auto t = static_cast<std::int64_t>(when);
    constexpr std::int64_t day = 86400;
    constexpr std::int64_t gap = 3600;                   // the most a span grows by at a time
    constexpr std::int64_t far = std::int64_t{1} << 40;  // the arithmetic below stays far from overflow
    for (const OffsetSpan &span : offset_spans) {
        if (t >= span.first && t <= span.last) {
            local_time_of(t + span.offset, out);
            return;
        }
    }
    std::tm tm{};
    if (::localtime_r(&when, &tm) == nullptr) tm = std::tm{};
    out = {tm.tm_year + std::int64_t{1900},   static_cast<unsigned>(tm.tm_mon + 1),
           static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
           static_cast<unsigned>(tm.tm_min),  static_cast<unsigned>(tm.tm_sec)};
    // A leap second (60) follows no offset.
    if (t <= -far || t >= far || tm.tm_sec > 59 || tm.tm_mon < 0 || tm.tm_mon > 11) return;
    const std::int64_t offset = days_from_civil(out.year, out.month, out.day) * day +
                                std::int64_t{out.hour} * 3600 + out.minute * 60 + out.second - t;
    for (OffsetSpan &span : offset_spans) {
        if (span.last < span.first || span.offset != offset) continue;
        if (t > span.last && t - span.last <= gap) {
            span.last = t;
            return;
        }
        if (t < span.first && span.first - t <= gap) {
            span.first = t;
            return;
        }
    }
    offset_spans[offset_clock++ % (sizeof offset_spans / sizeof offset_spans[0])] = {t, t, offset};
}

}  // namespace

void forget_offsets() {
    for (OffsetSpan &span : offset_spans) span = OffsetSpan{};
}

// Local modification time as DOS time and date words, clamped to the years
// DOS can hold.
void dos_stamp(std::time_t when, std::uint16_t *time, std::uint16_t *date) {
    LocalTime local{};
    local_time(when, local);
    if (local.year < 1980) {
        *time = 0;
        *date = static_cast<std::uint16_t>(1 << 5 | 1);
        return;
    }
    if (local.year > 2107) {
        *time = static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
        *date = static_cast<std::uint16_t>(127 << 9 | 12 << 5 | 31);
        return;
    }
    *time = static_cast<std::uint16_t>(local.hour << 11 | local.minute << 5 | local.second / 2);
    *date = static_cast<std::uint16_t>((local.year - 1980) << 9 | local.month << 5 | local.day);
}

std::int64_t nanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
    return seconds * 1000000000 + nanoseconds;
}

// As fstatat with the flags; false when the entry is not there.
bool status_of(int directory, const char *path, int flags, Status &status) {
    struct statx x {};
    status = Status{};
    if (::statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) {
        // Hosts without statx, or that forbid it.
        if (errno != ENOSYS && errno != EPERM) return false;
        return ::fstatat(directory, path, &status.st, flags) == 0;
    }
    struct stat &st = status.st;
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
    if ((x.stx_mask & STATX_BTIME) != 0)
        status.born_ns = nanoseconds(x.stx_btime.tv_sec, x.stx_btime.tv_nsec);
    return true;
}

bool status_of(const std::string &path, Status &status) {
    PathAt at;
    return path_at(path, at) && status_of(at.directory, at.tail, AT_SYMLINK_NOFOLLOW, status);
}

// The name up to its NUL, cut to the buffer: the bytes after the NUL are
// left as they are, since this runs for every entry found.
void copy_host_name(char (&to)[host_name_size], const char *host_name) {
    const std::size_t length = strnlen(host_name, host_name_size - 1);
    std::memcpy(to, host_name, length);
    to[length] = '\0';
}

void fill_identity(const Status &status, const char *host_name, FileIdentity &identity) {
    const struct stat &st = status.st;
    identity.host.device = static_cast<std::uint64_t>(st.st_dev);
    identity.host.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.host.modified_ns = nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    identity.host.born_ns = status.born_ns;
    copy_host_name(identity.host_name, host_name);
}

FileIdentity identity_of(const Status &status, const char *host_name) {
    FileIdentity identity;
    fill_identity(status, host_name, identity);
    return identity;
}

bool same_file(const Status &status, const FileIdentity &identity) {
    return static_cast<std::uint64_t>(status.st.st_dev) == identity.host.device &&
           static_cast<std::uint64_t>(status.st.st_ino) == identity.host.inode &&
           (status.born_ns == 0 || identity.host.born_ns == 0 || status.born_ns == identity.host.born_ns);
}

bool unchanged(const Status &status, const FileIdentity &identity) {
    return same_file(status, identity) && static_cast<std::uint64_t>(status.st.st_size) == identity.size &&
           nanoseconds(status.st.st_mtim.tv_sec, status.st.st_mtim.tv_nsec) == identity.host.modified_ns;
}

}  // namespace zivo::host
