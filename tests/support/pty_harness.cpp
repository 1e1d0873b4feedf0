/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm screen that tests can
 * read. The constructor forks the child and learns through a pipe whether exec worked. After that
 * nothing moves by itself: output is read only inside pump(), which the waiting functions call in
 * a loop until their condition, the deadline or eof_. Keys from send() and libvterm's own answers
 * to the program share one queue, pending_. reaped_ records that the child has been waited for,
 * after which its id must not be used again.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace zivo::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long release() lets the child end by itself after the hang-up before it sends SIGKILL.
constexpr int kKillGraceMs = 200;
constexpr int kSendTimeoutMs = 5000;
constexpr int kChildPollSliceMs = 10;  // only without a pidfd, to notice the child ending
constexpr int kLingerQuietMs = 50;     // output still open after the child ended: read until this quiet
constexpr int kMaxReadsPerPump = 16;   // so that a program that never stops writing cannot starve callers

// What the child reports through the exec pipe when it cannot start.
enum class Stage : int { Terminal, Directory, Exec };
// Crosses the pipe as raw bytes, which works because both ends are the same program image; it is
// far below PIPE_BUF, so it arrives whole.
struct StartError {
    Stage stage;
    int error;
};

// Callers that have to close something first save errno and pass it, since close() may overwrite
// it.
[[noreturn]] void fail(const std::string &what, int error = errno) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Rounds up, so 0 means that the deadline has really passed: 0.4 ms left gives 1, not a poll that
// returns at once. It never goes below 0, which poll() would take as no limit.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

Clock::time_point deadline_after(int timeout_ms) {
    return Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
}

