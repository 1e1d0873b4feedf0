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
#include "platform/drives.h"
#include "platform/host/host_paths.h"
#include "platform/image/image_drives.h"
#include "platform/host/replace.h"
#include "platform/terminal/terminal.h"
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

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string base_name(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int copy_failed(const std::string &message) {
    say((message.empty() ? "" : message + "\n") + "        0 file(s) copied\n");
    return 1;
}

// Copies the bytes from one file to the other.
bool copy_bytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(to, buffer, static_cast<std::size_t>(got))) return false;
    }
}

// Copies the stored bytes of a file of an image to a host file; read_failed
// tells a broken chain from a failed write.
bool copy_image_bytes(const image::File &file, int to, bool &read_failed) {
    fat::FileReader reader(file.volume, file.entry.entry.first_cluster, file.entry.entry.size);
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const long got = reader.read(buffer.data(), buffer.size());
        read_failed = got < 0;
        if (got <= 0) return got == 0;
        if (!write_all(to, reinterpret_cast<const char *>(buffer.data()), static_cast<std::size_t>(got)))
            return false;
    }
}

// What an error of an image drive itself says; empty for any other error.
std::string image_trouble(int drive, std::int16_t error) {
    const char letter = static_cast<char>('A' + drive - 1);
    switch (error) {
        case error_not_ready:
            return std::string("Not ready reading drive ") + letter;
        case error_not_fat:
            return std::string("Drive ") + letter + ": is not a FAT volume";
        case error_data:
            return std::string("Data error reading drive ") + letter;
        default:
            return {};
    }
}

bool is_directory(const std::string &path) {
    struct stat st {};
    return host::stat_path(path, st) && S_ISDIR(st.st_mode);
}

// "Not ready reading drive D" when the DOS path lies on a drive whose folder
// is missing; empty otherwise.
std::string not_ready(const std::string &dos_path) {
    host::Walk walk;
    if (host::walk_path(dos_path.c_str(), walk) || host::last_error != error_not_ready) return {};
    return std::string("Not ready reading drive ") + static_cast<char>('A' + walk.drive - 1);
}

// What was wrong with the drive of a DOS path that a service just failed on:
// for an image drive its own error, else as not_ready.
std::string drive_trouble(const std::string &dos_path) {
    int drive = 0;
    if (image::on_image(dos_path.c_str(), &drive)) return image_trouble(drive, host::last_error);
    return not_ready(dos_path);
}

// What copy copies: a host file held open, or a file of an image.
struct CopySource {
    std::string name;                   // the name its copy takes in a folder
    const struct stat *host = nullptr;  // a host file's status; nullptr for a file of an image
    mode_t mode = 0666;                 // of a new copy
    timespec times[2]{};                // access and modification time of the copy
    std::function<bool(int to, bool &read_failed)> copy_to;
    std::string read_trouble;  // said when reading it fails
    // For a copy into an image: its bytes one piece after another, and how many.
    std::function<long(std::uint8_t *, std::size_t)> read;
    std::uint64_t size = 0;
    const image::File *image_file = nullptr;  // the source, when it lies in an image
};

// The question before a file is replaced; true for Y.
bool overwrite_confirmed(const std::string &shown) {
    say("Overwrite " + shown + " (Yes/No)? ");
    const char answer = terminal_read_answer();
    // Esc or a key without a character is not echoed: an escape would
    // swallow the message that follows on the terminal.
    const bool printable = std::isprint(static_cast<unsigned char>(answer)) != 0;
    say((printable ? std::string(1, answer) : std::string{}) + "\n");
    return answer == 'y' || answer == 'Y';
}

// Why a copy into an image failed, by the error it left.
std::string image_write_trouble(int drive, std::int16_t error, const std::string &target_name) {
    const char letter = static_cast<char>('A' + drive - 1);
    switch (error) {
        case error_write_protect:
            return std::string("Write protect error writing drive ") + letter;
        case error_sharing_violation:
            return std::string("Drive ") + letter + ": is in use by another program";
        case error_disk_full:
            return "Insufficient disk space";
        case error_file_too_large:
            return std::string("File too large for drive ") + letter;
        case error_folder_full:
            return "File creation error";
        case error_file_exists:
            return "File cannot be copied onto itself";
        case error_access_denied:
            return "Access denied - " + target_name;
        default: {
            const std::string trouble = image_trouble(drive, error);
            return trouble.empty() ? "Invalid path - " + target_name : trouble;
        }
    }
}

