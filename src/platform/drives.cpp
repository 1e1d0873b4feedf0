/*
 * Carries the numbered-drive services over to the drive table: a drive number or a DOS path is
 * resolved to a table entry, and the work goes on through that entry's backend, so no code here
 * asks which kind of drive it has. Lookups that must leave a DOS error go through backend_of,
 * while plain queries use mapped, which leaves last_error alone. Backends return text as
 * std::string; paths and names reach the caller's buffer whole or not at all, while notices and
 * messages are cut to fit.
 */
#include "platform/drives.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos_error.h"
#include "platform/drive_table.h"

namespace zivo {

namespace {

// The + 1 counts the terminating NUL: 12 characters need a size of 13, and a size of 0 refuses
// even an empty text. On false, out is untouched.
bool fits(const std::string &text, char *out, std::size_t size) {
    if (text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Only 0 is translated. Other values pass through unchecked, so the result needs mapped or
// backend_of before it may index drive_table.
int drive_number(std::int16_t drive) { return drive == 0 ? current_drive : drive; }

// The range test comes before the indexing, so -1 or 27 gives nullptr just as an unmapped letter
// does.
const DriveBackend *mapped(int drive) {
    return drive >= 1 && drive <= last_drive ? drive_table[drive].backend : nullptr;
}

// The path parsed and its drive's backend; nullptr with the error left.
const DriveBackend *backend_for(const char *text, DosPath &path) {
    return parse_dos_path(text, path) ? backend_of(path.drive) : nullptr;
}

// The texts of a drive's own errors, one for each code a backend may name.
struct DriveErrorText {
    std::int16_t error;
    const char *format;  // %c: the drive letter
};

// Each format takes exactly one %c, matching the single argument dos_drive_error_text passes. A
// code that a backend lists but that has no row here yields no text.
constexpr DriveErrorText drive_error_texts[] = {
    {error_not_ready, "Not ready reading drive %c"},
    {error_not_fat, "Drive %c: is not a FAT volume"},
    {error_data, "Data error reading drive %c"},
    {error_write_protect, "Write protect error writing drive %c"},
    {error_sharing_violation, "Drive %c: is in use by another program"},
    {error_folder_full, "No room in the folder on drive %c"},
    {error_changed_elsewhere, "Drive %c: was changed by another program. Nothing was written; list it again with F10."},
    {error_differencing, "Drive %c: is a differencing disk: it is only read"},
    {error_parent_missing, "Drive %c: its parent disk is missing"},
    {error_parent_mismatch, "Drive %c: its parent disk is not the one it was made on"},
    {error_parent_link, "Drive %c: its parent disk is reached through a link, which is not followed"},
};

}  // namespace

bool start_drives(const char *map, char *message, std::size_t message_size) {
    return map_drives(map, message, message_size);
}

std::int16_t dos_current_drive() { return static_cast<std::int16_t>(current_drive); }

bool dos_drive_exists(std::int16_t drive) { return mapped(drive_number(drive)) != nullptr; }

bool dos_drive_ready(std::int16_t drive) {
    const int d = drive_number(drive);
    const DriveBackend *backend = mapped(d);
    if (backend == nullptr) return false;
    // Asking drive_error may leave an error code, so last_error is put back and a mere query does
    // not disturb the caller's pending error.
    const std::int16_t saved = last_error;
    const bool ready = backend->drive_error(d) == 0;
    last_error = saved;
    return ready;
}

bool dos_drive_has_host_paths(std::int16_t drive) {
    const DriveBackend *backend = mapped(drive_number(drive));
    return backend != nullptr && backend->host_paths;
}

bool dos_select_drive(std::int16_t drive) {
    const DriveBackend *backend = backend_of(drive);
    return backend != nullptr && backend->select(drive);
}

bool dos_get_directory(std::int16_t drive, char *out, std::size_t size) {
    const int d = drive_number(drive);
    // Read from the table without asking the backend, so a drive that is not ready still answers.
    // In the root, the empty text needs a size of 1.
    return mapped(d) != nullptr && fits(drive_table[d].cwd_dos, out, size);
}

bool dos_change_directory(const char *text) {
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    return backend != nullptr && backend->change_directory(path);
}

bool dos_full_path(const char *text, char *out, std::size_t size) {
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    std::string full;
    return backend != nullptr && backend->full_path(path, full) && fits(full, out, size);
}

bool dos_disk_free(std::int16_t drive, DiskFree *out) {
    const int d = drive_number(drive);
    const DriveBackend *backend = backend_of(d);
    return backend != nullptr && backend->disk_free(d, out);
}

bool dos_host_path(const char *text, char *out, std::size_t size) {
    std::string host;
    return host_path_of(text, host) && fits(host, out, size);
}

bool dos_drive_notice(std::int16_t drive, char *text, std::size_t size) {
    const int d = drive_number(drive);
    const DriveBackend *backend = mapped(d);
    std::string notice;
    const std::int16_t saved = last_error;
    const bool given = backend != nullptr && backend->notice != nullptr && backend->notice(d, notice);
    last_error = saved;
    // A notice is given only once, so one that is too long is cut rather than refused, which would
    // lose it.
    if (given) std::snprintf(text, size, "%s", notice.c_str());
    return given;
}

bool dos_drive_error_text(const char *path, std::int16_t error, char *text, std::size_t size) {
    int drive = current_drive;
    if (path[0] != '\0' && path[1] == ':') {
        const char letter = path[0];
        // Either case gives the same number: 'd' and 'D' both become 4. A character that is no
        // letter falls outside 1 to 26, which mapped turns into nullptr.
        drive = (letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A') + 1;
    }
    const DriveBackend *backend = mapped(drive);
    // Set when the drive's backend lists the code; that list must end in 0, which stops the loop.
    bool own = false;
    // An unmapped letter has no drive of its own: only not being ready is told of it.
    if (backend == nullptr)
        own = error == error_not_ready;
    else
        for (const std::int16_t *e = backend->drive_errors; *e != 0; ++e) own = own || *e == error;
    if (!own) return false;
    for (const DriveErrorText &entry : drive_error_texts) {
        if (entry.error != error) continue;
        std::snprintf(text, size, entry.format, static_cast<char>('A' + drive - 1));
        return true;
    }
    return false;
}

std::int16_t dos_open_container(const char *path, const FileIdentity &identity, std::uint16_t date,
                                std::uint16_t time, char *message, std::size_t size) {
    std::string text;
    const int drive = open_container(path, identity, date, time, text);
    // Only a negative result writes message; with 0 or a drive number it stays as it was.
    if (drive < 0 && size > 0) std::snprintf(message, size, "%s", text.c_str());
    return static_cast<std::int16_t>(drive);
}

bool dos_container_of(std::int16_t drive, char *folder, std::size_t folder_size, char *name,
                      std::size_t name_size) {
    const int d = drive_number(drive);
    if (mapped(d) == nullptr || drive_table[d].entered_with == 0) return false;
    // The folder is copied first, so it may already be filled when the name does not fit; both
    // buffers count only on true.
    return fits(drive_table[d].entered_folder, folder, folder_size) &&
           fits(drive_table[d].entered_name, name, name_size);
}

void dos_close_container(std::int16_t drive) { close_container(drive_number(drive)); }

}  // namespace zivo