// Surrogates and values past U+10FFFF become U+FFFD, so the text stays valid UTF-8. Example:
// U+2550 takes the three-byte branch and gives E2 95 90.
void append_utf8(std::string *out, std::uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// libvterm marks the right half of a wide character with this in chars[0].
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFF;

// A cell holds a base character and any combining marks, ended by 0 unless the array is full. Both
// a blank cell and the right half of a wide character give "", and the callers decide what to put
// there.
std::string cell_text(const VTermScreenCell &cell) {
    std::string text;
    if (cell.chars[0] == kWideContinuation) return text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        append_utf8(&text, cell.chars[i]);
    return text;
}

// Gives -1 for the terminal's default colour, the palette index for an indexed one and -2 for RGB.
// The default is tested first because that flag is set beside the colour's kind.
int colour_index(const VTermColor &colour) {
    if ((colour.type & VTERM_COLOR_DEFAULT_MASK) != 0) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;
}

// Without '=' find() gives npos and the whole entry is the name, so "TERM" and "TERM=x" both name
// TERM.
std::string name_of(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// The child's environment: ours with each change applied in turn, "NAME=value" replacing every NAME and
// a bare "NAME" removing it.
std::vector<std::string> child_environment(const std::string &term, const std::vector<std::string> &env) {
    std::vector<std::string> result;
    for (char **entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
    // Takes out every entry of that name before adding the new one, so no older duplicate can win
    // in the child.
    auto apply = [&result](const std::string &change) {
        const std::string name = name_of(change);
        std::erase_if(result, [&name](const std::string &entry) { return name_of(entry) == name; });
        if (change.find('=') != std::string::npos) result.push_back(change);
    };
    // LINES and COLUMNS of the test's own terminal would mislead programs that trust them over the
    // size of the pty. A test can still set them, as its changes come last.
    apply("LINES");
    apply("COLUMNS");
    apply("TERM=" + term);
    // The screen is read back as UTF-8, so the program's locale is UTF-8 unless the test chooses one, and
    // a choice of the test's is not overridden by the more general variables of ours.
    auto sets = [&env](const char *name) {
        return std::any_of(env.begin(), env.end(),
                           [name](const std::string &change) { return name_of(change) == name; });
    };
    // LC_ALL outranks LC_CTYPE, which outranks LANG. With only "LANG=C" in env, our LC_ALL and
    // LC_CTYPE are both removed so that LANG decides; with LC_CTYPE in env only our LC_ALL has to
    // go. A bare name counts as a choice too.
    if (!sets("LC_ALL") && !sets("LC_CTYPE") && !sets("LANG")) {
        apply("LC_ALL=C.UTF-8");
    } else if (!sets("LC_ALL")) {
        apply("LC_ALL");
        if (!sets("LC_CTYPE")) apply("LC_CTYPE");
    }
    for (const std::string &change : env) apply(change);
    return result;
}

// The paths to try for a program, in order, as the shell's PATH search would; relative entries of PATH
// stay relative so that they resolve in the child's working directory.
std::vector<std::string> candidates(const std::string &program, const std::vector<std::string> &environment) {
    // A name with a slash is used as it is, without a search.
    if (program.find('/') != std::string::npos) return {program};
    // Used when the child's environment has no PATH. The search follows that environment and not
    // ours, so a PATH given by the test counts.
    std::string path = "/bin:/usr/bin";
    for (const std::string &entry : environment) {
        if (entry.starts_with("PATH=")) path = entry.substr(5);
    }
    std::vector<std::string> result;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(':', begin);
        const std::string dir =
            path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty entry means the current directory: "/bin::/opt" gives /bin/x, ./x and /opt/x
        // for the program x.
        result.push_back((dir.empty() ? "." : dir) + "/" + program);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return result;
}

// The result points into strings, which must stay alive and unchanged until the child has called
// exec. The closing null is what execve() needs and what ends the loop over the paths in
// run_child().
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> result;
    for (std::string &s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// errno is stored first, before another call can change it. _exit() skips the exit handlers and
// the stdio buffers that the fork copied from the test process, which would otherwise be run and
// written twice.
[[noreturn]] void report_failure(int report, Stage stage) {
    const StartError error{stage, errno};
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Runs in the forked child, so it keeps to async-signal-safe calls.
[[noreturn]] void run_child(int slave, int report, const char *cwd, const std::vector<char *> &paths,
                            char *const *argv, char *const *envp) {
    // TIOCSCTTY needs a session leader without a terminal, so setsid() comes first. It also makes
    // the child's id that of its process group, on which the group kill in release() relies.
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) report_failure(report, Stage::Terminal);
    for (int fd = 0; fd < 3; ++fd) {
        // dup2 onto itself keeps close-on-exec, so clear it in any case.
        if (::dup2(slave, fd) < 0 || ::fcntl(fd, F_SETFD, 0) < 0) report_failure(report, Stage::Terminal);
    }
    // At 2 or below the descriptor is itself one of the standard streams and must stay open.
    if (slave > 2) ::close(slave);
    if (*cwd != '\0' && ::chdir(cwd) < 0) report_failure(report, Stage::Directory);

    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across exec, so what the test process ignores would reach the
    // program. The calls for SIGKILL and SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    // The mask of blocked signals is inherited across exec as well.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Reported when no path exists. A path that may not be run is remembered while the search goes
    // on, so EACCES followed by ENOENT reports EACCES.
    int error = ENOENT;
    for (char *path : paths) {
        if (path == nullptr) break;
        ::execve(path, argv, envp);
        if (errno == EACCES) {
            error = EACCES;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            // Any other error means a file was found but cannot run, so later paths are not tried.
            error = errno;
            break;
        }
    }
    errno = error;
    report_failure(report, Stage::Exec);
}

}  // namespace

// What libvterm calls back. Being nested, it can reach the private members of the session, which
// arrives as the user pointer.
struct PtySession::Callbacks {
    // Called when the terminal itself has something to say to the program, such as the answer to a
    // cursor position query. It only queues the bytes; write_pending() sends them.
    static void output(const char *bytes, std::size_t length, void *user) {
        static_cast<PtySession *>(user)->pending_.append(bytes, length);
    }
    static int termprop(VTermProp prop, VTermValue *value, void *user) {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<PtySession *>(user)->cursor_visible_ = value->boolean;
        // 1 accepts the property; 0 would refuse it.
        return 1;
    }
    // libvterm keeps a pointer to this table, so it must outlive every screen.
    static const VTermScreenCallbacks screen;
};

const VTermScreenCallbacks PtySession::Callbacks::screen = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = &PtySession::Callbacks::termprop,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

PtySession::PtySession(const std::vector<std::string> &argv, int rows, int columns, const std::string &term,
                       const std::vector<std::string> &env, const std::string &cwd)
    : rows_(rows), columns_(columns) {
    // The destructor does not run for an object whose constructor throws, so what start() had
    // opened by then is given back here.
    try {
        start(argv, term, env, cwd);
    } catch (...) {
        release();
        throw;
    }
}

PtySession::~PtySession() { release(); }

void PtySession::start(const std::vector<std::string> &argv, const std::string &term,
                       const std::vector<std::string> &env, const std::string &cwd) {
    // Both checks come before anything is opened.
    if (argv.empty()) throw std::invalid_argument("PtySession: no program given");
    if (rows_ < 1 || columns_ < 1) throw std::invalid_argument("PtySession: bad terminal size");

    vt_ = vterm_new(rows_, columns_);
    if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &Callbacks::screen, this);
    // Without this libvterm ignores the switch to the alternate screen, and a full-screen program
    // would draw over the main one.
    vterm_screen_enable_altscreen(screen_, 1);
    // A screen must be reset before its first use. The callbacks are in place by now, so the
    // cursor state that the reset sets is reported too.
    vterm_screen_reset(screen_, 1);

    // O_NOCTTY keeps the pty from becoming the test process's own terminal. O_CLOEXEC keeps the
    // master out of the programs started: a copy there would hold the terminal open after
    // release() closes ours.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (::grantpt(master_) < 0 || ::unlockpt(master_) < 0) fail("grantpt");
    char slave_name[128];
    // ptsname_r() returns the error number, so it is passed on instead of errno.
    if (const int error = ::ptsname_r(master_, slave_name, sizeof slave_name); error != 0)
        fail("ptsname", error);
    // Set before the fork, so that the first size the program asks for is already right.
    const winsize size{static_cast<unsigned short>(rows_), static_cast<unsigned short>(columns_), 0, 0};
    if (::ioctl(master_, TIOCSWINSZ, &size) < 0) fail("TIOCSWINSZ");

    // All that needs memory is built before the fork, since allocating in the child is not
    // async-signal-safe. The string vectors must outlive the pointer vectors made from them.
    std::vector<std::string> environment = child_environment(term, env);
    std::vector<std::string> paths = candidates(argv[0], environment);
    std::vector<std::string> arguments = argv;
    const std::vector<char *> path_pointers = pointers(paths);
    const std::vector<char *> argument_pointers = pointers(arguments);
    const std::vector<char *> environment_pointers = pointers(environment);

    // Opened here for the child to inherit. The parent closes its copy after the fork, or the
    // master would never see the hang-up when the program ends.
    const int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail(std::string("open ") + slave_name);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) {
        // Saved because close() may change errno.
        const int error = errno;
        ::close(slave);
        fail("pipe2", error);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        run_child(slave, report[1], cwd.c_str(), path_pointers, argument_pointers.data(),
                  environment_pointers.data());
    }
    // Kept over the closes that follow. Closing the write end matters: while the parent held it,
    // the read below would not see the pipe end after a successful exec.
    const int fork_error = errno;
    ::close(slave);
    ::close(report[1]);
    if (pid_ < 0) {
        ::close(report[0]);
        fail("fork", fork_error);
    }

    // The pipe closes on a successful exec; anything read from it says why the child could not start.
    StartError error{};
    ssize_t got;
    // Blocks until the child has either called exec, which gives 0, or reported a failure.
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // The child is leaving through _exit(), so this wait is short. With reaped_ set, release()
    // will not signal an id that may belong to another process by then.
    if (got > 0) {
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        switch (error.stage) {
            case Stage::Terminal:
                fail("cannot set up the terminal for " + argv[0], error.error);
            case Stage::Directory:
                fail("cannot change to " + cwd, error.error);
            case Stage::Exec:
                fail("cannot start " + argv[0], error.error);
        }
    }

    // Reading and writing go on until EAGAIN, so the master must not block.
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) < 0) fail("fcntl O_NONBLOCK");
    // -1 where the kernel lacks it: the child is then polled in slices.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// Gives back whatever is held, also after a start that failed half-way; each handle is marked as
