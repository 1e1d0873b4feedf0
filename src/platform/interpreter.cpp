#include "platform/interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/host_paths.h"
#include "platform/terminal.h"

extern char **environ;

namespace zivo {

namespace {

constexpr int not_run = -1;

bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

bool ends_with_ignoring_case(const std::string &text, const char *tail) {
    const std::size_t length = std::strlen(tail);
    return text.size() >= length && equal_ignoring_case(text.c_str() + text.size() - length, tail);
}

void say(const std::string &text) {
    std::fflush(stdout);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

bool is_executable_file(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// sh reads a batch file: it needs no execute permission.
bool is_batch_file(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The file of that name along PATH that is usable, as execvp would find a
// program; empty when none.
std::string find_on_path(const std::string &name, bool (*usable)(const std::string &) = is_executable_file) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return usable(name) ? name : std::string{};
    const char *path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string directory = directories.substr(start, end - start);
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/" + name;
        if (usable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// Starts a program with an argument vector and waits for it. Returns its exit
// status, 128 + the signal that ended it, or not_run when it could not start.
int spawn(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return not_run;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return not_run;
    }
    if (child == 0) {
        for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE})
            ::signal(signal_number, SIG_DFL);
        ::execve(argv[0], argv.data(), environ);
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // Like system(): Ctrl-C and Ctrl-\ belong to the program while it runs.
    struct sigaction ignore {};
    struct sigaction old_interrupt {};
    struct sigaction old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_interrupt);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    int error = 0;
    ssize_t got;
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &old_interrupt, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (got == static_cast<ssize_t>(sizeof error)) return not_run;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return not_run;
}

std::string host_path_of(const std::string &dos_path) {
    char host[PATH_MAX];
    return dos_host_path(dos_path.c_str(), host, sizeof host) ? std::string(host) : std::string{};
}

// A word that names a DOS path (a drive or a backslash in it) is handed to a
// host program as the host path it resolves to.
std::string host_argument(const std::string &word) {
    const bool dos_like =
        word.find('\\') != std::string::npos ||
        (word.size() >= 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':');
    if (!dos_like) return word;
    const std::string host = host_path_of(word);
    return host.empty() ? word : host;
}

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
            const std::string program = find_on_path(words[0]);
            if (!program.empty()) {
                words[0] = program;
                return words;
            }
            words.clear();
        }
    }
    for (const char *fallback : {"less", "more"}) {
        const std::string program = find_on_path(fallback);
        if (!program.empty()) return {program};
    }
    return {};
}

int bad_command() {
    say("Bad command or file name\n");
    return not_run;
}

int change_directory_command(const std::string &argument) {
    if (argument.empty()) {
        char directory[PATH_MAX];
        if (dos_get_directory(0, directory, sizeof directory))
            say(std::string(1, static_cast<char>('A' + dos_current_drive() - 1)) + ":\\" + directory + "\n");
        return 0;
    }
    if (dos_change_directory(argument.c_str())) return 0;
    say("Invalid directory\n");
    return 1;
}

int view_command(const std::string &program_name, const std::string &argument) {
    std::string host = host_path_of(argument);
    if (host.empty()) host = argument;
    const std::string program = find_on_path(program_name);
    std::vector<std::string> command = program.empty() ? pager_command() : std::vector<std::string>{program};
    if (command.empty()) return bad_command();
    command.push_back(host);
    const int status = spawn(command);
    return status == not_run ? bad_command() : status;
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
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        const char *at = buffer;
        while (got > 0) {
            const ssize_t put = ::write(to, at, static_cast<std::size_t>(got));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            at += put;
            got -= put;
        }
    }
}

