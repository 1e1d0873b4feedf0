#include "platform/drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos_error.h"
#include "platform/host/host_paths.h"
#include "platform/image/image_drives.h"

namespace zivo {

namespace {

using host::drives;

bool fits(const std::string &text, char *out, std::size_t size) {
    if (text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool is_host_directory(const std::string &path) {
    struct stat st {};
    return host::stat_path(path, st) && S_ISDIR(st.st_mode);
}

// A regular file or a block device holds a FAT volume.
bool is_image(const std::string &path) {
    struct stat st {};
    return host::stat_path(path, st) && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// The image of a root that ends in ":N", partition N of it; false when the
// root has no such ending or the image is not there.
bool partition_of(const std::string &root, std::string &image, int &partition) {
    const std::size_t colon = root.rfind(':');
    if (colon == std::string::npos || colon + 1 == root.size() || root.size() - colon > 3) return false;
    for (std::size_t i = colon + 1; i < root.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(root[i]))) return false;
    partition = std::atoi(root.c_str() + colon + 1);
    image = root.substr(0, colon);
    return partition >= 1 && is_image(image);
}

int drive_number(std::int16_t drive) { return drive == 0 ? host::current_drive : drive; }

bool mapped(int drive) { return drive >= 1 && drive <= host::last_drive && drives[drive].mapped; }

bool is_image_drive(int drive) { return mapped(drive) && drives[drive].image; }

// A mapped drive whose folder is there; else false with the error code.
bool usable(int drive) {
    if (!mapped(drive)) return host::fail_with(error_path_not_found);
    return host::drive_ready(drive) || host::fail_with(error_not_ready);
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
            plain.erase(plain.empty() ? 0 : plain.rfind('/'));
            continue;
        }
        plain += "/" + name;
    }
    return plain.empty() ? "/" : plain;
}

// The DOS form of a drive's directory fits the program's path buffers.
bool fits_dos_path(const std::string &dos) { return 3 + dos.size() < dos_max_path; }

bool fail(char *message, std::size_t size, const std::string &text) {
    if (size > 0) std::snprintf(message, size, "zivo: %s", text.c_str());
    return false;
}

// The directory a path names, as host names below its drive's root.
bool directory_of(const char *path, host::Walk &walk) {
    if (!host::walk_path(path, walk)) return false;
    if (walk.last.empty() || walk.last == ".") return true;
    if (walk.last == "..") {
        if (!walk.dir.empty()) walk.dir.pop_back();
        return true;
    }
    const std::string name = host::existing_last(walk);
    walk.dir.push_back(name);
    return (!name.empty() && is_host_directory(host::host_path(walk.drive, walk.dir))) ||
           host::fail_with(error_path_not_found);
}

}  // namespace

bool start_drives(const char *map, char *message, std::size_t message_size) {
    for (host::Drive &d : drives) d = host::Drive{};
    host::current_drive = 0;
    host::clear_binding();
    image::clear_binding();
    image::end_search();
    const std::string spec = (map == nullptr || *map == '\0') ? "C=/" : map;

    std::size_t start = 0;
    while (start <= spec.size()) {
        std::size_t end = spec.find(';', start);
        if (end == std::string::npos) end = spec.size();
        const std::string item = spec.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        if (item.size() < 3 || !std::isalpha(static_cast<unsigned char>(item[0])) || item[1] != '=')
            return fail(message, message_size, "ZIVO_DRIVES: \"" + item + "\" is not LETTER=/host/directory");
        const int letter = std::toupper(static_cast<unsigned char>(item[0])) - 'A' + 1;
        const std::string root = item.substr(2);
        if (drives[letter].mapped)
            return fail(message, message_size,
                        "ZIVO_DRIVES: drive " + item.substr(0, 1) + " is mapped twice");
        if (root[0] != '/')
            return fail(message, message_size, "ZIVO_DRIVES: " + root + " is not an absolute path");
        host::Drive &drive = drives[letter];
        drive.mapped = true;
        drive.root_as_given = root;
        // A regular file or block device is a FAT volume, "image:N" its partition N;
        // a folder is a folder whatever its name ends in.
        std::string image;
        int partition = 0;
        if (!is_host_directory(root) && (is_image(root) || partition_of(root, image, partition))) {
            if (image.empty()) image = root;
            char *real = ::realpath(image.c_str(), nullptr);
            drive.image = true;
            drive.partition = partition;
            drive.root = real != nullptr ? real : image;
            std::free(real);
            continue;
        }
        // A folder that is missing maps a drive that is not ready.
        char *real = ::realpath(root.c_str(), nullptr);
        drive.root = real != nullptr ? real : plain_path(root);
        std::free(real);
    }
    // An image is never the start drive: with images alone, the first free
    // letter from C on maps the host's root.
    bool folder_mapped = false;
    for (const host::Drive &d : drives) folder_mapped = folder_mapped || (d.mapped && !d.image);
    if (!folder_mapped) {
        int letter = 0;
        for (int d = 3; d <= host::last_drive && letter == 0; ++d)
            if (!drives[d].mapped) letter = d;
        for (int d = 1; d <= 2 && letter == 0; ++d)
            if (!drives[d].mapped) letter = d;
        if (letter == 0)
            return fail(message, message_size, "ZIVO_DRIVES leaves no letter for the host's root");
        drives[letter].mapped = true;
        drives[letter].root = "/";
        drives[letter].root_as_given = "/";
    }

    char *cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return fail(message, message_size, "cannot read the working directory");
    const std::string here(cwd);
    std::free(cwd);
    host::start_folder = here;
    std::size_t best_length = 0;
    for (int d = 1; d <= host::last_drive; ++d) {
        if (!drives[d].mapped || drives[d].image || !host::drive_ready(d)) continue;
        const std::string &root = drives[d].root;
        const bool inside = root == "/" || here == root ||
                            (here.compare(0, root.size(), root) == 0 && here[root.size()] == '/');
        if (inside && (host::current_drive == 0 || root.size() > best_length)) {
            host::current_drive = d;
            best_length = root.size();
        }
    }
    if (host::current_drive == 0)
        return fail(message, message_size,
                    "the working directory " + here + " lies on no drive of ZIVO_DRIVES");

    host::Drive &drive = drives[host::current_drive];
    std::vector<std::string> names;
    std::string rest = here.substr(drive.root == "/" ? 1 : drive.root.size());
    std::size_t pos = 0;
    while (pos < rest.size()) {
        if (rest[pos] == '/') {
            ++pos;
            continue;
        }
        std::size_t next = rest.find('/', pos);
        if (next == std::string::npos) next = rest.size();
        names.push_back(rest.substr(pos, next - pos));
        pos = next;
    }
    std::string dos;
    if (!host::aliases_of(host::current_drive, names, dos))
        return fail(message, message_size, "cannot read the directories above " + here);
    drive.cwd = names;
    drive.cwd_dos = dos;
    return true;
}

std::int16_t dos_current_drive() { return static_cast<std::int16_t>(host::current_drive); }

bool dos_drive_exists(std::int16_t drive) { return mapped(drive_number(drive)); }

bool dos_drive_ready(std::int16_t drive) {
    const int d = drive_number(drive);
    return is_image_drive(d) ? image::drive_error(d) == 0 : host::drive_ready(d);
}

bool dos_drive_is_image(std::int16_t drive) { return is_image_drive(drive_number(drive)); }

bool dos_select_drive(std::int16_t drive) {
    if (is_image_drive(drive)) return image::select_drive(drive);
    if (!usable(drive)) return false;
    if (!host::change_to(host::host_path(drive, drives[drive].cwd)))
        return host::fail_with(error_path_not_found);
    host::current_drive = drive;
    return true;
}

bool dos_get_directory(std::int16_t drive, char *out, std::size_t size) {
    const int d = drive_number(drive);
    return mapped(d) && fits(drives[d].cwd_dos, out, size);
}

bool dos_change_directory(const char *path) {
    int drive = 0;
    if (image::on_image(path, &drive)) return image::change_directory(path);
    host::Walk walk;
    if (!directory_of(path, walk)) return false;
    std::string dos;
    if (!host::aliases_of(walk.drive, walk.dir, dos) || !fits_dos_path(dos))
        return host::fail_with(error_path_not_found);
    if (walk.drive == host::current_drive && !host::change_to(host::host_path(walk.drive, walk.dir)))
        return host::fail_with(error_path_not_found);
    drives[walk.drive].cwd = walk.dir;
    drives[walk.drive].cwd_dos = dos;
    return true;
}

bool dos_full_path(const char *path, char *out, std::size_t size) {
    int drive = 0;
    if (image::on_image(path, &drive)) return image::full_path(path, out, size);
    host::Walk walk;
    if (!host::walk_path(path, walk)) return false;
    if (walk.last == ".") walk.last.clear();
    if (walk.last == "..") {
        if (!walk.dir.empty()) walk.dir.pop_back();
        walk.last.clear();
    }
    std::string dos;
    if (!host::aliases_of(walk.drive, walk.dir, dos)) return host::fail_with(error_path_not_found);
    std::string text(1, static_cast<char>('A' + walk.drive - 1));
    text += ":\\";
    text += dos;
    if (!walk.last.empty()) {
        if (!dos.empty()) text += '\\';
        text += walk.last;
    }
    return fits(text, out, size);
}

namespace {

bool file_system_of(const std::string &path, struct statvfs &fs) {
    const int fd = host::open_path(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const bool known = ::fstatvfs(fd, &fs) == 0;
    ::close(fd);
    return known;
}

}  // namespace

bool dos_disk_free(std::int16_t drive, DiskFree *out) {
    const int d = drive_number(drive);
    if (is_image_drive(d)) return image::disk_free(d, out);
    if (!usable(d)) return false;
    struct statvfs fs {};
    if (!file_system_of(host::host_path(d, drives[d].cwd), fs) && !file_system_of(drives[d].root, fs))
        return host::fail_with(error_path_not_found);
    out->cluster_bytes = static_cast<std::uint32_t>(fs.f_frsize);
    out->free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return true;
}

bool dos_host_path(const char *path, char *out, std::size_t size) {
    std::string host;
    return host::host_path_of(path, host) && fits(host, out, size);
}

}  // namespace zivo
