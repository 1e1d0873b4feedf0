/*
 * Turns DOS path text into calls on the backend of the drive it names. Most services take the same
 * path: backend_for parses the text and looks up the drive, and a null backend ends the call with
 * the error code already left for dos_extended_error. The search services share one pointer, set
 * by dos_find_first and read by the calls that follow it, so a search has to be started before it
 * can be continued. The settings files and stream identities bypass the drive lookup.
 */
#include "platform/files.h"

#include <cstring>

#include "platform/dos_error.h"
#include "platform/drive_table.h"
#include "platform/host/host_drive.h"

namespace zivo {

namespace {

// The backend whose search is running, as DOS keeps one in its transfer area.
const DriveBackend *searching = nullptr;

void end_search() {
    if (searching != nullptr) searching->end_search();
    // Cleared so that a later dos_find_next fails here and the backend is not told twice that its
    // search ended.
    searching = nullptr;
}

// The path parsed and its drive's backend; nullptr with the error left.
const DriveBackend *backend_for(const char *text, DosPath &path) {
    return parse_dos_path(text, path) ? backend_of(path.drive) : nullptr;
}

bool delete_file(const char *text, const FileIdentity *identity, DeleteCheck check) {
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    return backend != nullptr && backend->delete_file(path, identity, check);
}

}  // namespace

std::int16_t dos_extended_error() { return last_error; }

bool dos_find_first(const char *pattern, std::uint8_t mask, FindRecord *record) {
    // The old search ends before the new pattern is parsed, so a bad pattern leaves no search
    // running.
    end_search();
    DosPath path;
    const DriveBackend *backend = backend_for(pattern, path);
    if (backend == nullptr) return false;
    // Set before the result is known: after a find_first that matches nothing, dos_search_left_out
    // can still ask this backend.
    searching = backend;
    return backend->find_first(path, mask, record);
}

bool dos_find_next(FindRecord *record) {
    if (searching == nullptr) return fail_with(error_no_more_files);
    return searching->find_next(record);
}

bool dos_search_left_out() {
    // A backend may leave left_out null, which counts as nothing passed over.
    return searching != nullptr && searching->left_out != nullptr && searching->left_out();
}

bool dos_get_attributes(const char *text, std::uint16_t *attributes) {
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    return backend != nullptr && backend->get_attributes(path, attributes);
}

bool dos_set_attributes(const char *text, std::uint16_t attributes) {
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    return backend != nullptr && backend->set_attributes(path, attributes);
}

bool dos_delete_file(const char *path) { return delete_file(path, nullptr, DeleteCheck::none); }

bool dos_delete_file_if_unchanged(const char *path, const FileIdentity &identity) {
    return delete_file(path, &identity, DeleteCheck::unchanged);
}

bool dos_delete_file_if_same(const char *path, const FileIdentity &identity) {
    return delete_file(path, &identity, DeleteCheck::same);
}

bool dos_bind_entry(const char *text, const FileIdentity &identity) {
    // One binding at a time, on whichever drive.
    clear_bindings();
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    return backend != nullptr && backend->bind_entry(path, identity);
}

namespace {

bool hold(std::int16_t drive, bool held) {
    // Drive 0 means the current drive, looked up at each call: if the current drive changes
    // between hold and release, 0 names another drive.
    const int d = drive == 0 ? current_drive : drive;
    const DriveBackend *backend = backend_of(d);
    // A backend without a hold function succeeds at once, but a drive without a backend fails.
    return backend != nullptr && (backend->hold == nullptr || backend->hold(d, held));
}

}  // namespace

bool dos_hold_drive(std::int16_t drive) { return hold(drive, true); }

bool dos_release_drive(std::int16_t drive) { return hold(drive, false); }

bool dos_file_length(const char *text, std::uint64_t *length) {
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    return backend != nullptr && backend->file_length(path, length);
}

std::FILE *dos_open_text(const char *text, const char *mode) {
    // Only the first letter counts, and it is checked before the path, so "a" gives
    // error_access_denied even when the path is bad too.
    const char kind = mode[0];
    if (kind != 'r' && kind != 'w' && kind != 'x') {
        fail_with(error_access_denied);
        return nullptr;
    }
    DosPath path;
    const DriveBackend *backend = backend_for(text, path);
    return backend != nullptr ? backend->open_text(path, kind) : nullptr;
}

std::FILE *dos_open_start_file(const char *name) { return host::open_start_file(name); }

std::FILE *dos_open_config(const char *name) { return host::open_config(name); }

bool dos_text_identity(std::FILE *file, FileIdentity *identity) {
    return stream_identity(file, identity);
}

}  // namespace zivo