// gone, so a second call does nothing. The order matters: hang up, wait, kill, reap, and close the
// pidfd only after the wait that uses it.
void PtySession::release() {
    if (master_ >= 0) {
        ::close(master_);  // hangs up the terminal: the program's session gets SIGHUP
        master_ = -1;
    }
    if (pid_ > 0 && !reaped_) {
        // The kill follows whether or not the child ended in time, because processes it started
        // may live on in its group. The wait leaves the child unreaped, which keeps the id valid
        // for that.
        wait_child_ended(kKillGraceMs);
        // Until it is reaped the child's id cannot be reused, so this reaches only its own process group.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    // The screen belongs to the terminal and is freed with it.
    if (vt_ != nullptr) {
        vterm_free(vt_);
        vt_ = nullptr;
        screen_ = nullptr;
    }
}

// True once the child has ended, without reaping it, so that its status is still there for
// waitpid(). With a timeout of 0 it still looks once.
bool PtySession::wait_child_ended(int timeout_ms) const {
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        if (pidfd_ >= 0) {
            pollfd child{pidfd_, POLLIN, 0};
            const int ready = ::poll(&child, 1, remaining_ms(deadline));
            if (ready > 0) return true;
            if (ready == 0) return false;
            if (errno != EINTR) return false;
        } else {
            // Zeroed because waitid() with WNOHANG also returns 0 when no child has ended; si_pid
            // then stays 0 and tells the two cases apart.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                return true;
            }
            const int left = remaining_ms(deadline);
            if (left == 0) return false;
            ::poll(nullptr, 0, std::min(left, kChildPollSliceMs));
        }
    }
}

