// What can be done to the active entry or the marked ones, from the keys of
// the active-file cursor, and the listing report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zivo.h"

namespace zivo {

// The entry's 8.3 name as DOS writes it, "NAME.EXT" (short_name_size bytes
// are room enough); returns its length.
std::size_t entry_dos_name(const FileEntry &entry, char *name);

// Makes full_path the absolute DOS name of entry i: listed_directory, the
// name and, unless the extension is blank, a dot and the extension. false,
// leaving full_path empty, when the name does not fit.
bool build_full_path(std::int16_t index);

// A box that tells why a key did nothing: the texts before and after a name
// shortened from its start to fit; after a key the list and the bar are
// drawn again.
void tell_user(const char *before, const char *name, const char *after);

// Makes full_path the name of entry i and binds it to the host file the scan
// saw, so that what acts on full_path reaches that file; false when the
// entry's host name names another file now, or nothing.
bool bind_entry(std::int16_t index);
// bind_entry for the active entry; when it fails, a box says that the entry
// changed since it was listed, and the list and the bar are drawn again.
bool bind_active_entry();

// = (+): sets or clears the read-only attribute of the active file.
void toggle_protect();
// Del: marks or unmarks the active file; false when nothing changed (a
// directory, or no bar shown).
bool toggle_mark();
// Asks whether the marked files shall go; Y deletes them.
void confirm_deletion();
// Deletes the file of every marked entry that is still the file the scan saw.
void delete_marked();
// Enter: changes into the active directory and sets search_pattern for its
// listing; false when the active entry is no directory (nothing done).
bool change_directory();
// Enter on a file: when the active file holds FAT volumes (an image), opens
// them as drives and sets search_pattern for the root of the first; false
// when it holds none (nothing done) or cannot be opened (a box says why).
bool open_image();
// After the listing that Enter on ".." made out of an image: the bar on the
// image file, the window moved so that it is seen.
void show_return_entry();
// v, l, b: the viewer, the lister and copy on the active file.
void display_file();
void list_file();
void copy_file();

// The listing report: p writes it to a file the user names or, for "prn", to
// the printer; u writes it to "zivouser.fil", runs "zivouser.bat" on it and
// deletes the scratch file again.
void write_report(std::int16_t user_flag);
void write_report_header();

}  // namespace zivo
