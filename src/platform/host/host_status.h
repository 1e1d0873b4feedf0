// Inside the host wing: what the host tells of an entry, in DOS terms: its
// status with its birth time, its attribute bits, its time as DOS time and
// date words, and its identity, by which a later operation knows it again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/dos_types.h"

namespace zivo::host {

// A host directory path and a name in it.
std::string join(const std::string &dir, const std::string &name);

// The DOS attribute bits of a status; hidden for a name with a leading dot.
std::uint8_t attributes_of(const struct stat &st, bool hidden);

// Local modification time as DOS time and date words, clamped to the years
// DOS can hold. The local time of nearby times is worked out once: call
// forget_offsets at the start of a listing, as the zone may have changed.
void dos_stamp(std::time_t when, std::uint16_t *time, std::uint16_t *date);
void forget_offsets();

// An entry's status with its birth time where the file system keeps one (0
// elsewhere): a file deleted and made again may get the inode number of the
// old one, never its birth time.
struct Status {
    struct stat st {};
    std::int64_t born_ns = 0;
};

std::int64_t nanoseconds(std::int64_t seconds, std::int64_t nanoseconds);

// As fstatat with the flags; false when the entry is not there.
bool status_of(int directory, const char *path, int flags, Status &status);
// The status of a host path of any length, not following a last link.
bool status_of(const std::string &path, Status &status);

// The name up to its NUL, cut to the buffer.
void copy_host_name(char (&to)[host_name_size], const char *host_name);

void fill_identity(const Status &status, const char *host_name, FileIdentity &identity);
FileIdentity identity_of(const Status &status, const char *host_name);

// The same file (device, inode and, where both are known, birth time); and
// also unchanged since (size and modification time).
bool same_file(const Status &status, const FileIdentity &identity);
bool unchanged(const Status &status, const FileIdentity &identity);

}  // namespace zivo::host
