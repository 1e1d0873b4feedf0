// The release measurements side by side, all rendered by one terminal: the
// pty harness with libvterm, 80x25, TERM=xterm-256color, a blank terminal at
// the start of every run, runs of the programs alternating, medians.
//
//   measure fixtures WORK          makes the fixture folders under WORK
//   measure table ZIVO BIN WORK [SORT_MS [BIG]]
//                                  prints the table; BIN holds floor and
//                                  startup_only, SORT_MS is the slowest sort
//                                  of sort_bench (for its row), BIG the
//                                  folder of the big fixtures (their rows)
//   measure big-fixtures BIG       makes the big folders under BIG (best on
//                                  a tmpfs: a million files take a while)
//   measure big ZIVO BIN BIG       prints the rows of the big folders alone
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image_writes.h"
#include "pty_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using zivo::test::PtySession;

constexpr int runs = 21;
constexpr int cold_runs = 7;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- Fixtures

void make_file(const std::string &path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

void make_dir(const std::string &path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// 675 files of mixed sizes and names: short DOS names, long names with
// blanks, dot-files.
void make_files675(const std::string &dir) {
    make_dir(dir);
    for (int i = 0; i < 675; ++i) {
        char name[64];
        switch (i % 3) {
            case 0:
                std::snprintf(name, sizeof name, "F%05d.TXT", i);
                break;
            case 1:
                std::snprintf(name, sizeof name, "A long file name %d.document", i);
                break;
            default:
                std::snprintf(name, sizeof name, ".config-%d", i);
                break;
        }
        make_file(dir + "/" + name, (i * 7919) % 200000);
    }
}

// count host entries, of which the first `listed` are *.TXT files.
void make_entries(const std::string &dir, int count, int listed) {
    make_dir(dir);
    for (int i = 0; i < count; ++i) {
        char name[64];
        if (i < listed)
            std::snprintf(name, sizeof name, "T%05d.TXT", i);
        else
            std::snprintf(name, sizeof name, "other file %d.dat", i);
        make_file(dir + "/" + name, (static_cast<off_t>(i) * 104729) % 300000);
    }
}

// Two folders of 20 files in a parent of `siblings` other entries: one with
// an 8.3 name, one with a long name, whose alias takes a tail.
void make_small_under(const std::string &parent, int siblings) {
    make_dir(parent);
    for (int i = 0; i < siblings; ++i) make_file(parent + "/sibling file " + std::to_string(i) + ".dat", 0);
    for (const char *name : {"/smalldir", "/the small folder"}) {
        const std::string small = parent + name;
        make_dir(small);
        for (int i = 0; i < 20; ++i) make_file(small + "/f" + std::to_string(i) + ".txt", i * 1000);
    }
}

// count empty files named by format from 0 on: a folder where every name
// needs an alias of one basis ("Quarterly report %07d.txt"), or where every
// name is a valid 8.3 name already ("F%07d.TXT").
void make_numbered(const std::string &dir, int count, const char *format) {
    make_dir(dir);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, format, i);
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0) {
            std::perror(name);
            std::exit(1);
        }
        ::close(file);
    }
    ::close(fd);
}

void make_big_fixtures(const std::string &big) {
    make_dir(big);
    make_numbered(big + "/long1m", 1000000, "Quarterly report %07d.txt");
    make_numbered(big + "/long100k", 100000, "Quarterly report %07d.txt");
    make_numbered(big + "/valid100k", 100000, "F%07d.TXT");
}

