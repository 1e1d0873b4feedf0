#include "platform/printer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/builtin_commands.h"
#include "platform/code_page.h"
#include "platform/text_mode.h"

extern char **environ;

namespace zivo {

namespace {

struct PrintJob {
    int spool = -1;  // an unnamed temporary file that holds the job
    std::string queue;
    bool failed = false;  // a job that could not be written whole is not printed
    bool utf8 = false;    // code page 437 sent as UTF-8
};

ssize_t job_write(void *cookie, const char *buffer, std::size_t size) {
    PrintJob &job = *static_cast<PrintJob *>(cookie);
    if (write_text_mode(job.spool, buffer, size, job.utf8)) return static_cast<ssize_t>(size);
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
    const std::string lpr = interpreter::find_program("lpr");
    return lpr.empty() ? interpreter::find_program("lp") : lpr;
}

}  // namespace

std::FILE *printer_open() {
    const std::string queue = find_queue();
    if (queue.empty()) return nullptr;
    // A relative TMPDIR would be the folder being browsed.
    const char *directory = std::getenv("TMPDIR");
    const std::string spool_directory = directory != nullptr && directory[0] == '/' ? directory : "/tmp";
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
    job->utf8 = locale_is_utf8();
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
