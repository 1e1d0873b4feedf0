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
#include <string>
#include <vector>

#include "platform/builtin_commands.h"
#include "platform/console.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/host/host_paths.h"
#include "platform/terminal/terminal.h"
#include "platform/text_mode.h"
#include "platform/video.h"

extern char **environ;

namespace zivo {

namespace {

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

bool is_executable_file(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// sh reads a batch file: it needs no execute permission.
bool is_batch_file(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The file of that name along PATH that is usable; a name holding '/' only
// as it is, and only when absolute. An empty or relative element of PATH is
// skipped: it would mean the working directory, which follows the folder
// being browsed. Empty when none.
std::string find_on_path(const std::string &name, bool (*usable)(const std::string &)) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name[0] == '/' && usable(name) ? name : std::string{};
    const char *path = std::getenv("PATH");
    const std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string directory = directories.substr(start, end - start);
        start = end + 1;
        if (directory.empty() || directory[0] != '/') continue;
        const std::string candidate = directory + "/" + name;
        if (usable(candidate)) return candidate;
    }
    return {};
}

// A word that names a DOS path: a drive or a backslash in it.
bool is_dos_path(const std::string &word) {
    return word.find('\\') != std::string::npos ||
           (word.size() >= 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':');
}

// An absolute DOS path: "\X" or "C:\X", not "X\Y" or "C:X".
bool is_absolute_dos_path(const std::string &word) {
    const std::size_t start = word.size() >= 2 && word[1] == ':' ? 2 : 0;
    return start < word.size() && (word[start] == '\\' || word[start] == '/');
}


// While run_command runs: whether the built-in interpreter's texts go into
// the box on the program's screen, and whether the terminal has been handed
// to another program (whose screen the texts then follow, as on DOS).
bool running = false;
bool in_box = false;
bool handed_over = false;

bool boxing() { return running && in_box && !handed_over; }

// Gives the terminal to another program, once for the command.
void hand_over() {
    if (!running || handed_over) return;
    handed_over = true;
    terminal_release();
}

}  // namespace

namespace interpreter {

void say(const std::string &text) {
    if (boxing()) {
        command_box_say(text);
        return;
    }
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text.data(), text.size());
}

char read_answer() {
    if (!boxing()) return terminal_read_answer();
    // The cursor shows where the answer goes, then hides again if it was hidden.
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    bios_set_cursor_shape(0x0607);
    const char answer = static_cast<char>(terminal_read_key() & 0xFF);
    bios_set_cursor_shape(shape);
    return answer;
}

int bad_command() {
    say("Bad command or file name\n");
    return not_run;
}

std::string find_program(const std::string &name) { return find_on_path(name, is_executable_file); }

int spawn(const std::vector<std::string> &arguments) {
    hand_over();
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
    std::string host;
    return zivo::host_path_of(dos_path.c_str(), host) ? host : std::string{};
}

}  // namespace interpreter

namespace {

using interpreter::bad_command;
using interpreter::find_program;
using interpreter::host_path_of;
using interpreter::not_run;
using interpreter::say;
using interpreter::spawn;

// A word that names a DOS path is handed to a host program as the host path
// it resolves to.
std::string host_argument(const std::string &word) {
    if (!is_dos_path(word)) return word;
    const std::string host = host_path_of(word);
    return host.empty() ? word : host;
}

// The host file a command word names as a program or batch file: a name
// along PATH (zivouser.bat first in the config folder), or an absolute path
// as it is. A relative path is never run: it would be the folder browsed.
std::string find_command(const std::string &name, bool batch) {
    bool (*usable)(const std::string &) = batch ? is_batch_file : is_executable_file;
    if (is_dos_path(name)) {
        if (!is_absolute_dos_path(name)) return {};
        const std::string host = host_path_of(name);
        return host.empty() ? std::string{} : find_on_path(host, usable);
    }
    if (batch && equal_ignoring_case(name.c_str(), "zivouser.bat")) {
        const std::string folder = host::config_folder();
        if (!folder.empty() && usable(folder + "/zivouser.bat")) return folder + "/zivouser.bat";
        return find_on_path("zivouser.bat", usable);
    }
    return find_on_path(name, usable);
}

int external_command(const char *const *words, std::size_t count) {
    const std::string name = words[0];
    const bool batch = ends_with_ignoring_case(name, ".bat");
    const std::string file = find_command(name, batch);
    if (file.empty()) return bad_command();
    // sh reads a batch file.
    std::vector<std::string> command =
        batch ? std::vector<std::string>{"/bin/sh", file} : std::vector<std::string>{file};
    for (std::size_t i = 1; i < count; ++i) command.push_back(host_argument(words[i]));
    const int status = spawn(command);
    return status == not_run ? bad_command() : status;
}

int run_built_in(const char *line) {
    // Room for every word of the line: each is a part of it, and the blank
    // after it makes room for its NUL.
    const std::size_t length = std::strlen(line);
    std::vector<char> storage(length + 1);
    std::vector<const char *> words(length / 2 + 1);
    const std::size_t count =
        split_command_line(line, storage.data(), storage.size(), words.data(), words.size());
    if (count == 0) return 0;
    const char *command = words[0];
    const std::string rest = count > 1 ? words[1] : "";
    if (equal_ignoring_case(command, "cd") || equal_ignoring_case(command, "chdir"))
        return interpreter::change_directory(rest);
    if (equal_ignoring_case(command, "tepo") || equal_ignoring_case(command, "list"))
        return interpreter::view(command, rest);
    if (equal_ignoring_case(command, "copy")) return interpreter::copy(rest, count > 2 ? words[2] : "");
    return external_command(words.data(), count);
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

namespace {

// The command interpreter that runs a line when the built-in one does not.
bool other_interpreter() {
    const char *comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0' && !find_program(comspec).empty()) return true;
    return !find_program("command.com").empty();
}

// A folder with the home shortened to "~".
std::string shown_folder(const std::string &folder) {
    const char *home = std::getenv("HOME");
    const std::string prefix = home != nullptr && home[0] == '/' ? home : "";
    if (!prefix.empty() && (folder == prefix || folder.rfind(prefix + "/", 0) == 0))
        return "~" + folder.substr(prefix.size());
    return folder;
}

}  // namespace

bool dos_command_found(const char *name, char *looked_in, std::size_t size) {
    if (other_interpreter()) return true;
    const std::string word(name);
    if (!find_command(word, ends_with_ignoring_case(word, ".bat")).empty()) return true;
    const std::string folder = host::config_folder();
    std::snprintf(looked_in, size, "%s", folder.empty() ? "" : shown_folder(folder).c_str());
    return false;
}

int run_command(const char *line) {
    // The built-in interpreter's texts stand in a box on the program's
    // screen while there is one; without one they go to standard output.
    running = true;
    in_box = terminal_started() && !terminal_lost();
    handed_over = false;
    command_box_clear();
    if (!in_box) hand_over();
    int status = not_run;
    const char *comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0') {
        const std::string program = find_program(comspec);
        if (!program.empty()) status = spawn({program, "/c", line});
    }
    if (status == not_run) {
        const std::string command_com = find_program("command.com");
        if (!command_com.empty()) status = spawn({command_com, "/c", line});
    }
    if (status == not_run) status = run_built_in(line);
    // Whatever ran may have changed any directory.
    host::forget_listings();
    if (status != 0) {
        say("Press any key to continue . . .");
        interpreter::read_answer();
        say("\n");
    } else if (boxing()) {
        command_box_hold();
    }
    if (handed_over) terminal_reclaim();
    running = false;
    command_box_clear();
    return status;
}

}  // namespace zivo
