#include "platform/builtin_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "platform/dos_error.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/text_mode.h"

namespace zivo::interpreter {

namespace {

std::vector<std::string> pager_command() {
    std::vector<std::string> words;
    const char *pager = std::getenv("PAGER");
    if (pager != nullptr) {
        std::string word;
        for (const char *c = pager;; ++c) {
            if (*c == '\0' || *c == ' ' || *c == '\t') {
                if (!word.empty()) words.push_back(word);
                word.clear();
                if (*c == '\0') break;
            } else {
                word += *c;
            }
        }
        if (!words.empty()) {
            const std::string program = find_program(words[0]);
            if (!program.empty()) {
                words[0] = program;
                return words;
            }
            words.clear();
        }
    }
    for (const char *fallback : {"less", "more"}) {
        const std::string program = find_program(fallback);
        if (!program.empty()) return {program};
    }
    return {};
}

// Writes the source's bytes to fd; read_failed tells a source that could
// not be read from a failed write.
bool copy_bytes(const CopySource &source, int fd, bool &read_failed) {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const long got = source.read(buffer.data(), buffer.size());
        read_failed = got < 0;
        if (got <= 0) return got == 0;
        if (!write_all(fd, reinterpret_cast<const char *>(buffer.data()), static_cast<std::size_t>(got)))
            return false;
    }
}

int copy_failed(const std::string &message) {
    say((message.empty() ? "" : message + "\n") + "        0 file(s) copied\n");
    return 1;
}

// The text of an error of the path's drive itself; empty for any other error.
std::string drive_trouble(const std::string &dos_path, std::int16_t error) {
    char text[128];
    return dos_drive_error_text(dos_path.c_str(), error, text, sizeof text) ? std::string(text) : std::string{};
}

// The path parsed and its drive's backend; nullptr with the error left.
const DriveBackend *backend_for(const std::string &text, DosPath &path) {
    return parse_dos_path(text.c_str(), path) ? backend_of(path.drive) : nullptr;
}

// Opens the file that copy, tepo or list is given; false after saying why.
bool open_source(const std::string &name, CopySource &source, const std::function<int(const std::string &)> &fail) {
    DosPath path;
    const DriveBackend *backend = backend_for(name, path);
    if (backend != nullptr && backend->open_source(path, source)) return true;
    const std::int16_t error = last_error;
    const std::string trouble = drive_trouble(name, error);
    fail(!trouble.empty()                  ? trouble
         : error == error_access_denied ? "Access denied - " + name
                                        : "File not found - " + name);
    return false;
}

// The question before a file is replaced; true for Y.
bool overwrite_confirmed(const std::string &shown) {
    say("Overwrite " + shown + " (Yes/No)? ");
    const char answer = read_answer();
    // Esc or a key without a character is not echoed: an escape would
    // swallow the message that follows on the terminal.
    const bool printable = std::isprint(static_cast<unsigned char>(answer)) != 0;
    say((printable ? std::string(1, answer) : std::string{}) + "\n");
    return answer == 'y' || answer == 'Y';
}

// What a source that could not be read says: its drive's text for a data
// error where it has one, else nothing.
std::string source_trouble(const CopySource &source) {
    return drive_trouble(std::string(1, static_cast<char>('A' + source.drive - 1)) + ":", error_data);
}

// Why a copy into the target failed, by the error it left.
std::string write_trouble(std::int16_t error, const std::string &target_name, int drive) {
    const std::string trouble = drive_trouble(target_name.empty() ? "." : target_name, error);
    if (!trouble.empty()) return trouble;
    switch (error) {
        case error_same_file:
            return "File cannot be copied onto itself";
        case error_access_denied:
            return "Access denied - " + target_name;
        case error_file_exists:
            return "File exists - " + target_name;
        case error_disk_full:
            return "Insufficient disk space";
        case error_file_too_large:
            return std::string("File too large for drive ") + static_cast<char>('A' + drive - 1);
        case error_cross_linked:
            return target_name +
                   " shares clusters with another file, or its chain is broken. Nothing was written; check the "
                   "volume with fsck.fat.";
        default:
            return "Invalid path - " + target_name;
    }
}

// Copies the source to the target: into it when it is a folder, else to
// that name, in place of a file of that name after a question.
int copy_from(CopySource &source, const std::string &target_name) {
    const std::string target = target_name.empty() ? "." : target_name;
    DosPath path;
    const DriveBackend *backend = backend_for(target, path);
    if (backend == nullptr) {
        const bool unknown_drive = target.size() >= 2 && target[1] == ':';
        return copy_failed(unknown_drive ? "Invalid drive specification" : "Invalid path - " + target_name);
    }
    source.confirm = overwrite_confirmed;
    CopyTrouble trouble = CopyTrouble::none;
    if (!backend->copy_in(path, source, &trouble)) {
        if (trouble == CopyTrouble::declined) return copy_failed("");
        // A source that cannot be read says so where its drive has words for it.
        if (trouble == CopyTrouble::reading)
            return copy_failed(source_trouble(source));
        return copy_failed(write_trouble(last_error, target_name, path.drive));
    }
    say("        1 file(s) copied\n");
    return 0;
}

// The viewer of that name along PATH, else the user's pager; empty when none.
std::vector<std::string> viewer_command(const std::string &viewer) {
    const std::string program = find_program(viewer);
    return program.empty() ? pager_command() : std::vector<std::string>{program};
}

// A private read-only copy of a file of an image for a viewer: a folder of
// its own (mode 0700, from mkdtemp) under $TMPDIR or /tmp, holding the file
// under its host name with mode 0400. Both go, with whatever the viewer left
// in the folder, when the object does.
class ViewCopy {
public:
    ViewCopy() = default;
    ViewCopy(const ViewCopy &) = delete;
    ViewCopy &operator=(const ViewCopy &) = delete;
    ~ViewCopy() {
        if (folder_fd_ < 0) return;
        empty_folder(folder_fd_);
        ::close(folder_fd_);
        ::rmdir(folder_.c_str());
    }