// A command of the FAT tools for the image fixtures; false when it failed
// (the tools are not installed: the image rows are left out then).
bool run_tool(const std::string &command) {
    return std::system(("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A FAT16 volume of 4 KiB clusters whose folder FILES lists 675 entries as
// the root of files675 does: "." and ".." and 673 of its files (mtools fills
// a fixed root folder with so many long names no further than about 450).
bool make_fat16_image(const std::string &image, const std::string &files) {
    if (!run_tool("mkfs.fat -C -F 16 -s 8 '" + image + "' 131072") ||
        !run_tool("mmd -i '" + image + "' ::FILES"))
        return false;
    std::string names;
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(files))
        if (++count <= 673) names += " '" + entry.path().string() + "'";
    return run_tool("mcopy -m -i '" + image + "'" + names + " ::FILES");
}

std::uint32_t little(const unsigned char *bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

void put_little(unsigned char *bytes, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A FAT32 volume whose root folder holds `count` empty files F0000000.DAT
// ...: made with mkfs.fat, then the folder written straight into the image
// (adding so many files with mtools takes minutes).
bool make_fat32_image(const std::string &image, int count) {
    if (!run_tool("mkfs.fat -C -F 32 -s 1 '" + image + "' 262144")) return false;
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char boot[512];
    if (::pread(fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) return false;
    const std::uint32_t sector = little(boot + 11, 2), per_cluster = boot[13],
                        reserved = little(boot + 14, 2);
    const std::uint32_t fats = boot[16], fat_sectors = little(boot + 36, 4), root = little(boot + 44, 4);
    const std::uint32_t cluster_bytes = sector * per_cluster;
    const off_t data = static_cast<off_t>(reserved + fats * fat_sectors) * sector;
    const std::uint32_t clusters =
        (static_cast<std::uint32_t>(count) * 32 + cluster_bytes - 1) / cluster_bytes;
    // The folder's chain: the root cluster, then clusters root+1 on.
    for (std::uint32_t i = 0; i < clusters; ++i) {
        unsigned char link[4];
        put_little(link, i + 1 == clusters ? 0x0FFFFFFF : root + i + 1, 4);
        for (std::uint32_t f = 0; f < fats; ++f)
            if (::pwrite(fd, link, 4,
                         static_cast<off_t>(reserved + f * fat_sectors) * sector + (root + i) * 4) != 4)
                return false;
    }
    std::vector<unsigned char> folder(static_cast<std::size_t>(clusters) * cluster_bytes, 0);
    for (int i = 0; i < count; ++i) {
        unsigned char *entry = folder.data() + static_cast<std::size_t>(i) * 32;
        char name[16];
        std::snprintf(name, sizeof name, "F%07dDAT", i);
        std::memcpy(entry, name, 11);
        entry[11] = 0x20;
        put_little(entry + 22, 10 << 11 | 35 << 5, 2);
        put_little(entry + 24, (1993 - 1980) << 9 | 3 << 5 | 12, 2);
    }
    const bool written =
        ::pwrite(fd, folder.data(), folder.size(), data + static_cast<off_t>(root - 2) * cluster_bytes) ==
        static_cast<ssize_t>(folder.size());
    // FSInfo keeps its free count true: the folder took clusters - 1 more.
    const std::uint32_t fsinfo = little(boot + 48, 2);
    unsigned char free_count[4];
    bool fsinfo_kept = ::pread(fd, free_count, 4, static_cast<off_t>(fsinfo) * sector + 488) == 4;
    put_little(free_count, little(free_count, 4) - (clusters - 1), 4);
    fsinfo_kept = fsinfo_kept && ::pwrite(fd, free_count, 4, static_cast<off_t>(fsinfo) * sector + 488) == 4;
    ::close(fd);
    return written && fsinfo_kept;
}

// ---- Runs

struct Program {
    std::vector<std::string> argv;
    std::string dir;            // the working directory
    std::string text;           // what the screen shows once the first screen is up
    std::string drive{};        // the folder of drive C: the working directory when empty
    std::string more_drives{};  // further mappings, such as ";A=disk.img"
    std::string key_at{};       // a screen that waits for a key first (the warning of a full table)
};

std::vector<std::string> environment(const Program &program) {
    const std::string &drive = program.drive.empty() ? program.dir : program.drive;
    // PWD too: nnn starts in the directory that PWD names.
    return {"LANG=C.UTF-8",       "ZIVO_DRIVES=C=" + drive + program.more_drives,
            "PWD=" + program.dir, "COMSPEC",
            "NNN_OPTS",           "NNN_COLORS"};
}

bool drop_caches() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
}

// Milliseconds from the start of the program until its screen shows the text.
double time_to_screen(const Program &program) {
    const auto start = Clock::now();
    PtySession session(program.argv, 25, 80, "xterm-256color", environment(program), program.dir);
    if (!program.key_at.empty()) {
        if (!session.wait_for_text(program.key_at, 20000)) {
            std::fprintf(stderr, "%s showed no \"%s\"\n", program.argv[0].c_str(), program.key_at.c_str());
            std::exit(1);
        }
        session.send(" ");
    }
    if (!session.wait_for_text(program.text, 20000)) {
        std::fprintf(stderr, "%s showed no \"%s\"\n", program.argv[0].c_str(), program.text.c_str());
        std::exit(1);
    }
    return since(start);
}

// The medians of alternating runs of the programs; cold drops the page
// cache before every run (false when that is not allowed here).
std::vector<double> medians(const std::vector<Program> &programs, int count, bool cold = false) {
    std::vector<std::vector<double>> times(programs.size());
    for (int run = 0; run < count; ++run)
        for (std::size_t p = 0; p < programs.size(); ++p) {
            if (cold && !drop_caches()) return {};
            times[p].push_back(time_to_screen(programs[p]));
        }
    std::vector<double> result;
    for (const auto &t : times) result.push_back(median(t));
    return result;
}

// A number of /proc/PID/FILE ("status", "io") on the line that starts
// with field, once the program's screen shows its text; -1 when missing.
long proc_figure(const Program &program, const std::string &file, const std::string &field) {
    PtySession session(program.argv, 25, 80, "xterm-256color", environment(program), program.dir);
    session.wait_for_text(program.text, 20000);
    session.settle(100);
    std::ifstream figures("/proc/" + std::to_string(session.pid()) + "/" + file);
    std::string line;
    while (std::getline(figures, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

long peak_memory_kib(const Program &program) { return proc_figure(program, "status", "VmHWM:"); }

// Bytes read with read and pread by the time of the first screen.
long bytes_read_for_screen(const Program &program) { return proc_figure(program, "io", "rchar:"); }

// Bytes a key press makes the program send, once its output has settled.
std::size_t bytes_for(PtySession &session, const std::string &keys) {
    session.settle(50);
    const std::size_t before = session.bytes_received();
    session.send(keys);
    session.settle(80);
    return session.bytes_received() - before;
}

// ---- The table

void header() {
    std::printf("| %-52s | %9s | %-18s | %6s | %-14s |\n", "measure (pty, libvterm, 80x25, medians)", "zivo",
                "other", "ratio", "target");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str(),
                std::string(20, '-').c_str(), std::string(8, '-').c_str(), std::string(16, '-').c_str());
}

// A row; a limit of 0 has no target.
void row(const std::string &what, double value, double other, const std::string &other_name, double ratio,
         double limit, bool strictly_less = false) {
    char other_text[32] = "";
    if (other > 0) std::snprintf(other_text, sizeof other_text, "%9.2f %s", other, other_name.c_str());
    char ratio_text[16] = "";
    if (ratio > 0) std::snprintf(ratio_text, sizeof ratio_text, "%6.2f", ratio);
    char target[32] = "";
    if (limit > 0) {
        const bool met = strictly_less ? ratio < limit : ratio <= limit;
        std::snprintf(target, sizeof target, "%s %.2f %s", strictly_less ? "<" : "<=", limit,
                      met ? "met" : "MISSED");
    }
    std::printf("| %-52s | %9.2f | %-18s | %6s | %-14s |\n", what.c_str(), value, other_text, ratio_text,
                target);
}

// The big folders: time to the first screen and peak memory of zivo, the
// floor and nnn. zivo's first screen there is the warning of a full table:
// its clock stops once the key has been given and the listing is up.
void big_rows(const std::string &zivo, const std::string &bin, const std::string &big) {
    struct Folder {
        const char *dir, *what;
        int count;
        double limit;  // against the floor
    };
    double long_times[2] = {0, 0}, floor_times[2] = {0, 0};  // 100,000 and 1,000,000 long names
    for (const Folder &f : {Folder{"/long100k", "100,000 long names", 100000, 0},
                            Folder{"/long1m", "1,000,000 long names", 1000000, 1.3},
                            Folder{"/valid100k", "100,000 valid 8.3 names", 100000, 1.15}}) {
        const std::string dir = big + f.dir;
        if (::access(dir.c_str(), R_OK) != 0) continue;
        Program zivo_big{{zivo}, dir, " free."};
        zivo_big.key_at = "Please press a key";
        const Program floor_big{{bin + "/floor"}, dir, " free."};
        const Program nnn_big{{"nnn", "-H"}, dir, "1/" + std::to_string(f.count)};
        const std::vector<double> t = medians({zivo_big, floor_big, nnn_big}, 7);
        const std::string what = f.what;
        row(what + ", first screen, ms", t[0], t[1], "floor", t[0] / t[1], f.limit);
        row("  the same against nnn, ms", t[0], t[2], "nnn", t[0] / t[2], 0);
        const bool long_names = std::string(f.dir).rfind("/long", 0) == 0;
        if (long_names) {
            long_times[f.count == 1000000] = t[0];
            floor_times[f.count == 1000000] = t[1];
        }
        if (f.count == 100000 && long_names) continue;
        const double zivo_kib = static_cast<double>(peak_memory_kib(zivo_big));
        const double nnn_kib = static_cast<double>(peak_memory_kib(nnn_big));
        // At a million names: at most half of nnn's.
        row(what + ", peak memory (VmHWM), KiB", zivo_kib, nnn_kib, "nnn", zivo_kib / nnn_kib,
            f.count == 1000000 ? 0.5 : 0);
    }
    // From 100,000 to 1,000,000 long names no worse than the 8.6 times
    // measured before aliases were hashed (the floor's own: 8.0).
    if (long_times[0] > 0 && long_times[1] > 0)
        row("growth from 100,000 to 1,000,000 long names, times", long_times[1] / long_times[0],
            floor_times[1] / floor_times[0], "floor", long_times[1] / long_times[0] / 8.6, 1.0);
}

int table(const std::string &zivo, const std::string &bin, const std::string &work, double sort_ms,
          const std::string &big_dir) {
    const std::string files675 = work + "/files675";
    const std::string entries5000 = work + "/entries5000";
    const std::string entries200000 = work + "/entries200000";

    const Program floor{{bin + "/floor"}, files675, " free."};
    const Program startup{{bin + "/startup_only"}, files675, " free."};
    header();

    const Program zivo675{{zivo}, files675, " free."};
    const Program nnn675{{"nnn", "-H"}, files675, "1/675"};
    const std::vector<double> first = medians({zivo675, nnn675, floor, startup}, runs);
    row("first screen, 675 files, ms", first[0], first[1], "nnn", first[0] / first[1], 0.95);
    const double against_floor = (first[0] - first[3]) / (first[2] - first[3]);
    row("the same as (zivo - start) / (floor - start), ms", first[0] - first[3], first[2] - first[3], "floor",
        against_floor, 1.1);
    row("  start-up only (a static program printing a line), ms", first[3], 0, "", 0, 0);

    {
        PtySession session({zivo}, 25, 80, "xterm-256color", environment(zivo675), files675);
        session.wait_for_text(" free.");
        session.settle(50);
        const double first_bytes = static_cast<double>(session.bytes_received());
        row("bytes of that first screen", first_bytes, 2600, "bytes", first_bytes / 2600, 1.0);
        row("  bytes, PgDn", static_cast<double>(bytes_for(session, "\x1b[6~")), 0, "", 0, 0);
        bytes_for(session, "\x1b[C");
        row("  bytes, one cursor move (Right)", static_cast<double>(bytes_for(session, "\x1b[C")), 0, "", 0,
            0);
        session.send("q");
        session.wait_exit();
    }

    // Drive C holds both parents, so that the title names each ancestor. A
    // long name's alias depends on every name that shares its basis, so its
    // parent is listed whole: no target for it, a figure.
    for (const char *name : {"smalldir", "the small folder"}) {
        const bool short_name = name[0] == 's';
        const std::vector<double> parents = medians({{{zivo}, work + "/parent50000/" + name, " free.", work},
                                                     {{zivo}, work + "/parent20/" + name, " free.", work}},
                                                    runs);
        row(std::string("20 files under a parent of 50,000, ") +
                (short_name ? "8.3 name, ms" : "long name, ms"),
            parents[0], parents[1], "small par.", parents[0] / parents[1], short_name ? 1.3 : 0);
    }

    const Program zivo200k{{zivo}, entries200000, "Please press a key"};
    const Program nnn200k{{"nnn", "-H"}, entries200000, "1/200000"};
    const std::vector<double> big = medians({zivo200k, nnn200k}, 7);
    row("200,000 entries, first screen (the warning), ms", big[0], big[1], "nnn", big[0] / big[1], 1.0, true);
    const double zivo_kib = static_cast<double>(peak_memory_kib(zivo200k));
    const double nnn_kib = static_cast<double>(peak_memory_kib(nnn200k));
    row("200,000 entries, peak memory (VmHWM), KiB", zivo_kib, nnn_kib, "nnn", zivo_kib / nnn_kib, 1.0);

    const std::vector<double> listed =
        medians({{{zivo, "*.TXT"}, entries5000, " free."}, {{"nnn", "-H"}, entries5000, "1/5000"}}, runs);
    row("5,000 entries, 675 listed, first screen, ms", listed[0], listed[1], "nnn", listed[0] / listed[1], 0);
    const double kib675 = static_cast<double>(peak_memory_kib(zivo675));
    const double nnn_kib675 = static_cast<double>(peak_memory_kib(nnn675));
    row("675 files, peak memory (VmHWM), KiB", kib675, nnn_kib675, "nnn", kib675 / nnn_kib675, 0);

    if (!big_dir.empty()) big_rows(zivo, bin, big_dir);

    if (sort_ms > 0)
        row("sort of 675 entries, slowest of the 12 codes, ms CPU", sort_ms, 1, "ms", sort_ms, 1.0, true);

    const std::string fat16 = work + "/fat16.img";
    if (::access(fat16.c_str(), R_OK) == 0) {
        const Program on_image{{zivo, "A:\\FILES"}, files675, " free.", "", ";A=" + fat16};
        const std::vector<double> image = medians({on_image, zivo675}, runs);
        row("first screen, 675 entries on a FAT16 image, ms", image[0], image[1], "folder",
            image[0] / image[1], 1.5);
        // The start folder is not listed: a big one must cost next to nothing.
        const std::string big_start = big_dir + "/valid100k";
        if (!big_dir.empty() && ::access(big_start.c_str(), R_OK) == 0) {
            const Program from_big{{zivo, "A:\\FILES"}, big_start, " free.", "", ";A=" + fat16};
            const Program from_small{{zivo, "A:\\FILES"}, work + "/parent20/smalldir", " free.", "",
                                     ";A=" + fat16};
            const std::vector<double> starts = medians({from_big, from_small}, runs);
            row("the same started in a folder of 100,000 names, ms", starts[0], starts[1], "small",
                starts[0] / starts[1], 1.3);
        }
    }
    const std::string fat32 = work + "/fat32.img";
    if (::access(fat32.c_str(), R_OK) == 0) {
        // The folder of 100,000 entries takes 3,125 KiB and the FAT 2 MiB;
        // the first screen needs the first 676 entries and their links.
        const Program on_image{{zivo, "A:\\"}, files675, "Please press a key", "", ";A=" + fat32};
        const double kib = static_cast<double>(bytes_read_for_screen(on_image)) / 1024;
        const double whole = 100000.0 * 32 / 1024 + 2048;
        row("FAT32, 100,000 files, first screen: KiB read", kib, whole, "KiB", kib / whole, 0.1);
    }

    // Writes to images, through the write tool the bench builds beside this program.
    const std::string write_notes = zivo::bench::image_write_rows(
        bin + "/image_write_tool", work,
        [](const std::string &what, double value, double other, const std::string &other_name, double ratio,
           double limit) { row(what, value, other, other_name, ratio, limit); });

    const std::vector<double> cold = medians({zivo675, nnn675}, cold_runs, true);
    if (cold.empty())
        std::printf("| %-52s | %9s | %-18s | %6s | %-14s |\n", "first screen, 675 files, cold cache, ms",
                    "n/a", "(may not drop)", "", "figure only");
    else
        row("first screen, 675 files, cold cache, ms", cold[0], cold[1], "nnn", cold[0] / cold[1], 0);

    if (!write_notes.empty()) std::printf("\n%s", write_notes.c_str());
    // What a missed target has been tried with, so that the table explains it.
    if (against_floor > 1.1)
        std::printf(
            "\nAgainst the floor: zivo does what the floor does not: the tails of a whole folder (each\n"
            "alias depends on every name of its basis), an alias text and an identity for each entry\n"
            "listed, a terminal description, and a dynamic start (ld.so, libtinfo, libc). Tried: fstatat\n"
            "on the folder's descriptor, one read of each folder, aliases by a hash of the bases, plain\n"
            "8.3 names kept with no search, texts made only for the entries shown, fewer bytes and\n"
            "cheaper cursor moves, cursor and colour sequences made when first used, the C++ runtime\n"
            "linked in: 6.6 million instructions at start before, 2.5 million now.\n");
    std::printf(
        "\nA long folder name's alias depends on every name in its parent that shares its basis, so the\n"
        "parent is listed whole (reading 50,000 entries alone takes the kernel about 20 ms here); an\n"
        "8.3 name is checked with a lookup of each case spelling that would take it first.\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "fixtures") {
        const std::string work = argv[2];
        make_files675(work + "/files675");
        make_entries(work + "/entries5000", 5000, 675);
        make_entries(work + "/entries200000", 200000, 675);
        make_small_under(work + "/parent50000", 50000);
        make_small_under(work + "/parent20", 20);
        const bool fat16 = make_fat16_image(work + "/fat16.img", work + "/files675");
        const bool fat32 = make_fat32_image(work + "/fat32.img", 100000);
        if (!fat16 || !fat32)
            std::fprintf(stderr,
                         "measure: a FAT image could not be made (mkfs.fat, mtools): its row is left out\n");
        if (!fat16) ::unlink((work + "/fat16.img").c_str());
        if (!fat32) ::unlink((work + "/fat32.img").c_str());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "big-fixtures") {
        make_big_fixtures(argv[2]);
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "big") {
        header();
        big_rows(argv[2], argv[3], argv[4]);
        return 0;
    }
    if (argc >= 5 && argc <= 7 && std::string(argv[1]) == "table")
        return table(argv[2], argv[3], argv[4], argc >= 6 ? std::atof(argv[5]) : 0, argc == 7 ? argv[6] : "");
    std::fprintf(stderr,
                 "usage: measure fixtures WORK | measure big-fixtures BIG | measure table ZIVO BIN WORK "
                 "[SORT_MS [BIG]] | measure big ZIVO BIN BIG\n");
    return 2;
}
