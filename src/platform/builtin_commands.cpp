#include "platform/builtin_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/dos_error.h"
#include "platform/drives.h"
#include "platform/host_paths.h"
#include "platform/replace.h"
#include "platform/terminal.h"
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

// Copies the open source to the target: into it when it is a directory, else
// to that name through a temporary file beside it.
int copy_from(int from, const struct stat &source_stat, const std::string &source,
              const std::string &target_name) {
    std::string target = host_path_of(target_name.empty() ? "." : target_name);
    if (target.empty()) {
        const std::string message = not_ready(target_name.empty() ? "." : target_name);
        if (!message.empty()) return copy_failed(message);
        const bool unknown_drive = target_name.size() >= 2 && target_name[1] == ':' &&
                                   !dos_drive_exists(static_cast<std::int16_t>(
                                       std::toupper(static_cast<unsigned char>(target_name[0])) - 'A' + 1));
        return copy_failed(unknown_drive ? "Invalid drive specification" : "Invalid path - " + target_name);
    }
    if (is_directory(target)) target += "/" + base_name(source);
    // Whatever has the name counts, a link too (dangling or not); what it
    // shows decides the rest.
    struct stat entry {};
    struct stat target_stat {};
    const bool exists = host::stat_path(target, entry, false);
    if (exists && (!S_ISLNK(entry.st_mode) || !host::stat_path(target, target_stat))) target_stat = entry;
    if (exists && same_file(source_stat, target_stat))
        return copy_failed("File cannot be copied onto itself");
    if (exists && (S_ISDIR(target_stat.st_mode) || !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode))))
        return copy_failed("Access denied - " + target_name);
    if (exists) {
        say("Overwrite " + target + " (Yes/No)? ");
        const char answer = terminal_read_answer();
        // Esc or a key without a character is not echoed: an escape would
        // swallow the message that follows on the terminal.
        const bool printable = std::isprint(static_cast<unsigned char>(answer)) != 0;
        say((printable ? std::string(1, answer) : std::string{}) + "\n");
        if (answer != 'y' && answer != 'Y') return copy_failed("");
        if (S_ISREG(target_stat.st_mode) && (target_stat.st_mode & S_IWUSR) == 0)
            return copy_failed("Access denied - " + target_name);
    }
    host::Replacement replacement;
    if (!host::begin_replacement(target, exists, source_stat.st_mode & 0777, replacement))
        return copy_failed("Access denied - " + target_name);
    // A new file, or one in place of a link, gets the source's bits; the umask has taken some off.
    if (!(exists && S_ISREG(entry.st_mode))) ::fchmod(replacement.fd, source_stat.st_mode & 0777);
    const timespec times[2] = {source_stat.st_atim, source_stat.st_mtim};
    const bool copied = copy_bytes(from, replacement.fd);
    ::futimens(replacement.fd, times);
    const bool committed = host::commit_replacement(replacement, copied);
    const int error = errno;
    host::forget_listings();
    if (!committed)
        return copy_failed(error == EEXIST ? "File exists - " + target_name
                                           : std::string("Insufficient disk space"));
    say("        1 file(s) copied\n");
    return 0;
}

}  // namespace

int change_directory(const std::string &argument) {
    if (argument.empty()) {
        const int drive = host::current_drive;
        say(std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" + host::drives[drive].cwd_dos + "\n");
        return 0;
    }
    if (dos_change_directory(argument.c_str())) return 0;
    const std::string message = not_ready(argument);
    say((message.empty() ? "Invalid directory" : message) + "\n");
    return 1;
}

int view(const std::string &viewer, const std::string &file) {
    if (file.empty()) return bad_command();
    std::string host = host_path_of(file);
    if (host.empty()) {
        const std::string message = not_ready(file);
        if (!message.empty()) {
            say(message + "\n");
            return 1;
        }
        host = file;
    }
    const std::string program = find_program(viewer);
    std::vector<std::string> command = program.empty() ? pager_command() : std::vector<std::string>{program};
    if (command.empty()) return bad_command();
    command.push_back(host);
    const int status = spawn(command);
    return status == not_run ? bad_command() : status;
}

int copy(const std::string &source_name, const std::string &target_name) {
    if (source_name.empty()) return copy_failed("Required parameter missing");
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
    const int result = copy_from(from, source_stat, source, target_name);
    ::close(from);
    return result;
}

}  // namespace zivo::interpreter