// Collects the child's status if it has ended, without blocking; true when the child is reaped,
// now or earlier.
bool PtySession::try_reap() {
    if (reaped_) return true;
    int status;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
        reaped_ = true;
        // A signal is given as a shell does, 128 plus its number: SIGKILL (9) gives 137.
        if (WIFEXITED(status))
            status_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            status_ = 128 + WTERMSIG(status);
    } else if (result < 0 && errno == ECHILD) {
        reaped_ = true;  // reaped behind our back; the status is lost
    }
    return reaped_;
}

// One round of waiting, reading and writing. True only when new output came; the child's end or a
// write just ends the wait, so callers check their own condition again. watch_child makes the
// child's end wake the poll as well.
bool PtySession::pump(int timeout_ms, bool watch_child) {
    if (eof_) pending_.clear();  // nobody is left to read it
    pollfd fds[2];
    nfds_t count = 0;
    if (!eof_) {
        // POLLOUT is asked for only with something to write: a terminal that can take input would
        // otherwise end every poll at once.
        fds[count++] = {master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
    }
    if (watch_child && !reaped_) {
        if (pidfd_ >= 0)
            fds[count++] = {pidfd_, POLLIN, 0};
        else
            timeout_ms = std::min(timeout_ms, kChildPollSliceMs);
    }
    // Reached after eof_, when no descriptor is left to poll. If the child is still to be watched
    // without a pidfd, it sleeps one slice, so that wait_exit() does not spin.
    if (count == 0) {
        if (watch_child && !reaped_) ::poll(nullptr, 0, timeout_ms);
        return false;
    }
    if (::poll(fds, count, timeout_ms) < 0) {
        if (errno == EINTR) return false;
        fail("poll");
    }
    const std::size_t before = output_.size();
    // eof_ has not changed since the list was filled, so fds[0] is the master here.
    if (!eof_) {
        const short events = fds[0].revents;
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            read_available();
            // A hang-up that reads as nothing would otherwise wake every poll at once.
            if (!eof_ && output_.size() == before && (events & POLLHUP) != 0) eof_ = true;
        }
        // Tried without looking at POLLOUT, since the read above may just have queued answers from
        // libvterm. A full terminal gives EAGAIN and the bytes wait for the next round.
        if (!eof_ && !pending_.empty()) write_pending();
    }
    return output_.size() > before;
}

// Takes at most 16 reads of 64 KiB, 1 MiB, in a call. The raw bytes are kept in output_ and also
// go to libvterm, which may queue answers in pending_ meanwhile.
void PtySession::read_available() {
    char buffer[65536];
    for (int reads = 0; reads < kMaxReadsPerPump;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
            output_.append(buffer, static_cast<std::size_t>(got));
            vterm_input_write(vt_, buffer, static_cast<std::size_t>(got));
            ++reads;
        } else if (got == 0 || errno == EIO) {
            eof_ = true;  // the program's side is closed: it has ended or let go of the terminal
            return;
        } else if (errno == EAGAIN) {
            return;
        } else if (errno != EINTR) {
            fail("read from the pty");
        }
    }
}

