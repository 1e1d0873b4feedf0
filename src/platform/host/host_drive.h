// Inside the host wing: the operations of a folder drive, which
// host_drive.cpp gathers into the host backend of the drive table. Each
// fails as its service in files.h or drives.h does, with the DOS error left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/drive_table.h"

namespace zivo::host {

// The search (host_find.cpp).
bool find_first(const DosPath &pattern, std::uint8_t mask, FindRecord *record);
bool find_next(FindRecord *record);
void end_search();
// Whether the last search passed over names without an alias; it stays
// told after the search has ended, until the next one starts.
bool search_left_out();

// The files (host_files.cpp).
bool get_attributes(const DosPath &path, std::uint16_t *attributes);
bool file_length(const DosPath &path, std::uint64_t *length);
bool bind_path(const DosPath &path, const FileIdentity &identity);
bool set_attributes(const DosPath &path, std::uint16_t attributes);
bool delete_file(const DosPath &path, const FileIdentity *identity, DeleteCheck check);
std::FILE *open_text(const DosPath &path, char mode);
bool text_identity(std::FILE *stream, FileIdentity *identity);

// A settings file in the start folder (as named, else in capitals) or in
// the user's config folder, as open_text reads; nullptr when it is missing,
// empty or not a regular file.
std::FILE *open_start_file(const char *name);
std::FILE *open_config(const char *name);

// Copies (host_copy.cpp).
bool open_source(const DosPath &path, CopySource &source);
bool copy_in(const DosPath &target, const CopySource &source, CopyTrouble *trouble);

}  // namespace zivo::host
