// The release measurements side by side: time to the first full screen
// against nnn, ls -l and lsd -l; bytes sent to the terminal; peak memory
// against nnn. Prints one table with ratios. Arguments: the zivo binary and
// two fixture directories (675 files; 5,000 host entries of which 675 list).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pty_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using zivo::test::PtySession;

constexpr int runs = 21;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::vector<std::string> environment(const std::string &dir) {
    // PWD too: nnn starts in the directory that PWD names.
    return {"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + dir, "PWD=" + dir, "COMSPEC", "NNN_OPTS", "NNN_COLORS"};
}

// Milliseconds until the screen shows the text, or until the program ends
// when the text is empty.
double time_to(const std::vector<std::string> &argv, const std::string &dir, const std::string &text) {
    const auto start = Clock::now();
    PtySession session(argv, 25, 80, "xterm-256color", environment(dir), dir);
    if (text.empty()) {
        session.wait_exit(10000);
    } else if (!session.wait_for_text(text, 10000)) {
        std::fprintf(stderr, "%s showed no \"%s\"\n", argv[0].c_str(), text.c_str());
        std::exit(1);
    }
    return since(start);
}

long peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long memory_with_screen(const std::vector<std::string> &argv, const std::string &dir, const std::string &text) {
    PtySession session(argv, 25, 80, "xterm-256color", environment(dir), dir);
    session.wait_for_text(text, 10000);
    session.settle(100);
    return peak_memory_kib(session.pid());
}

// Bytes a key press makes the program send, once its output has settled.
std::size_t bytes_for(PtySession &session, const std::string &keys) {
    session.settle(50);
    const std::size_t before = session.bytes_received();
    session.send(keys);
    session.settle(80);
    return session.bytes_received() - before;
}

void row(const char *what, double zivo_value, double other_value, const char *other, const char *unit) {
    if (other_value > 0)
        std::printf("| %-44s | %10.2f | %10.2f %-8s | %6.2f |\n", what, zivo_value, other_value, other,
                    zivo_value / other_value);
    else
        std::printf("| %-44s | %10.2f | %-19s | %6s |\n", what, zivo_value, unit, "");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: measure ZIVO DIR675 DIR5000\n");
        return 2;
    }
    const std::string zivo = argv[1];
    const std::string small = argv[2];
    const std::string large = argv[3];

    std::printf("| %-44s | %10s | %-19s | %6s |\n", "measure (median of 21, 80x25 pty)", "zivo", "other", "ratio");
    std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
                std::string(21, '-').c_str(), std::string(8, '-').c_str());
    for (const auto &[dir, label, pattern, nnn_text] :
         {std::tuple<std::string, std::string, std::string, std::string>{small, "675 files", "", "1/675"},
          std::tuple<std::string, std::string, std::string, std::string>{large, "5,000 entries, 675 listed", "*.TXT",
                                                                           "1/5000"}}) {
        std::vector<std::string> zivo_argv{zivo};
        if (!pattern.empty()) zivo_argv.push_back(pattern);
        std::vector<double> zivo_ms, nnn_ms, ls_ms, lsd_ms;
        for (int run = 0; run < runs; ++run) {
            zivo_ms.push_back(time_to(zivo_argv, dir, " free."));
            nnn_ms.push_back(time_to({"nnn", "-H"}, dir, nnn_text));
            ls_ms.push_back(time_to({"ls", "-l"}, dir, ""));
            lsd_ms.push_back(time_to({"lsd", "-l"}, dir, ""));
        }
        const std::string title = "first screen, ms, " + label;
        row((title + " vs nnn").c_str(), median(zivo_ms), median(nnn_ms), "nnn", "");
        row((title + " vs ls -l").c_str(), median(zivo_ms), median(ls_ms), "ls -l", "");
        row((title + " vs lsd -l").c_str(), median(zivo_ms), median(lsd_ms), "lsd -l", "");
        const double zivo_kib = static_cast<double>(memory_with_screen(zivo_argv, dir, " free."));
        const double nnn_kib = static_cast<double>(memory_with_screen({"nnn", "-H"}, dir, nnn_text));
        row(("peak memory (VmHWM), KiB, " + label).c_str(), zivo_kib, nnn_kib, "nnn", "");
    }

    PtySession session({zivo}, 25, 80, "xterm-256color", environment(small), small);
    session.wait_for_text(" free.");
    session.settle(50);
    row("bytes sent, first screen", static_cast<double>(session.bytes_received()), 0, "", "bytes");
    row("bytes sent, PgDn", static_cast<double>(bytes_for(session, "\x1b[6~")), 0, "", "bytes");
    bytes_for(session, "\x1b[C");
    row("bytes sent, one cursor move (Right)", static_cast<double>(bytes_for(session, "\x1b[C")), 0, "", "bytes");
    session.send("q");
    session.wait_exit();
    return 0;
}