    // false when no copy could be made; read_failed when the image could not be read.
    bool make(const CopySource &source, bool &read_failed) {
        read_failed = false;
        const char *base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/zivo-view-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        folder_ = pattern;
        folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_fd_ < 0) {
            ::rmdir(folder_.c_str());
            return false;
        }
        const int fd =
            ::openat(folder_fd_, source.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
        if (fd < 0) return false;
        bool written = copy_bytes(source, fd, read_failed);
        const timespec times[2] = {{source.accessed, source.accessed_ns}, {source.modified, source.modified_ns}};
        written = ::fchmod(fd, 0400) == 0 && written;
        ::futimens(fd, times);
        written = ::close(fd) == 0 && written;
        path_ = folder_ + "/" + source.name;
        return written;
    }

    const std::string &path() const { return path_; }

private:
    // Removes what the folder holds, folders in it too, never following a link.
    static void empty_folder(int folder) {
        const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            if (fd >= 0) ::close(fd);
            return;
        }
        std::vector<std::string> names;
        while (const dirent *entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        ::closedir(dir);
        for (const std::string &name : names) {
            if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR) continue;
            const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                empty_folder(inner);
                ::close(inner);
            }
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        }
    }

    std::string folder_;
    int folder_fd_ = -1;
    std::string path_;
};

// tepo and list on a file of a drive without host paths: the viewer gets a
// private copy, never a path into the drive, and edits stay in the copy.
int view_copy(const std::string &viewer, const std::string &file_name) {
    CopySource source;
    if (!open_source(file_name, source, [](const std::string &message) {
            say(message + "\n");
            return 1;
        }))
        return 1;
    std::vector<std::string> command = viewer_command(viewer);
    if (command.empty()) return bad_command();
    ViewCopy copy;
    bool read_failed = false;
    if (!copy.make(source, read_failed)) {
        say((read_failed ? source_trouble(source) : "No copy of " + file_name + " can be made to view it") + "\n");
        return 1;
    }
    command.push_back(copy.path());
    const int status = spawn(command);
    return status == not_run ? bad_command() : status;
}

}  // namespace

int change_directory(const std::string &argument) {
    if (argument.empty()) {
        say(current_directory_text(current_drive) + "\n");
        return 0;
    }
    if (dos_change_directory(argument.c_str())) return 0;
    const std::string message = drive_trouble(argument, last_error);
    say((message.empty() ? "Invalid directory" : message) + "\n");
    return 1;
}

int view(const std::string &viewer, const std::string &file) {
    if (file.empty()) return bad_command();
    DosPath path;
    const DriveBackend *backend = backend_for(file, path);
    if (backend != nullptr && !backend->host_paths) return view_copy(viewer, file);
    std::string host;
    if (backend == nullptr || !backend->host_path(path, host)) {
        const std::string message = drive_trouble(file, last_error);
        if (!message.empty()) {
            say(message + "\n");
            return 1;
        }
        host = file;
    }
    std::vector<std::string> command = viewer_command(viewer);
    if (command.empty()) return bad_command();
    command.push_back(host);
    const int status = spawn(command);
    return status == not_run ? bad_command() : status;
}

int copy(const std::string &source_name, const std::string &target_name) {
    if (source_name.empty()) return copy_failed("Required parameter missing");
    CopySource source;
    if (!open_source(source_name, source, copy_failed)) return 1;
    return copy_from(source, target_name);
}

}  // namespace zivo::interpreter
