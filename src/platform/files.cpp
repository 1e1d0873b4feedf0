#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/dos_error.h"
#include "platform/host/host_paths.h"
#include "platform/image/image_drives.h"
#include "platform/host/replace.h"
#include "platform/text_mode.h"

namespace zivo {

namespace {

constexpr int dot_entry = -1;
constexpr int dot_dot_entry = -2;

// The state of the one directory search, as DOS keeps it in its transfer
// area. A search with wildcards matches the directory's names one at a time
// as find-next asks for them.
struct Search {
    int drive = 0;
    std::vector<std::string> dir;
    std::string host_dir;
    int directory = -1;  // host_dir held open, for the entries' status
    std::shared_ptr<host::Listing> listing;
    std::vector<int> candidates;  // dot_entry and dot_dot_entry, or the listing index of the name found
    std::size_t next = 0;
    char pattern[fcb_name_size] = {};  // with wildcards, in FCB form
    bool wildcards = false;
    std::size_t next_name = 0;  // with wildcards, the next listing index to match
    std::uint8_t mask = 0;
};

Search search;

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

void forget_offsets() {
    for (OffsetSpan &span : offset_spans) span = OffsetSpan{};
}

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

// An entry's status with its birth time where the file system keeps one (0
// elsewhere): a file deleted and made again may get the inode number of the
// old one, never its birth time.
struct Status {
    struct stat st {};
    std::int64_t born_ns = 0;
};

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
    host::PathAt at;
    return host::path_at(path, at) && status_of(at.directory, at.tail, AT_SYMLINK_NOFOLLOW, status);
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
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.modified_ns = nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    identity.born_ns = status.born_ns;
    copy_host_name(identity.host_name, host_name);
}

FileIdentity identity_of(const Status &status, const char *host_name) {
    FileIdentity identity;
    fill_identity(status, host_name, identity);
    return identity;
}

bool same_file(const Status &status, const FileIdentity &identity) {
    return static_cast<std::uint64_t>(status.st.st_dev) == identity.device &&
           static_cast<std::uint64_t>(status.st.st_ino) == identity.inode &&
           (status.born_ns == 0 || identity.born_ns == 0 || status.born_ns == identity.born_ns);
}

bool unchanged(const Status &status, const FileIdentity &identity) {
    return same_file(status, identity) && static_cast<std::uint64_t>(status.st.st_size) == identity.size &&
           nanoseconds(status.st.st_mtim.tv_sec, status.st.st_mtim.tv_nsec) == identity.modified_ns;
}

void set_name(FindRecord *record, const char *name) {
    std::strncpy(record->name, name, short_name_size - 1);
    record->name[short_name_size - 1] = '\0';
}

// Fills the record for one host entry, whose type the directory gave, found
// as the *at calls take it (tail nullptr, errno set, when its directory
// could not be reached); false when it vanished meanwhile. In a directory
// that may be read but not searched the entry is there but cannot be looked
// at: it shows with its name and what the directory tells of it, empty and
// dated 1-1-80.
bool describe(int directory, const char *tail, const char *host_name, const char *name, bool hidden,
              unsigned char type, FindRecord *record) {
    Status entry;
    if (tail == nullptr || !status_of(directory, tail, AT_SYMLINK_NOFOLLOW, entry)) {
        if (errno != EACCES) return false;
        record->identity = FileIdentity{};
        copy_host_name(record->identity.host_name, host_name);
        record->attribute =
            static_cast<std::uint8_t>((type == DT_DIR ? attr_directory : 0) | (hidden ? attr_hidden : 0));
        record->size = 0;
        record->time = 0;
        record->date = static_cast<std::uint16_t>(0 << 9 | 1 << 5 | 1);
        set_name(record, name);
        return true;
    }
    const struct stat &link = entry.st;
    fill_identity(entry, host_name, record->identity);
    // One call per entry; only a symbolic link needs a second, for its target.
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && ::fstatat(directory, tail, &st, 0) != 0) {
        // A dangling symbolic link shows as an empty file.
        st = link;
        st.st_mode = S_IFREG | (st.st_mode & 07777);
        st.st_size = 0;
    }
    record->attribute = attributes_of(st, hidden);
    record->size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    dos_stamp(st.st_mtime, &record->time, &record->date);
    set_name(record, name);
    return true;
}