int copy_into_image(const CopySource &source, const std::string &target_name, int drive) {
    image::CopyIn in;
    in.file = source.image_file;
    in.size = source.size;
    in.modified = source.times[1].tv_sec;
    in.read = source.read;
    in.confirm = overwrite_confirmed;
    image::CopyTrouble trouble = image::CopyTrouble::none;
    if (!image::copy_in(target_name.empty() ? "." : target_name.c_str(), source.name, in, &trouble)) {
        if (trouble == image::CopyTrouble::declined) return copy_failed("");
        return copy_failed(trouble == image::CopyTrouble::reading
                               ? source.read_trouble
                               : image_write_trouble(drive, host::last_error, target_name));
    }
    say("        1 file(s) copied\n");
    return 0;
}

// Copies the source to the target: into it when it is a directory, else to
// that name through a temporary file beside it.
int copy_from(const CopySource &source, const std::string &target_name) {
    int image_drive = 0;
    if (image::on_image(target_name.empty() ? "." : target_name.c_str(), &image_drive))
        return copy_into_image(source, target_name, image_drive);
    std::string target = host_path_of(target_name.empty() ? "." : target_name);
    if (target.empty()) {
        const std::string message = not_ready(target_name.empty() ? "." : target_name);
        if (!message.empty()) return copy_failed(message);
        const bool unknown_drive = target_name.size() >= 2 && target_name[1] == ':' &&
                                   !dos_drive_exists(static_cast<std::int16_t>(
                                       std::toupper(static_cast<unsigned char>(target_name[0])) - 'A' + 1));
        return copy_failed(unknown_drive ? "Invalid drive specification" : "Invalid path - " + target_name);
    }
    if (is_directory(target)) target += "/" + source.name;
    // Whatever has the name counts, a link too (dangling or not); what it
    // shows decides the rest.
    struct stat entry {};
    struct stat target_stat {};
    const bool exists = host::stat_path(target, entry, false);
    if (exists && (!S_ISLNK(entry.st_mode) || !host::stat_path(target, target_stat))) target_stat = entry;
    if (exists && source.host != nullptr && same_file(*source.host, target_stat))
        return copy_failed("File cannot be copied onto itself");
    if (exists && (S_ISDIR(target_stat.st_mode) || !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode))))
        return copy_failed("Access denied - " + target_name);
    if (exists) {
        if (!overwrite_confirmed(target)) return copy_failed("");
        if (S_ISREG(target_stat.st_mode) && (target_stat.st_mode & S_IWUSR) == 0)
            return copy_failed("Access denied - " + target_name);
    }
    host::Replacement replacement;
    if (!host::begin_replacement(target, exists, source.mode, replacement))
        return copy_failed("Access denied - " + target_name);
    // A new file, or one in place of a link, gets a host source's bits; the umask has taken some off.
    if (source.host != nullptr && !(exists && S_ISREG(entry.st_mode))) ::fchmod(replacement.fd, source.mode);
    bool read_failed = false;
    const bool copied = source.copy_to(replacement.fd, read_failed);
    ::futimens(replacement.fd, source.times);
    const bool committed = host::commit_replacement(replacement, copied);
    const int error = errno;
    host::forget_listings();
    if (!committed)
        return copy_failed(read_failed       ? source.read_trouble
                           : error == EEXIST ? "File exists - " + target_name
                                             : std::string("Insufficient disk space"));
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
    bool make(const image::File &file, bool &read_failed) {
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
        const std::string name = image::host_name_for(file.entry);
        const int fd =
            ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
        if (fd < 0) return false;
        bool written = copy_image_bytes(file, fd, read_failed);
        const timespec stamp{image::host_time(file.entry.entry.date, file.entry.entry.time), 0};
        const timespec times[2] = {stamp, stamp};
        written = ::fchmod(fd, 0400) == 0 && written;
        ::futimens(fd, times);
        written = ::close(fd) == 0 && written;
        path_ = folder_ + "/" + name;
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

// tepo and list on a file of an image: the viewer gets a private copy, never
// a path into the image, and edits stay in the copy.
int view_image_file(const std::string &viewer, const std::string &file_name, int drive) {
    image::File file;
    if (!image::find_file(file_name.c_str(), &file)) {
        const std::string trouble = image_trouble(drive, host::last_error);
        say((trouble.empty() ? "File not found - " + file_name : trouble) + "\n");
        return 1;
    }
    std::vector<std::string> command = viewer_command(viewer);
    if (command.empty()) return bad_command();
    ViewCopy copy;
    bool read_failed = false;
    if (!copy.make(file, read_failed)) {
        say((read_failed ? image_trouble(drive, error_data)
                         : "No copy of " + file_name + " can be made to view it") +
            "\n");
        return 1;
    }
    command.push_back(copy.path());
    const int status = spawn(command);
    return status == not_run ? bad_command() : status;
}

}  // namespace

