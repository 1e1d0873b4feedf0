// Time from start to the first full screen on a directory of 675 files,
// zivo against `ls -l` on the same directory in the same pseudo-terminal,
// runs alternating; prints the medians and their ratio.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// The directory has a fresh name from mkdtemp, and main removes it after the runs. A failed step
// ends the program, so a run never measures a partly filled directory.
std::string make_directory() {
    char pattern[] = "/tmp/zivo-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::exit(1);
    const std::string dir = pattern;
    for (int i = 0; i < 675; ++i) {
        // Mixed names: short DOS names, long names with blanks, dot-files.
        char name[64];
        if (i % 3 == 0)
            std::snprintf(name, sizeof name, "F%05d.TXT", i);
        else if (i % 3 == 1)
            std::snprintf(name, sizeof name, "A long file name %d.document", i);
        else
            std::snprintf(name, sizeof name, ".config-%d", i);
        const std::string path = dir + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // ftruncate sets a length without writing data, so the directory is quick to make. The
        // sizes stay below 200000: for i = 26, 205894 wraps to 5894.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>((i * 7919) % 200000)) != 0) std::exit(1);
        ::close(fd);
    }
    return dir;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. Of 21 values it takes index 10, the
// middle one; of an even count the upper of the two middle ones. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_screen ZIVO [RUNS]\n");
        return 2;
    }
    const std::string zivo = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
    const std::string dir = make_directory();
    const std::vector<std::string> env = {"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + dir};
    std::vector<double> zivo_times, ls_times;
    for (int run = 0; run < runs; ++run) {
        {
            // The clock starts before the session is made, so starting the process counts in the
            // time.
            const auto start = Clock::now();
            zivo::test::PtySession session({zivo}, 25, 80, "xterm-256color", env, dir);
            if (!session.wait_for_text(" free.")) {
                std::fprintf(stderr, "zivo showed no first screen\n");
                return 1;
            }
            // Taken while the session still exists, so tearing it down is not in the figure.
            zivo_times.push_back(milliseconds_since(start));
        }
        {
            const auto start = Clock::now();
            zivo::test::PtySession session({"ls", "-l"}, 25, 80, "xterm-256color", env, dir);
            // The text zivo is waited for marks its full screen; ls is timed up to its exit
            // instead.
            session.wait_exit();
            ls_times.push_back(milliseconds_since(start));
        }
    }
    std::filesystem::remove_all(dir);
    const double zivo_median = median(zivo_times);
    const double ls_median = median(ls_times);
    std::printf("first screen, 675 files, %d runs each, medians:\n", runs);
    std::printf("  %-8s %8.2f ms\n", "zivo", zivo_median);
    std::printf("  %-8s %8.2f ms\n", "ls -l", ls_median);
    std::printf("  ratio zivo / ls -l: %.2f\n", zivo_median / ls_median);
    return 0;
}