// Sends what the terminal takes now and keeps the rest in order. EIO means that the program's side
// is closed, so the rest is dropped.
void PtySession::write_pending() {
    while (!pending_.empty()) {
        const ssize_t put = ::write(master_, pending_.data(), pending_.size());
        if (put > 0) {
            pending_.erase(0, static_cast<std::size_t>(put));
        } else if (put < 0 && errno == EIO) {
            pending_.clear();
            return;
        } else if (put == 0 || errno == EAGAIN) {
            return;
        } else if (errno != EINTR) {
            fail("write to the pty");
        }
    }
}

// Returns when the kernel has taken all the bytes, which does not mean that the program has read
// them. If the program closes the terminal first, it returns without an error.
void PtySession::send(const std::string &bytes) {
    pending_ += bytes;
    const auto deadline = deadline_after(kSendTimeoutMs);
    write_pending();
    while (!pending_.empty() && !eof_) {
        const int left = remaining_ms(deadline);
        if (left == 0) throw std::runtime_error("the program did not take its input");
        // pump() also reads output here: a program blocked on a full terminal would never come to
        // read its input.
        pump(left);
    }
}

// The condition is tested before the time, so a timeout of 0 judges the screen as it stands. It is
// also tested once more after the output that came with eof_.
bool PtySession::wait_until(const std::function<bool(const PtySession &)> &ready, int timeout_ms) {
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        if (ready(*this)) return true;
        const int left = remaining_ms(deadline);
        if (eof_ || left == 0) return false;
        pump(left);
    }
}

// Rows are joined by line ends, so text that wraps from one row to the next is not found.
bool PtySession::wait_for_text(const std::string &utf8, int timeout_ms) {
    return wait_until(
        [&utf8](const PtySession &session) { return session.screen_text().find(utf8) != std::string::npos; },
        timeout_ms);
}

// True after quiet_ms without output, or at eof_; false when output keeps coming until the
// deadline. With quiet_ms 50, output at 30 ms moves the end of the quiet time to 80 ms.
bool PtySession::settle(int quiet_ms, int timeout_ms) {
    const auto deadline = deadline_after(timeout_ms);
    auto last_output = Clock::now();
    for (;;) {
        if (eof_) return true;
        const auto quiet_end = last_output + std::chrono::milliseconds(quiet_ms);
        // Tested before the deadline, so equal quiet_ms and timeout_ms can still give true.
        if (Clock::now() >= quiet_end) return true;
        if (Clock::now() >= deadline) return false;
        if (pump(remaining_ms(std::min(quiet_end, deadline)))) last_output = Clock::now();
    }
}

// Returns the program's status, or -1 if it has not ended in time. It waits for eof_ as well as
// the child's end, so that the last output is on the screen before a test looks at it.
int PtySession::wait_exit(int timeout_ms) {
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        try_reap();
        if (reaped_ && eof_) return status_;
        if (reaped_) {
            // Something the program left behind still holds the terminal; take what has arrived.
            settle(kLingerQuietMs, remaining_ms(deadline));
            return status_;
        }
        const int left = remaining_ms(deadline);
        if (left == 0) return -1;
        // Watching the child is needed because the terminal may stay open, and silent, after the
        // program has ended.
        pump(left, true);
    }
}

// A blank cell gives a space, but the right half of a wide character gives nothing, so a row with
// wide characters has fewer characters than columns.
std::string PtySession::row_text(int row) const {
    if (row < 0 || row >= rows_) throw std::out_of_range("PtySession::row_text(" + std::to_string(row) + ")");
    std::string text;
    for (int column = 0; column < columns_; ++column) {
        VTermScreenCell raw;
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw);
        if (raw.chars[0] == 0)
            text += ' ';
        else
            text += cell_text(raw);
    }
    return text;
}

// Cut off at the right edge without an error, while cell() throws for a row or a starting column
// off the screen. Every column gives something here: the right half of a wide character becomes a
// space.
std::string PtySession::text_at(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length && c < columns_; ++c) {
        const std::string one = cell(row, c).text;
        text += one.empty() ? " " : one;
    }
    return text;
}

// Trailing blanks are kept and no line end follows the last row: 25 rows of 80 ASCII characters
// give 2024 bytes.
std::string PtySession::screen_text() const {
    std::string text;
    for (int row = 0; row < rows_; ++row) {
        if (row > 0) text += '\n';
        text += row_text(row);
    }
    return text;
}

