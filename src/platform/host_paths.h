// Inside the platform only: the drive table and the walk from a DOS path to
// host names. The program folders use drives.h and files.h instead.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/short_names.h"

namespace zivo::host {

constexpr int last_drive = 26;  // Z

struct Drive {
    bool mapped = false;
    std::string root;              // host directory, real path, no trailing '/' but for "/"
    std::string root_as_given;     // as ZIVO_DRIVES wrote it, for typed host paths
    std::vector<std::string> cwd;  // current directory as host names below the root
    std::string cwd_dos;           // the same as 8.3 aliases, '\' between, no leading '\'
};

// Drives 1 (A) to 26 (Z); index 0 is unused.
extern Drive drives[last_drive + 1];
extern int current_drive;

// A host directory read once: its names in host order with their aliases.
// The names stand one after another in one buffer, each ended by a NUL.
struct Listing {
    std::vector<char> text;
    std::vector<std::uint32_t> starts;
    std::vector<std::array<char, short_name_size>> aliases;

    std::size_t size() const { return starts.size(); }
    const char *name(std::size_t i) const { return text.data() + starts[i]; }
    void add(const char *host_name, const std::array<char, short_name_size> &alias) {
        starts.push_back(static_cast<std::uint32_t>(text.size()));
        text.insert(text.end(), host_name, host_name + std::strlen(host_name) + 1);
        aliases.push_back(alias);
    }
};

// Reads every name of a host directory but "." and ".."; false when it cannot
// be opened.
bool read_listing(const std::string &host_dir, Listing &listing);

// The listing of a host directory, read again only when the directory has
// changed since (its inode and modification time); nullptr when it cannot be
// read. Valid until the next call.
const Listing *listing_of(const std::string &host_dir);

// Forgets every listing read, after the program itself changed a directory
// (a timestamp may not tell a change made within its resolution).
void forget_listings();

// Index of the host name that a DOS component names in the listing: the exact
// host name, else the name whose alias it is (any case), else the one host
// name equal to it without regard to case. -1 when none.
int find_name(const Listing &listing, const std::string &component);

// A DOS path taken apart: the drive, the directory that holds its last
// component as host names below the root, and the last component as written
// (empty when the path ends in a separator or names a drive alone).
struct Walk {
    int drive = 0;
    std::vector<std::string> dir;
    std::string last;
};

// Takes a DOS path apart: separators '\' and '/', an optional drive letter,
// relative to the drive's current directory or absolute, "." and "..", which
// never climb above the root. A path beginning with '/' whose directory lies
// inside a mapped drive is that host path. Every directory before the last
// component must exist (the bound entry resolving to its host name). false
// for an unmapped drive or a missing directory.
bool walk_path(const char *dos_path, Walk &walk);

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