bool describe_path(const std::string &path, const char *host_name, const char *name, bool hidden,
                   unsigned char type, FindRecord *record) {
    host::PathAt at;
    const bool reached = host::path_at(path, at);
    return describe(at.directory, reached ? at.tail : nullptr, host_name, name, hidden, type, record);
}

bool is_dot_name(const std::string &name) { return name == "." || name == ".."; }

// The walk's directory with a last "." or ".." applied.
std::vector<std::string> dot_directory(const host::Walk &walk) {
    std::vector<std::string> dir = walk.dir;
    if (walk.last == ".." && !dir.empty()) dir.pop_back();
    return dir;
}

// The host path of an existing file or directory that a DOS path names;
// false, with the error code, when there is none.
bool existing_host(const char *path, std::string &host_path, bool &hidden) {
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    if (walk.last.empty() || is_dot_name(walk.last)) {
        hidden = false;
        host_path = host::host_path(walk.drive, dot_directory(walk));
        return true;
    }
    const std::string name = host::existing_last(walk);
    if (name.empty()) return host::fail_with(error_file_not_found);
    hidden = name[0] == '.';
    host_path = join(host::host_path(walk.drive, walk.dir), name);
    return true;
}

// The directory of an existing entry held open, and the entry's host name in
// it, so that what is checked there is what is changed.
struct EntryInDirectory {
    int directory = -1;
    std::string name;
    ~EntryInDirectory() {
        if (directory >= 0) ::close(directory);
    }
};

bool open_entry(const char *path, EntryInDirectory &entry) {
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    if (walk.last.empty() || is_dot_name(walk.last) || has_wildcards(walk.last.c_str()))
        return host::fail_with(error_file_not_found);
    entry.name = host::existing_last(walk);
    if (entry.name.empty()) return host::fail_with(error_file_not_found);
    entry.directory =
        host::open_path(host::host_path(walk.drive, walk.dir), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return entry.directory >= 0 || host::fail_with(host::dos_error_of(errno, error_path_not_found));
}

bool matches_dot_name(const std::string &last, const char *dot_name) {
    return has_wildcards(last.c_str()) ? matches_pattern(last.c_str(), dot_name) : last == dot_name;
}

}  // namespace

std::int16_t dos_extended_error() { return host::last_error; }

void end_search() {
    if (search.directory >= 0) ::close(search.directory);
    search = Search{};
}