int copy_command(const std::string &source_name, const std::string &target_name) {
    const std::string source = host_path_of(source_name);
    struct stat source_stat {};
    if (source.empty() || ::stat(source.c_str(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode))
        return copy_failed("File not found - " + source_name);

    std::string target = host_path_of(target_name.empty() ? "." : target_name);
    if (target.empty()) {
        const bool unknown_drive = target_name.size() >= 2 && target_name[1] == ':' &&
                                   !dos_drive_exists(static_cast<std::int16_t>(
                                       std::toupper(static_cast<unsigned char>(target_name[0])) - 'A' + 1));
        return copy_failed(unknown_drive ? "Invalid drive specification" : "Invalid path - " + target_name);
    }
    struct stat target_stat {};
    bool exists = ::stat(target.c_str(), &target_stat) == 0;
    if (exists && S_ISDIR(target_stat.st_mode)) {
        target += "/" + base_name(source);
        exists = ::stat(target.c_str(), &target_stat) == 0;
    }
    if (exists && same_file(source_stat, target_stat))
        return copy_failed("File cannot be copied onto itself");
    if (exists && S_ISDIR(target_stat.st_mode)) return copy_failed("Access denied - " + target_name);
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
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return copy_failed("Access denied - " + source_name);
    // A new target is created exclusively, so nothing that appeared meanwhile is replaced.
    const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | (exists ? O_TRUNC : O_CREAT | O_EXCL),
                          source_stat.st_mode & 0777);
    if (to < 0) {
        ::close(from);
        return copy_failed(std::string(errno == EEXIST ? "File exists - " : "Access denied - ") +
                           target_name);
    }
    const bool copied = copy_bytes(from, to);
    // The umask has taken bits off a new file, and a replaced one kept its own.
    struct stat written {};
    if (copied && ::fstat(to, &written) == 0 && S_ISREG(written.st_mode))
        ::fchmod(to, source_stat.st_mode & 0777);
    ::close(from);
    const bool closed = ::close(to) == 0;
    if (!copied || !closed) {
        if (!exists) ::unlink(target.c_str());
        return copy_failed("Insufficient disk space");
    }
    const timespec times[2] = {source_stat.st_atim, source_stat.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    say("        1 file(s) copied\n");
    return 0;
}

int external_command(const char *const *words, std::size_t count) {
    std::string name = words[0];
    std::vector<std::string> command;
    if (ends_with_ignoring_case(name, ".bat")) {
        // A batch file: the current directory first, then PATH; sh runs it.
        std::string batch = host_path_of(name);
        if (!is_batch_file(batch)) batch = find_on_path(name, is_batch_file);
        if (batch.empty()) return bad_command();
        command = {"/bin/sh", batch};
    } else {
        const std::string program = find_on_path(host_argument(name));
        if (program.empty()) return bad_command();
        command = {program};
    }
    for (std::size_t i = 1; i < count; ++i) command.push_back(host_argument(words[i]));
    const int status = spawn(command);
    return status == not_run ? bad_command() : status;
}

int run_built_in(const char *line) {
    char storage[1024];
    const char *words[64];
    const std::size_t count = split_command_line(line, storage, sizeof storage, words, std::size(words));
    if (count == 0) return 0;
    const char *command = words[0];
    const std::string rest = count > 1 ? words[1] : "";
    if (equal_ignoring_case(command, "cd") || equal_ignoring_case(command, "chdir"))
        return change_directory_command(rest);
    if (equal_ignoring_case(command, "tepo") || equal_ignoring_case(command, "list"))
        return rest.empty() ? bad_command() : view_command(command, rest);
    if (equal_ignoring_case(command, "copy")) {
        if (rest.empty()) return copy_failed("Required parameter missing");
        return copy_command(rest, count > 2 ? words[2] : "");
    }
    return external_command(words, count);
}

}  // namespace

std::size_t split_command_line(const char *line, char *storage, std::size_t storage_size, const char **words,
                               std::size_t max_words) {
    std::size_t count = 0;
    std::size_t used = 0;
    const char *c = line;
    auto skip_blanks = [&c] {
        while (*c == ' ' || *c == '\t') ++c;
    };
    // Copies text up to the end (or to a blank when stop_at_blank) as one word.
    auto take_word = [&](bool stop_at_blank) {
        if (count == max_words || used >= storage_size) return false;
        words[count++] = storage + used;
        while (*c != '\0' && !(stop_at_blank && (*c == ' ' || *c == '\t')) && used + 1 < storage_size)
            storage[used++] = *c++;
        if (!stop_at_blank)
            while (used > 0 && storage + used > words[count - 1] &&
                   (storage[used - 1] == ' ' || storage[used - 1] == '\t'))
                --used;
        storage[used++] = '\0';
        return true;
    };
    skip_blanks();
    if (*c == '\0' || !take_word(true)) return count;
    const char *command = words[0];
    const bool whole_rest = equal_ignoring_case(command, "cd") || equal_ignoring_case(command, "chdir") ||
                            equal_ignoring_case(command, "tepo") || equal_ignoring_case(command, "list");
    const bool copy = equal_ignoring_case(command, "copy");
    skip_blanks();
    if (copy) {
        if (*c != '\0' && take_word(true)) {
            skip_blanks();
            if (*c != '\0') take_word(false);
        }
        return count;
    }
    if (whole_rest) {
        if (*c != '\0') take_word(false);
        return count;
    }
    while (*c != '\0') {
        if (!take_word(true)) break;
        skip_blanks();
    }
    return count;
}

int run_command(const char *line) {
    terminal_release();
    int status = not_run;
    const char *comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0') {
        const std::string program = find_on_path(comspec);
        if (!program.empty()) status = spawn({program, "/c", line});
    }
    if (status == not_run) {
        const std::string command_com = find_on_path("command.com");
        if (!command_com.empty()) status = spawn({command_com, "/c", line});
    }
    if (status == not_run) status = run_built_in(line);
    // Whatever ran may have changed any directory.
    host::forget_listings();
    if (status != 0) {
        say("Press any key to continue . . .");
        terminal_read_answer();
        say("\n");
    }
    terminal_reclaim();
    return status;
}

}  // namespace zivo
