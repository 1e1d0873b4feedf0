// Inside the platform only: a new file written under a temporary name beside
// the name it is for, which takes that name only once it is whole, so that a
// failure half-way leaves whatever had the name as it was.
#pragma once

#include <sys/types.h>

#include <string>

namespace zivo::host {

struct Replacement {
    int fd = -1;             // the temporary file, open for writing
    int directory = -1;      // the directory of both names, held open
    std::string temporary;   // its host path
    std::string target;      // the host path it is for
    bool replacing = false;  // it may take the place of what has the name
};

// Makes the temporary file beside target, under a fresh name that nothing
// had (never through a link), in the directory held open from then on, so
// that the name is given there even if a directory on the way is swapped.
// It gets the permission bits (and, where the user may give it, the owner)
// of the regular file it is to replace, else new_mode less the umask; never
// the set-user-ID, set-group-ID or sticky bit. false, with errno set, when no
// temporary file can be made there.
bool begin_replacement(const std::string &target, bool replacing, mode_t new_mode, Replacement &replacement);

// Flushes the temporary file to the disk, closes it and gives it the name:
// over what has the name now when replacing (a link is replaced, never
// followed), else only while the name is still free. false, with errno set,
// the temporary file removed and the name as it was, when written_whole is
// false, a flush or the close fails, or a new name was taken meanwhile
// (EEXIST).
bool commit_replacement(Replacement &replacement, bool written_whole);

// Closes and removes the temporary file; the name is untouched.
void abandon_replacement(Replacement &replacement);

}  // namespace zivo::host
