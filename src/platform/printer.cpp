#include "platform/printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text_mode.h"

extern char **environ;

namespace zivo {

namespace {

struct PrintJob {
    int spool = -1;  // an unnamed temporary file that holds the job
    std::string queue;
    bool failed = false;  // a job that could not be written whole is not printed
};

ssize_t job_write(void *cookie, const char *buffer, std::size_t size) {
    PrintJob &job = *static_cast<PrintJob *>(cookie);
    if (write_text_mode(job.spool, buffer, size)) return static_cast<ssize_t>(size);
    job.failed = true;
    return -1;
}

// Hands the spooled job to the queue on its standard input.
int job_close(void *cookie) {
    PrintJob *job = static_cast<PrintJob *>(cookie);
    int result = -1;
    if (!job->failed && ::lseek(job->spool, 0, SEEK_SET) == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(job->spool, STDIN_FILENO);
            // The queue's own messages would land on the screen the program draws.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, STDOUT_FILENO);
                ::dup2(quiet, STDERR_FILENO);
            }
            char *argv[] = {const_cast<char *>(job->queue.c_str()), nullptr};
            ::execve(argv[0], argv, environ);
            ::_exit(127);
        }
        int status = 0;
        if (child > 0) {
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result = 0;
        }
    }
    ::close(job->spool);
    delete job;
    return result;
}

std::string find_queue() {
    const char *path = std::getenv("PATH");
    const std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (const char *name : {"lpr", "lp"}) {
        std::size_t start = 0;
        while (start <= directories.size()) {
            std::size_t end = directories.find(':', start);
            if (end == std::string::npos) end = directories.size();
            const std::string candidate = directories.substr(start, end - start) + "/" + name;
            struct stat st {};
            if (end > start && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
    }
    return {};
}

}  // namespace

std::FILE *printer_open() {
    const std::string queue = find_queue();
    if (queue.empty()) return nullptr;
    const char *directory = std::getenv("TMPDIR");
    const std::string spool_directory = directory != nullptr && *directory != '\0' ? directory : "/tmp";
    int spool = ::open(spool_directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool < 0) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string name = spool_directory + "/zivo-print-XXXXXX";
        spool = ::mkostemp(name.data(), O_CLOEXEC);
        if (spool >= 0) ::unlink(name.c_str());
    }
    if (spool < 0) return nullptr;
    PrintJob *job = new PrintJob;
    job->spool = spool;
    job->queue = queue;
    cookie_io_functions_t functions{};
    functions.write = job_write;
    functions.close = job_close;
    std::FILE *stream = ::fopencookie(job, "w", functions);
    if (stream == nullptr) {
        ::close(spool);
        delete job;
    }
    return stream;
}

}  // namespace zivo
