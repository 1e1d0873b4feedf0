/*
 * Keeps the table of drive letters, fills it from a mapping text and turns DOS paths into a drive,
 * folders and a name. map_drives must run first: it empties the table, mounts the roots and makes
 * the working directory current. After that a path is parsed, its drive's backend looked up and
 * the work left to that backend; backend_of leaves the error when there is none. open_container
 * shows an image's volumes as drives and marks them with a common number, by which close_container
 * finds them again.
 */
#include "platform/drive_table.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_error.h"

namespace zivo {

// Indexed by drive number, A as 1; slot 0 stays without a backend, so 0 can mean no drive.
Drive drive_table[last_drive + 1];
int current_drive = 0;
std::string start_folder;

namespace {

// Each root is offered to the backends in this order: an image takes what
// it can read as one, a folder drive anything else.
const DriveBackend *const mount_order[] = {&image_backend, &host_backend};

std::vector<std::string> split(const std::string &text, bool backslash_too) {
    // Starting with one empty part means the result is never empty: "" gives one empty name, "/a/"
    // gives "", "a" and "".
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '/' || (backslash_too && c == '\\'))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Names of a host path, "." and ".." applied without looking at the disk.
std::vector<std::string> host_names(const std::string &host) {
    std::vector<std::string> names;
    walk_folders(
        split(host, false),
        [&] {
            if (!names.empty()) names.pop_back();
        },
        [&](const std::string &name) {
            names.push_back(name);
            return true;
        });
    return names;
}

bool fail(char *message, std::size_t size, const std::string &text) {
    if (size > 0) std::snprintf(message, size, "zivo: %s", text.c_str());
    return false;
}

// The host directory's names below the drive's root, "" and "." skipped.
std::vector<std::string> names_below(const std::string &root, const std::string &here) {
    std::vector<std::string> names;
    // here must lie at or below root. With root "/srv" and here "/srv/a/b" the rest is "/a/b",
    // whose empty first part is dropped, leaving a and b.
    for (const std::string &name : split(here.substr(root == "/" ? 1 : root.size()), false))
        if (!name.empty()) names.push_back(name);
    return names;
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_dot_name(const std::string &name) { return name == "." || name == ".."; }

bool equal_ignoring_case(const std::string &a, const char *b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Calls up and down in path order and stops at the first down that returns false. up cannot stop
// the walk, so it must itself cope with ".." at the root.
bool walk_folders(const std::vector<std::string> &folders, const std::function<void()> &up,
                  const std::function<bool(const std::string &)> &down) {
    for (const std::string &part : folders) {
        if (part.empty() || part == ".") continue;
        if (part == "..")
            up();
        else if (!down(part))
            return false;
    }
    return true;
}

// Picks the drive with the deepest root that holds the directory: with C on / and D on /srv,
// /srv/a/b gives D and below a, b. Comparing whole names keeps /srvx off D. Equal depth leaves the
// lower letter; with no match it returns 0 and below is untouched.
int drive_of_host_directory(const std::string &directory, std::vector<std::string> &below) {
    const std::vector<std::string> names = host_names(directory);
    int best = 0;
    std::size_t best_depth = 0;
    for (int d = 1; d <= last_drive; ++d) {
        const Drive &drive = drive_table[d];
        if (drive.backend == nullptr || !drive.backend->host_paths) continue;
        for (const std::string *root : {&drive.root, &drive.root_as_given}) {
            const std::vector<std::string> root_names = host_names(*root);
            if (root_names.size() > names.size()) continue;
            if (!std::equal(root_names.begin(), root_names.end(), names.begin())) continue;
            if (best == 0 || root_names.size() > best_depth) {
                best = d;
                best_depth = root_names.size();
            }
        }
    }
    if (best != 0) below.assign(names.begin() + static_cast<long>(best_depth), names.end());
    return best;
}

bool parse_dos_path(const char *text, DosPath &path) {
    const std::string whole(text);
    path = DosPath{};
    if (!whole.empty() && whole[0] == '/') {
        // A host path when its directory lies on a drive.
        std::vector<std::string> parts = split(whole, true);
        std::string directory;
        for (std::size_t i = 1; i + 1 < parts.size(); ++i) directory += "/" + parts[i];
        path.drive = drive_of_host_directory(directory.empty() ? "/" : directory, path.folders);
        if (path.drive != 0) {
            path.from_root = true;
            path.name = parts.back();
            return true;
        }
    }
    // A text with a leading / that lay on no drive arrives here too, and its / then means the
    // current drive's root.
    std::size_t i = 0;
    path.drive = current_drive;
    if (whole.size() >= 2 && std::isalpha(static_cast<unsigned char>(whole[0])) && whole[1] == ':') {
        path.drive = std::toupper(static_cast<unsigned char>(whole[0])) - 'A' + 1;
        i = 2;
    }
    if (backend_of(path.drive) == nullptr) return false;
    path.from_root = i < whole.size() && is_separator(whole[i]);
    // "C:WORK\A.TXT" has from_root false, folder WORK and name A.TXT; "C:\WORK\" has folder WORK
    // and an empty name. split gives at least one part, so back() and pop_back() are valid.
    path.folders = split(whole.substr(path.from_root ? i + 1 : i), true);
    path.name = path.folders.back();
    path.folders.pop_back();
    return true;
}

const DriveBackend *backend_of(int drive) {
    // A number outside the table fails like a letter with no drive, and the error is left here so
    // that callers need only test for null.
    if (drive >= 1 && drive <= last_drive && drive_table[drive].backend != nullptr)
        return drive_table[drive].backend;
    fail_with(error_path_not_found);
    return nullptr;
}

bool host_path_of(const char *dos_path, std::string &host) {
    DosPath path;
    const DriveBackend *backend = parse_dos_path(dos_path, path) ? backend_of(path.drive) : nullptr;
    return backend != nullptr && backend->host_path(path, host);
}

bool is_copy_source(const CopySource &source, int drive, const FileIdentity &identity) {
    // Identities are compared within one backend, since the union in FileIdentity holds host or
    // image data by the kind of drive. Both drive numbers must be within the table.
    const DriveBackend *backend = drive_table[drive].backend;
    return backend != nullptr && backend == drive_table[source.drive].backend &&
           backend->same_file(source.drive, source.identity, drive, identity);
}

void clear_bindings() {
    for (const DriveBackend *backend : mount_order) backend->clear_binding();
}

bool stream_identity(std::FILE *stream, FileIdentity *identity) {
    for (const DriveBackend *backend : mount_order)
        if (backend->text_identity(stream, identity)) return true;
    return false;
}

std::string current_directory_text(int drive) {
    return std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" + drive_table[drive].cwd_dos;
}

namespace {

int highest_letter_in_use() {
    int highest = 0;
    for (int d = 1; d <= last_drive; ++d)
        if (drive_table[d].backend != nullptr) highest = d;
    return highest;
}

// count letters after the highest one in use, all or none.
bool take_letters(int count, int letters[]) {
    // Gaps are not used: with C and F in use, two letters are G and H. The letters are chosen, not
    // reserved, so they must be mounted before the next call. A count of 0 succeeds even when the
    // last letter is in use.
    const int first = highest_letter_in_use() + 1;
    if (first + count - 1 > last_drive) return false;
    for (int i = 0; i < count; ++i) letters[i] = first + i;
    return true;
}

bool mount_on(int letter, const DriveBackend *backend, const std::string &root) {
    Drive &drive = drive_table[letter];
    drive = Drive{};
    drive.root_as_given = root;
    // The slot is reset before mount, so what mount writes there stays; a failure clears it again
    // and leaves the letter free.
    if (!backend->mount(letter, root)) {
        drive = Drive{};
        return false;
    }
    drive.backend = backend;
    return true;
}

// The other volumes of each mapped drive's root, on letters of their own in
// letter order of the drives, each after the highest letter in use.
void map_other_volumes() {
    // Fixed before the loop, so the drives added below are not asked for other volumes in turn.
    const int mapped = highest_letter_in_use();
    for (int d = 1; d <= mapped; ++d) {
        const DriveBackend *backend = drive_table[d].backend;
        if (backend == nullptr || backend->other_volumes == nullptr) continue;
        std::string roots[max_container_volumes];
        const int count = backend->other_volumes(d, roots, max_container_volumes);
        for (int i = 0; i < count; ++i) {
            int letter = 0;
            if (!take_letters(1, &letter)) return;
            // A volume that fails to mount uses no letter: the next one is offered the same.
            mount_on(letter, backend, roots[i]);
        }
    }
}

// The name and the folder of a DOS path "C:\WORK\DISK.IMG": "DISK.IMG", "C:\WORK".
void split_last(const std::string &text, std::string &folder, std::string &name) {
    // "C:DISK.IMG" has no backslash and gives folder "C:" and name "DISK.IMG"; the text must
    // therefore begin with a letter and a colon.
    const std::size_t last = text.find_last_of('\\');
    folder = last == std::string::npos ? text.substr(0, 2) : text.substr(0, last);
    name = last == std::string::npos ? text.substr(2) : text.substr(last + 1);
}

}  // namespace

// Returns the drive of the container's first volume, 0 when the file is not one that can be opened
// this way, or -1 on a failure.
int open_container(const char *dos_path, const FileIdentity &identity, std::uint16_t date, std::uint16_t time,
                   std::string &message) {
    DosPath path;
    if (!parse_dos_path(dos_path, path)) return 0;
    const DriveBackend *from = drive_table[path.drive].backend;
    std::string host;
    if (from == nullptr || !from->host_paths || !from->host_path(path, host)) return 0;
    for (const DriveBackend *backend : mount_order) {
        if (backend->open_container == nullptr) continue;
        std::string roots[max_container_volumes];
        // An entry other than 0 names a drive that shows the volume already; such a volume gets no
        // new letter.
        int shown_by[max_container_volumes] = {};
        const int count = backend->open_container(host, identity, roots, shown_by, max_container_volumes, message);
        if (count < 0) return -1;
        if (count == 0) continue;
        std::string folder;
        std::string name;
        split_last(dos_path, folder, name);
        int needed = 0;
        for (int i = 0; i < count; ++i)
            if (shown_by[i] == 0) ++needed;
        int letters[max_container_volumes] = {};
        if (!take_letters(needed, letters)) {
            message = "No drive letter is free to open " + name + ".";
            return -1;
        }
        int next = 0;
        for (int i = 0; i < count; ++i) {
            if (shown_by[i] != 0) continue;
            // next moves on only after a successful mount, so a volume that fails leaves no gap in
            // the letters.
            if (!mount_on(letters[next], backend, roots[i])) continue;
            // Tells close_container to unmount this drive; one that was there before keeps its
            // letter.
            drive_table[letters[next]].letter_taken = true;
            shown_by[i] = letters[next++];
        }
        const std::size_t slash = host.find_last_of('/');
        const std::string host_folder = slash == 0 ? "/" : host.substr(0, slash);
        for (int i = 0; i < count; ++i) {
            if (shown_by[i] == 0) continue;
            Drive &drive = drive_table[shown_by[i]];
            // The common number is the first volume's drive: with volumes on G and H both hold 7,
            // so closing either closes both.
            drive.entered_with = shown_by[0] != 0 ? shown_by[0] : shown_by[i];
            drive.entered_folder = folder;
            drive.entered_host_folder = host_folder;
            drive.entered_name = name;
            drive.entered_date = date;
            drive.entered_time = time;
        }
        if (shown_by[0] == 0) {
            message = "Cannot open " + name + ".";
            return -1;
        }
        return shown_by[0];
    }
    return 0;
}

void close_container(int drive) {
    if (drive < 1 || drive > last_drive) return;
    // Copied out first, since the loop resets the given drive's own entry as well.
    const int with = drive_table[drive].entered_with;
    if (with == 0) return;
    clear_bindings();
    for (int d = 1; d <= last_drive; ++d) {
        Drive &entered = drive_table[d];
        if (entered.entered_with != with) continue;
        if (entered.letter_taken) {
            entered.backend->end_search();
            if (entered.backend->unmount != nullptr) entered.backend->unmount(d);
            entered = Drive{};
            continue;
        }
        // A drive that was there before the container was opened stays mounted and loses just its
        // entered mark.
        entered.entered_with = 0;
        entered.entered_folder.clear();
        entered.entered_host_folder.clear();
        entered.entered_name.clear();
    }
}

bool map_drives(const char *map, char *message, std::size_t message_size) {
    // Unmounting comes before the table is emptied and is offered to both backends for every
    // letter, so a second call starts afresh.
    for (int d = 1; d <= last_drive; ++d)
        for (const DriveBackend *backend : mount_order)
            if (backend->unmount != nullptr) backend->unmount(d);
    for (Drive &d : drive_table) d = Drive{};
    current_drive = 0;
    clear_bindings();
    for (const DriveBackend *backend : mount_order) backend->end_search();
    const std::string spec = (map == nullptr || *map == '\0') ? "C=/" : map;

    std::size_t start = 0;
    // start reaches size() + 1 after the last item, which ends the loop; a doubled or trailing ;
    // gives an empty item that is skipped.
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
        if (drive_table[letter].backend != nullptr)
            return fail(message, message_size,
                        "ZIVO_DRIVES: drive " + item.substr(0, 1) + " is mapped twice");
        if (root[0] != '/')
            return fail(message, message_size, "ZIVO_DRIVES: " + root + " is not an absolute path");
        Drive &drive = drive_table[letter];
        drive.root_as_given = root;
        for (const DriveBackend *backend : mount_order) {
            if (!backend->mount(letter, root)) continue;
            drive.backend = backend;
            break;
        }
    }
    // The start drive has host paths: without a drive that has them, the
    // first free letter from C on maps the host's root.
    bool folder_mapped = false;
    for (const Drive &d : drive_table) folder_mapped = folder_mapped || (d.backend != nullptr && d.backend->host_paths);
    if (!folder_mapped) {
        int letter = 0;
        for (int d = 3; d <= last_drive && letter == 0; ++d)
            if (drive_table[d].backend == nullptr) letter = d;
        for (int d = 1; d <= 2 && letter == 0; ++d)
            if (drive_table[d].backend == nullptr) letter = d;
        if (letter == 0) return fail(message, message_size, "ZIVO_DRIVES leaves no letter for the host's root");
        drive_table[letter].root_as_given = "/";
        host_backend.mount(letter, "/");
        drive_table[letter].backend = &host_backend;
    }
    // Comes after the loop and the host's root, since other volumes go behind the highest letter
    // in use and must not take a letter the mapping names.
    map_other_volumes();

    char *cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return fail(message, message_size, "cannot read the working directory");
    const std::string here(cwd);
    std::free(cwd);
    start_folder = here;
    std::size_t best_length = 0;
    for (int d = 1; d <= last_drive; ++d) {
        const Drive &drive = drive_table[d];
        if (drive.backend == nullptr || !drive.backend->host_paths || drive.backend->drive_error(d) != 0)
            continue;
        const std::string &root = drive.root;
        // The slash test keeps /srv from holding /srvx: the first 4 characters agree, but the
        // fifth is x.
        const bool inside = root == "/" || here == root ||
                            (here.compare(0, root.size(), root) == 0 && here[root.size()] == '/');
        // The longest root wins: with C on / and D on /srv, a start in /srv/a makes D current and
        // a its folder.
        if (inside && (current_drive == 0 || root.size() > best_length)) {
            current_drive = d;
            best_length = root.size();
        }
    }
    if (current_drive == 0)
        return fail(message, message_size, "the working directory " + here + " lies on no drive of ZIVO_DRIVES");

    // The start directory's names below the root, made current as cd makes a directory current.
    DosPath path;
    path.drive = current_drive;
    path.from_root = true;
    path.folders = names_below(drive_table[current_drive].root, here);
    if (!drive_table[current_drive].backend->change_directory(path))
        return fail(message, message_size, "cannot read the directories above " + here);
    return true;
}

}  // namespace zivo
