// What the tests that run image writes in a process of their own share:
// the write tool (tests/tools/image_write_tool.cpp), programs run by their
// argument vector with their status and output, strace's fault injection,
// and a copy of an image that keeps its holes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zivo::test {

// The write tool of the test build (sanitized) and the one built without
// the sanitizers, whose memory is its own.
inline std::string write_tool() { return ZIVO_IMAGE_WRITE_TOOL; }
inline std::string unsanitized_write_tool() { return ZIVO_IMAGE_WRITE_TOOL_UNSANITIZED; }

struct Ran {
    bool ran = false;    // it could be started
    int exit_code = -1;  // when it exited
    int signal = 0;      // the signal that ended it, else 0
    std::string output;  // standard output and standard error together
    long peak_kib = 0;   // its peak resident memory (wait4's ru_maxrss)
};

// Runs a program by its argument vector with further environment variables
// ("NAME=value"), MTOOLS_SKIP_CHECK=1, LC_ALL=C.UTF-8 unless set, sbin on PATH, in the directory cwd
// (when not empty); before_exec runs in the child (limits, for example).
inline Ran run_program(const std::vector<std::string> &argv, const std::vector<std::string> &environment = {},
                       const std::string &cwd = {}, const std::function<void()> &before_exec = {}) {
    Ran ran;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return ran;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        // mtools turns names to and from the locale's character set: UTF-8
        // unless the test chose a locale, whatever one the tests started in.
        ::setenv("LC_ALL", "C.UTF-8", 0);
        ::unsetenv("MTOOLS_NO_VFAT");
        const char *path = std::getenv("PATH");
        ::setenv("PATH", (std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin").c_str(),
                 1);
        for (const std::string &variable : environment) ::putenv(const_cast<char *>(variable.c_str()));
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (before_exec) before_exec();
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return ran;
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
        if (got > 0) ran.output.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ran.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        ran.exit_code = WEXITSTATUS(status);
        ran.ran = ran.exit_code != 127;
    } else if (WIFSIGNALED(status)) {
        ran.signal = WTERMSIG(status);
        ran.ran = true;
    }
    return ran;
}

// The leak checker cannot work under ptrace, and would fail every run.
inline const std::vector<std::string> &traced_environment() {
    static const std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0"};
    return environment;
}

// strace's argument vector for a program whose pwrite64 call number `when`
// kills it before it is made (and strace with it).
inline std::vector<std::string> killed_at_pwrite(int when, const std::vector<std::string> &argv) {
    std::vector<std::string> traced{"strace", "-f",
                                    "-o",     "/dev/null",
                                    "-e",     "trace=pwrite64",
                                    "-e",     "inject=pwrite64:signal=KILL:when=" + std::to_string(when)};
    traced.insert(traced.end(), argv.begin(), argv.end());
    return traced;
}

inline bool killed(const Ran &ran) { return ran.signal == SIGKILL || ran.exit_code == 128 + SIGKILL; }

// Why strace cannot kill a program at a system call here ("" when it can):
// strace missing, ptrace not permitted, no fault injection.
inline std::string strace_cannot_inject() {
    const Ran plain = run_program({"strace", "-f", "-o", "/dev/null", "true"});
    if (!plain.ran) return "strace is not installed";
    if (plain.exit_code != 0) return "strace cannot trace here (ptrace not permitted?): " + plain.output;
    const Ran injected = run_program({"strace", "-f", "-o", "/dev/null", "-e", "trace=write", "-e",
                                      "inject=write:signal=KILL:when=1", "echo", "x"});
    if (!killed(injected)) return "strace cannot inject a signal at a system call: " + injected.output;
    return {};
}

// Copies a file, leaving the holes of a sparse one holes; false when it cannot.
inline bool copy_sparse(const std::string &from, const std::string &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    bool ok = in >= 0 && out >= 0 && ::fstat(in, &st) == 0 && ::ftruncate(out, st.st_size) == 0;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; ok && at < st.st_size;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) break;  // only a hole is left
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for (off_t p = data; ok && p < hole;) {
            const ssize_t got = ::pread(
                in, buffer.data(),
                static_cast<std::size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buffer.size()))), p);
            ok = got > 0 && ::pwrite(out, buffer.data(), static_cast<std::size_t>(got), p) == got;
            p += got;
        }
        at = hole;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ok = ::close(out) == 0 && ok;
    return ok;
}

}  // namespace zivo::test