// The range is checked before libvterm is asked, and a cell it cannot give throws as well, so raw
// is never read unfilled.
ScreenCell PtySession::cell(int row, int column) const {
    VTermScreenCell raw;
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_ ||
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw) == 0) {
        throw std::out_of_range("PtySession::cell(" + std::to_string(row) + ", " + std::to_string(column) +
                                ")");
    }
    ScreenCell result;
    result.text = cell_text(raw);
    result.fg = colour_index(raw.fg);
    result.bg = colour_index(raw.bg);
    result.bold = raw.attrs.bold != 0;
    result.blink = raw.attrs.blink != 0;
    result.reverse = raw.attrs.reverse != 0;
    result.underline = raw.attrs.underline != 0;
    return result;
}

// The position comes from libvterm's state layer and is valid even while the program hides the
// cursor.
void PtySession::cursor(int *row, int *column) const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    *row = position.row;
    *column = position.col;
}

void PtySession::resize(int rows, int columns) {
    if (rows < 1 || columns < 1) throw std::invalid_argument("PtySession::resize: bad terminal size");
    // The screen first, so that whatever the program draws for the new size lands on a screen that has it.
    vterm_set_size(vt_, rows, columns);
    rows_ = rows;
    columns_ = columns;
    // The kernel sends SIGWINCH to the terminal's foreground group when the size changes, which is
    // what makes the program redraw.
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    if (::ioctl(master_, TIOCSWINSZ, &size) < 0) fail("TIOCSWINSZ");
}

// On Linux the master reports the settings of the program's side, so this shows what the program
// has set.
bool PtySession::echo_on() const {
    termios settings;
    if (::tcgetattr(master_, &settings) < 0) fail("tcgetattr");
    return (settings.c_lflag & ECHO) != 0;
}

bool PtySession::canonical_on() const {
    termios settings;
    if (::tcgetattr(master_, &settings) < 0) fail("tcgetattr");
    return (settings.c_lflag & ICANON) != 0;
}

// Gives the cursor keys in their normal form, ESC [ A, even if the program has asked for
// application mode. The numbers of the function keys have gaps: F5 is 15 but F6 is 17, and F10 is
// 21 but F11 is 23.
std::string xterm_sequence(Key key) {
    switch (key) {
        case Key::Up:
            return "\x1b[A";
        case Key::Down:
            return "\x1b[B";
        case Key::Right:
            return "\x1b[C";
        case Key::Left:
            return "\x1b[D";
        case Key::Home:
            return "\x1b[H";
        case Key::End:
            return "\x1b[F";
        case Key::Insert:
            return "\x1b[2~";
        case Key::Delete:
            return "\x1b[3~";
        case Key::PageUp:
            return "\x1b[5~";
        case Key::PageDown:
            return "\x1b[6~";
        case Key::Enter:
            return "\r";
        case Key::Tab:
            return "\t";
        case Key::Escape:
            return "\x1b";
        case Key::Backspace:
            return "\x7f";
        case Key::F1:
            return "\x1bOP";
        case Key::F2:
            return "\x1bOQ";
        case Key::F3:
            return "\x1bOR";
        case Key::F4:
            return "\x1bOS";
        case Key::F5:
            return "\x1b[15~";
        case Key::F6:
            return "\x1b[17~";
        case Key::F7:
            return "\x1b[18~";
        case Key::F8:
            return "\x1b[19~";
        case Key::F9:
            return "\x1b[20~";
        case Key::F10:
            return "\x1b[21~";
        case Key::F11:
            return "\x1b[23~";
        case Key::F12:
            return "\x1b[24~";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so the compiler
    // can warn when a new key is left out.
    throw std::invalid_argument("xterm_sequence: unknown key");
}

// Home, End and F1 to F5 differ on the Linux console; F6 and up fall through to the xterm forms,
// as does the exception for an unknown key.
std::string linux_console_sequence(Key key) {
    switch (key) {
        case Key::Home:
            return "\x1b[1~";
        case Key::End:
            return "\x1b[4~";
        case Key::F1:
            return "\x1b[[A";
        case Key::F2:
            return "\x1b[[B";
        case Key::F3:
            return "\x1b[[C";
        case Key::F4:
            return "\x1b[[D";
        case Key::F5:
            return "\x1b[[E";
        default:
            return xterm_sequence(key);  // the rest are the same on both
    }
}

}  // namespace zivo::test
