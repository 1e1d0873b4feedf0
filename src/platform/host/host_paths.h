// Inside the host wing: Linux folders as DOS drives. Host paths of any
// length, directory listings read once and kept while unchanged, the 8.3
// aliases of their names, the walk from a parsed DOS path to host names,
// and the one entry bound to its host name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/short_names.h"

namespace zivo::host {

// true when the drive is mapped and its root is a directory now; a mapped
// drive whose folder is missing is not ready.
bool drive_ready(int drive);

// The user's config folder: $XDG_CONFIG_HOME/zivo, else ~/.config/zivo (an
// empty or relative setting does not count); empty when neither is known.
std::string config_folder();

// A host path of any length as the host's *at calls take it: the directory
// that holds its tail, held open while the object lives (AT_FDCWD for a path
// the host takes at once, shorter than PATH_MAX), and the tail, which points
// into the path given.
struct PathAt {
    int directory = AT_FDCWD;
    const char *tail = "";
    PathAt() = default;
    PathAt(const PathAt &) = delete;
    PathAt &operator=(const PathAt &) = delete;
    ~PathAt();
};

// Opens the directories on the way to a long path a part at a time; false,
// errno set, when one of them cannot be opened.
bool path_at(const std::string &path, PathAt &at);

// stat (lstat with follow false), open and chdir for host paths of any
// length; each fails as the call it stands for, errno set.
bool stat_path(const std::string &path, struct stat &st, bool follow = true);
int open_path(const std::string &path, int flags, mode_t mode = 0);
bool change_to(const std::string &path);

// Memory of its own pages, for the largest parts of a listing: it grows by
// moving its pages rather than copying them (mremap), so that it never holds
// its bytes twice, and gives back what it no longer holds when it shrinks.
// Throws std::bad_alloc when the host has no memory for it.
struct Pages {
    char *data = nullptr;
    std::size_t size = 0;      // bytes in use
    std::size_t capacity = 0;  // bytes mapped, whole pages; only those written take memory
    Pages() = default;
    Pages(const Pages &) = delete;
    Pages &operator=(const Pages &) = delete;
    ~Pages();
};

void reserve_pages(Pages &pages, std::size_t bytes);
void append_pages(Pages &pages, const void *bytes, std::size_t count);
// Keeps the first bytes only, giving the pages past them back.
void shrink_pages(Pages &pages, std::size_t bytes);
void free_pages(Pages &pages);

// A host directory read once: its names in host order and the types the
// directory gives them (DT_DIR, DT_REG, ... or DT_UNKNOWN). The names stand
// one after another in one arena, each ended by a NUL, found by their
// offsets. The tails of their aliases (short_name_tails), 4 bytes each, are
// worked out when first asked for, in room of 8 bytes a name that is then
// cut to the tails.
struct Listing {
    Pages text;
    std::vector<std::uint32_t> starts;
    std::vector<unsigned char> types;
    Pages tails;  // empty until asked for

    std::size_t size() const { return starts.size(); }
    const char *name(std::size_t i) const { return text.data + starts[i]; }
    std::size_t name_length(std::size_t i) const {
        return (i + 1 < starts.size() ? starts[i + 1] : text.size) - starts[i] - 1;
    }
    bool has_tails() const { return tails.size == 4 * size(); }
    std::uint32_t tail(std::size_t i) const {
        std::uint32_t value;
        std::memcpy(&value, tails.data + 4 * i, 4);
        return value;
    }
};

// Reads every name of a host directory but "." and ".."; false, errno set,
// when it cannot be opened.
bool read_listing(const std::string &host_dir, Listing &listing);

// The listing of a host directory, read again only when the directory has
// changed since (its inode and modification time); nullptr, errno set, when
// it cannot be read. A few directories are kept; a listing given out stays
// valid for as long as its holder keeps it.
std::shared_ptr<Listing> listing_of(const std::string &host_dir);

// The 8.3 alias of name i of a listing; the first call works out the tails
// of the whole directory. Empty for a name that gets none (every tail of its
// basis taken), which a search passes over.
void alias_of(Listing &listing, std::size_t i, char alias[short_name_size]);

// The highest tail the aliases of listings take: ~9999999, lower in a test
// of a folder whose names run out of tails with no need of ten million.
// Forgets the listings read, whose tails were worked out with the old one.
void set_highest_tail(std::uint32_t highest);

// The same for one name looked up on its own: worked out from the names that
// can meet it, unless the whole directory's are known already.
void alias_alone(Listing &listing, std::size_t i, char alias[short_name_size]);

// Forgets every listing read and every alias worked out, after the program
// itself changed a directory (a timestamp may not tell a change made within
// its resolution).
void forget_listings();

// Index of the host name that a DOS component names in the listing: the exact
// host name, else the name whose alias it is (any case), else the one host
// name equal to it without regard to case. -1 when none.
int find_name(Listing &listing, const std::string &component);

// A DOS path taken apart: the drive, the directory that holds its last
// component as host names below the root, and the last component as written
// (empty when the path ends in a separator or names a drive alone).
struct Walk {
    int drive = 0;
    std::vector<std::string> dir;
    std::string last;
};

// Resolves a parsed path on a folder drive: from the root or the drive's
// current directory, "." and "..", which never climb above the root, and
// every directory before the last component, which must exist (the bound
// entry resolving to its host name). false, with the DOS error code left,
// for a missing directory (error_path_not_found) and a drive that is not
// ready (error_not_ready).
bool walk_path(const DosPath &path, Walk &walk);

// A walk whose last component is "", "." or ".." names a directory itself,
// for ".." the parent: makes that the walk's directory, with no last
// component, and returns true; false, changing nothing, for any other.
bool to_directory(Walk &walk);

// The host path that a DOS path names: its directory, and its last component
// as the host name it matches, else as given; false as walk_path.
bool host_path_of(const DosPath &path, std::string &host);

// The host path of a drive's root followed by the given names.
std::string host_path(int drive, const std::vector<std::string> &names);

// The host name of the walk's last component when it exists there (no
// wildcards, not "." or ".."; the bound host name for the bound entry);
// empty otherwise.
std::string existing_last(const Walk &walk);

// The aliases of a chain of host names below a drive's root, '\' between
// them; false when a directory on the way cannot be read or the name is gone.
bool aliases_of(int drive, const std::vector<std::string> &names, std::string &dos);

// The one entry bound by dos_bind_entry: in the directory dir of the drive,
// the DOS name dos_name (in any case) is the host name host_name.
struct Binding {
    int drive = 0;
    std::vector<std::string> dir;
    std::string dos_name;
    std::string host_name;
};

void bind_entry(const Binding &binding);
void clear_binding();

// Clears the binding when it lies in that directory, whose entries a new
// listing names afresh.
void clear_binding_in(int drive, const std::vector<std::string> &dir);

// The host name bound to a DOS component in that directory; nullptr when the
// binding is elsewhere or for another name.
const std::string *bound_name(int drive, const std::vector<std::string> &dir, const std::string &component);

}  // namespace zivo::host