int change_directory(const std::string &argument) {
    if (argument.empty()) {
        const int drive = host::current_drive;
        say(std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" + host::drives[drive].cwd_dos + "\n");
        return 0;
    }
    if (dos_change_directory(argument.c_str())) return 0;
    const std::string message = drive_trouble(argument);
    say((message.empty() ? "Invalid directory" : message) + "\n");
    return 1;
}

int view(const std::string &viewer, const std::string &file) {
    if (file.empty()) return bad_command();
    int drive = 0;
    if (image::on_image(file.c_str(), &drive)) return view_image_file(viewer, file, drive);
    std::string host = host_path_of(file);
    if (host.empty()) {
        const std::string message = not_ready(file);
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
    int drive = 0;
    if (image::on_image(source_name.c_str(), &drive)) {
        image::File file;
        if (!image::find_file(source_name.c_str(), &file)) {
            const std::string trouble = image_trouble(drive, host::last_error);
            return copy_failed(trouble.empty() ? "File not found - " + source_name : trouble);
        }
        // The stored bytes, dated as the entry is (DOS keeps local time).
        CopySource source;
        source.name = image::host_name_for(file.entry);
        const timespec stamp{image::host_time(file.entry.entry.date, file.entry.entry.time), 0};
        source.times[0] = source.times[1] = stamp;
        source.copy_to = [&file](int to, bool &read_failed) {
            return copy_image_bytes(file, to, read_failed);
        };
        auto reader = std::make_shared<fat::FileReader>(file.volume, file.entry.entry.first_cluster,
                                                        file.entry.entry.size);
        source.read = [reader](std::uint8_t *buffer, std::size_t size) { return reader->read(buffer, size); };
        source.size = file.entry.entry.size;
        source.image_file = &file;
        source.read_trouble = image_trouble(drive, error_data);
        return copy_from(source, target_name);
    }
    const std::string source = host_path_of(source_name);
    const std::string source_not_ready = source.empty() ? not_ready(source_name) : std::string{};
    if (!source_not_ready.empty()) return copy_failed(source_not_ready);
    struct stat source_stat {};
    if (source.empty() || !host::stat_path(source, source_stat) || !S_ISREG(source_stat.st_mode))
        return copy_failed("File not found - " + source_name);
    // Opened without waiting, and looked at again: what is read is what was checked.
    const int from = host::open_path(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return copy_failed("Access denied - " + source_name);
    struct stat opened {};
    if (::fstat(from, &opened) != 0 || !same_file(opened, source_stat)) {
        ::close(from);
        return copy_failed("File not found - " + source_name);
    }
    const int from_flags = ::fcntl(from, F_GETFL);
    if (from_flags >= 0) ::fcntl(from, F_SETFL, from_flags & ~O_NONBLOCK);
    CopySource host_source;
    host_source.name = base_name(source);
    host_source.host = &source_stat;
    host_source.mode = source_stat.st_mode & 0777;
    host_source.times[0] = source_stat.st_atim;
    host_source.times[1] = source_stat.st_mtim;
    host_source.copy_to = [from](int to, bool &) { return copy_bytes(from, to); };
    host_source.read = [from](std::uint8_t *buffer, std::size_t size) {
        ssize_t got;
        do got = ::read(from, buffer, size);
        while (got < 0 && errno == EINTR);
        return static_cast<long>(got);
    };
    host_source.size = static_cast<std::uint64_t>(source_stat.st_size);
    const int result = copy_from(host_source, target_name);
    ::close(from);
    return result;
}

}  // namespace zivo::interpreter
