/*
 * Runs a folder drive, a host directory that acts as a DOS drive, on the shared drive_table and
 * current_drive. mount sets a drive's root, while select and change_directory keep the table's
 * current directories and the process's own directory in step. DOS paths are taken apart by
 * walk_path and turned back into DOS text by aliases_of. host_backend gathers these functions with
 * the search, file and copy operations into one table.
 */
#include "platform/host/host_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos_error.h"
#include "platform/host/host_paths.h"

namespace zivo::host {

namespace {

bool is_host_directory(const std::string &path) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

// "/a/./b//c/" as "/a/b/c": a root that is not there has no real path.
std::string plain_path(const std::string &path) {
    std::string plain;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string name = path.substr(pos, next - pos);
        pos = next + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // ".." drops the last name, so "/a/b/.." gives "/a"; at the root there is nothing to
            // drop, and it is passed over.
            plain.erase(plain.empty() ? 0 : plain.rfind('/'));
            continue;
        }
        plain += "/" + name;
    }
    return plain.empty() ? "/" : plain;
}

// A folder takes any root: one that is missing maps a drive that is not ready.
bool mount(int drive, const std::string &root) {
    // realpath allocates its result, which is freed once the table has its copy; on failure it is
    // null, which free accepts.
    char *real = ::realpath(root.c_str(), nullptr);
    drive_table[drive].root = real != nullptr ? real : plain_path(root);
    std::free(real);
    return true;
}

std::int16_t drive_error(int drive) { return drive_ready(drive) ? 0 : error_not_ready; }

bool select(int drive) {
    if (!drive_ready(drive)) return fail_with(error_not_ready);
    // The directory is changed first, so that a failure leaves current_drive as it was.
    if (!change_to(host_path(drive, drive_table[drive].cwd))) return fail_with(error_path_not_found);
    current_drive = drive;
    return true;
}

// The DOS form of a drive's directory fits the program's path buffers.
bool fits_dos_path(const std::string &dos) { return 3 + dos.size() < dos_max_path; }

// The table is written only after the checks have passed, so a refused change leaves the drive's
// entry as it was.
bool change_directory(const DosPath &path) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    if (!to_directory(walk)) {
        const std::string name = existing_last(walk);
        walk.dir.push_back(name);
        if (name.empty() || !is_host_directory(host_path(walk.drive, walk.dir)))
            return fail_with(error_path_not_found);
    }
    std::string dos;
    if (!aliases_of(walk.drive, walk.dir, dos) || !fits_dos_path(dos)) return fail_with(error_path_not_found);
    // Only the current drive's directory is also the process's; that of another drive waits in the
    // table until select.
    if (walk.drive == current_drive && !change_to(host_path(walk.drive, walk.dir)))
        return fail_with(error_path_not_found);
    drive_table[walk.drive].cwd = walk.dir;
    drive_table[walk.drive].cwd_dos = dos;
    return true;
}

bool full_path(const DosPath &path, std::string &text) {
    Walk walk;
    if (!walk_path(path, walk)) return false;
    // The result is not needed: a name still in walk.last is added below, with no look at whether
    // it exists.
    to_directory(walk);
    std::string dos;
    if (!aliases_of(walk.drive, walk.dir, dos)) return fail_with(error_path_not_found);
    text.assign(1, static_cast<char>('A' + walk.drive - 1));
    text += ":\\";
    text += dos;
    if (!walk.last.empty()) {
        // The root has an empty dos and its backslash already, so NEW.TXT there gives "C:\NEW.TXT"
        // with a single one.
        if (!dos.empty()) text += '\\';
        text += walk.last;
    }
    return true;
}

bool file_system_of(const std::string &path, struct statvfs &fs) {
    // O_PATH is enough for fstatvfs and needs no read permission on the directory.
    const int fd = open_path(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const bool known = ::fstatvfs(fd, &fs) == 0;
    ::close(fd);
    return known;
}

bool disk_free(int drive, DiskFree *out) {
    if (!drive_ready(drive)) return fail_with(error_not_ready);
    struct statvfs fs {};
    // The current directory may lie on another file system than the root, so it is asked first and
    // the root only when that fails.
    if (!file_system_of(host_path(drive, drive_table[drive].cwd), fs) &&
        !file_system_of(drive_table[drive].root, fs))
        return fail_with(error_path_not_found);
    out->cluster_bytes = static_cast<std::uint32_t>(fs.f_frsize);
    // f_bavail counts what an ordinary user may still take, in units of f_frsize: 1000 units of
    // 4096 give 4096000 bytes. The cast makes the product 64 bits wide.
    out->free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return true;
}

// A host file is one file on every folder drive: its device and inode say which.
bool same_file(int, const FileIdentity &a, int, const FileIdentity &b) {
    return a.host.device == b.host.device && a.host.inode == b.host.inode;
}

// The one error drive_error can give, then 0.
constexpr std::int16_t own_errors[] = {error_not_ready, 0};

}  // namespace

}  // namespace zivo::host

namespace zivo {

// Filled by position, so the order must follow the fields of DriveBackend; nullptr stands where
// this backend has no function to give.
const DriveBackend host_backend = {
    host::mount,
    nullptr,
    host::drive_error,
    host::own_errors,
    true,
    host::select,
    host::change_directory,
    host::full_path,
    host::host_path_of,
    host::disk_free,
    host::find_first,
    host::find_next,
    host::end_search,
    host::search_left_out,
    host::get_attributes,
    host::file_length,
    host::bind_path,
    host::clear_binding,
    host::set_attributes,
    host::delete_file,
    host::open_text,
    host::text_identity,
    host::open_source,
    host::copy_in,
    nullptr,
    nullptr,
    host::same_file,
    nullptr,
    nullptr,
};

}  // namespace zivo