bool dos_find_first(const char *pattern, std::uint8_t mask, FindRecord *record) {
    end_search();
    image::end_search();
    int drive = 0;
    if (image::on_image(pattern, &drive)) return image::find_first(pattern, mask, record);
    forget_offsets();
    host::Walk walk;
    if (!host::walk_path(pattern, walk)) return false;
    if (walk.last.empty()) return host::fail_with(error_file_not_found);
    search.drive = walk.drive;
    search.dir = walk.dir;
    search.mask = mask;
    search.host_dir = host::host_path(walk.drive, walk.dir);
    const bool subdirectory = !walk.dir.empty();
    const std::string &last = walk.last;
    const bool wildcards = has_wildcards(last.c_str());
    // A listing of the whole directory names its entries afresh.
    if (wildcards) host::clear_binding_in(walk.drive, walk.dir);
    if (subdirectory && matches_dot_name(last, ".")) search.candidates.push_back(dot_entry);
    if (subdirectory && matches_dot_name(last, "..")) search.candidates.push_back(dot_dot_entry);
    if (!is_dot_name(last)) {
        const std::shared_ptr<host::Listing> listing = host::listing_of(search.host_dir);
        // A directory that may not be read, or that is gone.
        if (listing == nullptr)
            return host::fail_with(errno == EACCES || errno == EPERM ? error_access_denied
                                                                     : error_path_not_found);
        // The search holds the listing as read, whatever is read after it.
        search.listing = listing;
        if (wildcards) {
            search.wildcards = true;
            pattern_to_fcb(last.c_str(), search.pattern);
        } else if (const std::string *bound = host::bound_name(walk.drive, walk.dir, last)) {
            for (std::size_t i = 0; i < listing->size(); ++i)
                if (*bound == listing->name(i)) search.candidates.push_back(static_cast<int>(i));
        } else {
            const int index = host::find_name(*listing, last);
            if (index >= 0) search.candidates.push_back(index);
        }
    }
    // The entries of a whole directory are looked up in it; without it, or
    // for one entry, by their paths.
    if (wildcards && search.listing != nullptr)
        search.directory = host::open_path(search.host_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Nothing that matches: error_no_more_files, as a search that ran.
    return dos_find_next(record);
}

namespace {

bool describe_listed(std::size_t index, const char *alias, FindRecord *record) {
    const host::Listing &listing = *search.listing;
    const char *name = listing.name(index);
    if (search.directory >= 0)
        return describe(search.directory, name, name, alias, name[0] == '.', listing.types[index], record);
    return describe_path(join(search.host_dir, name), name, alias, name[0] == '.', listing.types[index],
                         record);
}

}  // namespace

bool dos_find_next(FindRecord *record) {
    if (image::searching()) return image::find_next(record);
    constexpr std::uint8_t special = attr_hidden | attr_system | attr_directory;
    char alias[short_name_size];
    for (;;) {
        bool found;
        if (search.next < search.candidates.size()) {
            const int candidate = search.candidates[search.next++];
            if (candidate == dot_entry) {
                found = describe_path(search.host_dir, ".", ".", false, DT_DIR, record);
            } else if (candidate == dot_dot_entry) {
                std::vector<std::string> parent(search.dir.begin(), search.dir.end() - 1);
                found =
                    describe_path(host::host_path(search.drive, parent), "..", "..", false, DT_DIR, record);
            } else {
                const auto index = static_cast<std::size_t>(candidate);
                host::alias_alone(*search.listing, index, alias);
                found = describe_listed(index, alias, record);
            }
        } else if (search.wildcards && search.next_name < search.listing->size()) {
            const std::size_t index = search.next_name++;
            host::alias_of(*search.listing, index, alias);
            if (!matches_fcb(search.pattern, alias)) continue;
            found = describe_listed(index, alias, record);
        } else {
            break;
        }
        if (found && (record->attribute & special & ~search.mask) == 0) return true;
    }
    end_search();
    return host::fail_with(error_no_more_files);
}

bool dos_get_attributes(const char *path, std::uint16_t *attributes) {
    int drive = 0;
    if (image::on_image(path, &drive)) return image::get_attributes(path, attributes);
    std::string host_path;
    bool hidden = false;
    struct stat st {};
    if (!existing_host(path, host_path, hidden)) return false;
    if (!host::stat_path(host_path, st)) {
        if (!host::stat_path(host_path, st, false))
            return host::fail_with(errno == EACCES ? error_access_denied : error_file_not_found);
        st.st_mode = S_IFREG | (st.st_mode & 07777);
    }
    *attributes = attributes_of(st, hidden);
    return true;
}

bool dos_set_attributes(const char *path, std::uint16_t attributes) {
    int drive = 0;
    if (image::on_image(path, &drive)) return image::set_attributes(path, attributes);
    std::string host_path;
    bool hidden = false;
    if (!existing_host(path, host_path, hidden)) return false;
    // The file is held open, so that the mode set is that of the file checked.
    const int entry = host::open_path(host_path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return host::fail_with(host::dos_error_of(errno, error_file_not_found));
    struct stat link {};
    struct stat st {};
    int file = entry;
    if (::fstat(entry, &link) == 0 && S_ISLNK(link.st_mode))
        file = host::open_path(host_path, O_PATH | O_CLOEXEC);
    const bool seen = file >= 0 && ::fstat(file, &st) == 0;
    const auto done = [&](bool result, std::int16_t error) {
        if (file != entry && file >= 0) ::close(file);
        ::close(entry);
        return result || host::fail_with(error);
    };
    if (!seen) return done(false, error_file_not_found);
    // A link reaches only a file of its own owner, or of whoever follows it:
    // one planted by another user never changes someone else's file.
    if (file != entry && link.st_uid != ::geteuid() && link.st_uid != st.st_uid)
        return done(false, error_access_denied);
    constexpr std::uint16_t fixed = attr_hidden | attr_system;
    if (S_ISDIR(st.st_mode) || (attributes & (attr_directory | attr_volume)) != 0 ||
        ((attributes ^ attributes_of(st, hidden)) & fixed) != 0)
        return done(false, error_access_denied);
    const mode_t mode = (attributes & attr_read_only) != 0 ? (st.st_mode & 07777 & ~mode_t{0222})
                                                           : (st.st_mode & 07777) | S_IWUSR;
    const std::string held = "/proc/self/fd/" + std::to_string(file);
    int changed = ::chmod(held.c_str(), mode);
    // Without /proc, by name.
    if (changed != 0 && errno == ENOENT) {
        host::PathAt at;
        changed = host::path_at(host_path, at) ? ::fchmodat(at.directory, at.tail, mode, 0) : -1;
    }
    return done(changed == 0, host::dos_error_of(errno, error_access_denied));
}

namespace {

enum class Check { none, unchanged, same };

bool delete_file(const char *path, const FileIdentity *identity, Check check) {
    int drive = 0;
    if (image::on_image(path, &drive)) return image::delete_file(path, identity, check == Check::unchanged);
    if (has_wildcards(path)) return host::fail_with(error_file_not_found);
    EntryInDirectory entry;
    if (!open_entry(path, entry)) return false;
    Status status;
    struct stat target {};
    if (!status_of(entry.directory, entry.name.c_str(), AT_SYMLINK_NOFOLLOW, status))
        return host::fail_with(error_file_not_found);
    const struct stat &link = status.st;
    if ((check == Check::unchanged && !unchanged(status, *identity)) ||
        (check == Check::same && !same_file(status, *identity)))
        return host::fail_with(error_file_not_found);
    const bool dangling = ::fstatat(entry.directory, entry.name.c_str(), &target, 0) != 0;
    const struct stat &seen = dangling ? link : target;
    if (S_ISDIR(seen.st_mode) || (!dangling && (seen.st_mode & S_IWUSR) == 0))
        return host::fail_with(error_access_denied);
    host::forget_listings();
    return ::unlinkat(entry.directory, entry.name.c_str(), 0) == 0 ||
           host::fail_with(host::dos_error_of(errno, error_access_denied));
}

}  // namespace

bool dos_delete_file(const char *path) { return delete_file(path, nullptr, Check::none); }

bool dos_delete_file_if_unchanged(const char *path, const FileIdentity &identity) {
    return delete_file(path, &identity, Check::unchanged);
}

bool dos_delete_file_if_same(const char *path, const FileIdentity &identity) {
    return delete_file(path, &identity, Check::same);
}

bool dos_bind_entry(const char *path, const FileIdentity &identity) {
    host::clear_binding();
    image::clear_binding();
    int drive = 0;
    if (image::on_image(path, &drive)) return image::bind_entry(path, identity);
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    const std::string name(identity.host_name, ::strnlen(identity.host_name, host_name_size));
    Status status;
    if (is_dot_name(walk.last)) {
        // "." and ".." always name the same directories: nothing to keep.
        return (name == walk.last && status_of(host::host_path(walk.drive, dot_directory(walk)), status) &&
                same_file(status, identity)) ||
               host::fail_with(error_file_not_found);
    }
    if (walk.last.empty() || has_wildcards(walk.last.c_str()) || name.empty() || is_dot_name(name) ||
        name.find('/') != std::string::npos)
        return host::fail_with(error_file_not_found);
    if (!status_of(join(host::host_path(walk.drive, walk.dir), name), status) || !same_file(status, identity))
        return host::fail_with(error_file_not_found);
    host::bind_entry({walk.drive, walk.dir, walk.last, name});
    return true;
}

bool dos_file_length(const char *path, std::uint64_t *length) {
    int drive = 0;
    if (image::on_image(path, &drive)) return image::file_length(path, length);
    std::string host_path;
    bool hidden = false;
    if (!existing_host(path, host_path, hidden)) return false;
    // Only looked at: opening a device or FIFO may do something.
    struct stat st {};
    if (!host::stat_path(host_path, st) || !S_ISREG(st.st_mode)) return host::fail_with(error_file_not_found);
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

namespace {

std::FILE *refuse(std::int16_t error) {
    host::fail_with(error);
    return nullptr;
}

// Only a regular file is read; with not_empty, only one that holds something.
std::FILE *open_for_reading(const std::string &host_path, bool not_empty = false) {
    struct stat st {};
    if (host::stat_path(host_path, st) && !S_ISREG(st.st_mode)) return refuse(error_access_denied);
    // The open itself must not wait (on a FIFO put there meanwhile, say).
    const int fd = host::open_path(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(host::dos_error_of(errno, error_access_denied));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (not_empty && st.st_size == 0)) {
        ::close(fd);
        return refuse(S_ISREG(st.st_mode) ? error_file_not_found : error_access_denied);
    }
    const int fd_flags = ::fcntl(fd, F_GETFL);
    if (fd_flags >= 0) ::fcntl(fd, F_SETFL, fd_flags & ~O_NONBLOCK);
    return text_mode_stream(fd, "r");
}

// What has the name decides whether "w" or "x" may write it; what the name
// shows is what the listing shows (a link as its target).
bool may_write(const std::string &host_path, bool create_only, bool &exists) {
    struct stat link {};
    exists = host::stat_path(host_path, link, false);
    if (!exists) return errno == ENOENT || host::fail_with(host::dos_error_of(errno, error_access_denied));
    if (create_only) return host::fail_with(error_file_exists);
    struct stat st {};
    if (!S_ISLNK(link.st_mode) || !host::stat_path(host_path, st)) st = link;
    if (S_ISLNK(st.st_mode)) return true;  // dangling
    if (S_ISDIR(st.st_mode)) return host::fail_with(error_access_denied);
    if (!S_ISREG(st.st_mode)) return host::fail_with(error_not_a_file);
    // DOS refuses to replace a read-only file, whoever asks.
    return (st.st_mode & S_IWUSR) != 0 || host::fail_with(error_access_denied);
}

}  // namespace

std::FILE *dos_open_text(const char *path, const char *mode) {
    const char kind = mode[0];
    host::Walk walk;
    if (kind != 'r' && kind != 'w' && kind != 'x') return refuse(error_access_denied);
    int drive = 0;
    if (image::on_image(path, &drive)) return image::open_text(path, mode);
    if (!host::walk_path(path, walk)) return nullptr;
    if (walk.last.empty() || is_dot_name(walk.last))
        return refuse(kind == 'r' ? error_file_not_found : error_access_denied);
    if (has_wildcards(walk.last.c_str())) return refuse(error_file_not_found);
    const std::string existing = host::existing_last(walk);
    const std::string directory = host::host_path(walk.drive, walk.dir);
    if (kind == 'r') {
        if (existing.empty()) return refuse(error_file_not_found);
        return open_for_reading(join(directory, existing));
    }
    const std::string host_path = join(directory, existing.empty() ? walk.last : existing);
    bool exists = false;
    if (!may_write(host_path, kind == 'x', exists)) return nullptr;
    host::Replacement replacement;
    if (!host::begin_replacement(host_path, exists, 0666, replacement)) return refuse(error_cannot_make);
    host::forget_listings();
    return replacement_stream(replacement, locale_is_utf8());
}

std::FILE *dos_open_config(const char *name) {
    const std::string folder = host::config_folder();
    if (folder.empty() || *name == '\0' || std::strchr(name, '/') != nullptr || is_dot_name(name))
        return refuse(error_file_not_found);
    return open_for_reading(folder + "/" + name, true);
}

bool dos_text_identity(std::FILE *file, FileIdentity *identity) {
    if (image::text_identity(file, identity)) return true;
    std::string host_path;
    const int fd = stream_file(file, host_path);
    Status status;
    if (fd < 0 || !status_of(fd, "", AT_EMPTY_PATH, status)) return false;
    *identity = identity_of(status, host_path.substr(host_path.rfind('/') + 1).c_str());
    return true;
}

}  // namespace zivo
