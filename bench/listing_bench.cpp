// One start's host work, headless: the drives with the current directory's
// 8.3 form, the settings file looked up (and missing), the free space, the
// full path, and a search of "*.*" up to a full table (676 records), on
// fixtures like those of bench/measure: 675 files; a 20-file folder whose
// name needs an alias under a parent of 50,000 entries and under one of 20,
// and one with an 8.3 name under 50,000; 200,000 entries, 675 of them 8.3;
// and the tails of a whole directory alone (BM_Tails).
//   listing_bench [benchmark flags]     timings
//   listing_bench --once NAME           one start on fixture NAME (files675,
//                                       big_parent, small_parent, big_parent_83,
//                                       entries200k), then its peak memory:
//                                       for callgrind
//   listing_bench --once-in DIR         the same on a folder made elsewhere
//                                       (the big folders of measure
//                                       big-fixtures), as drive C's root
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/host/aliases.h"
#include "platform/host/host_paths.h"

namespace {

constexpr int full_table = 676;  // 675 entries and the one that fills the table

std::string top;

void make_file(const std::string &path, long size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) std::exit(1);
    ::close(fd);
}

// Short DOS names, long names with blanks and dot-files, a third each.
void fill675(const std::string &dir) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 675; ++i) {
        char name[64];
        if (i % 3 == 0)
            std::snprintf(name, sizeof name, "F%05d.TXT", i);
        else if (i % 3 == 1)
            std::snprintf(name, sizeof name, "A long file name %d.document", i);
        else
            std::snprintf(name, sizeof name, ".config-%d", i);
        make_file(dir + "/" + name, (i * 7919L) % 200000);
    }
}

// count entries, the first 675 of them 8.3 names, the others long names.
void fill_entries(const std::string &dir, int count) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[64];
        if (i < 675)
            std::snprintf(name, sizeof name, "T%05d.TXT", i);
        else
            std::snprintf(name, sizeof name, "other file %d.dat", i);
        make_file(dir + "/" + name, (i * 104729L) % 300000);
    }
}

struct Fixture {
    std::string root;  // the drive's root
    std::string dir;   // the folder listed, below it
};

// Made once per process, on first use.
Fixture fixture(const std::string &name) {
    if (top.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zivo-listing-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
        top = pattern;
        std::atexit([] { std::filesystem::remove_all(top); });
    }
    const std::string root = top + "/" + name;
    if (std::filesystem::exists(root)) {
    } else if (name == "files675") {
        fill675(root);
    } else if (name == "entries200k") {
        fill_entries(root, 200000);
    } else {
        const int siblings = name == "small_parent" ? 20 : 50000;
        const std::string folder =
            root + "/parent/" + (name == "big_parent_83" ? "small" : "the small folder");
        std::filesystem::create_directories(folder);
        for (int i = 0; i < siblings; ++i)
            make_file(root + "/parent/sibling file " + std::to_string(i) + ".dat", 0);
        for (int i = 0; i < 20; ++i) make_file(folder + "/f" + std::to_string(i) + ".txt", i * 1000);
    }
    if (name == "files675" || name == "entries200k") return {root, root};
    return {root, root + "/parent/" + (name == "big_parent_83" ? "small" : "the small folder")};
}

// What a start asks of the drives and files services, as start-up does it.
__attribute__((noinline)) int start_once(const Fixture &f) {
    zivo::host::forget_listings();
    if (::chdir(f.dir.c_str()) != 0) std::exit(1);
    char message[256];
    if (!zivo::start_drives(("C=" + f.root).c_str(), message, sizeof message)) std::exit(1);
    std::uint64_t length = 0;
    if (zivo::dos_file_length("zivo9cfg.sav", &length)) std::exit(1);
    zivo::DiskFree free{};
    zivo::dos_disk_free(0, &free);
    static char full[zivo::dos_max_path];
    if (!zivo::dos_full_path("*.*", full, sizeof full)) std::exit(1);
    zivo::FindRecord record;
    int found = 0;
    for (bool more = zivo::dos_find_first("*.*", 23, &record); more && found < full_table;
         more = zivo::dos_find_next(&record))
        ++found;
    if (!zivo::dos_full_path("*.*", full, sizeof full)) std::exit(1);
    return found;
}

void BM_Start(benchmark::State &state, const char *name) {
    const Fixture f = fixture(name);
    for (auto _ : state) benchmark::DoNotOptimize(start_once(f));
}
BENCHMARK_CAPTURE(BM_Start, files675, "files675")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, small_parent, "small_parent")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, big_parent, "big_parent")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, big_parent_83, "big_parent_83")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, entries200k, "entries200k")->Unit(benchmark::kMillisecond);

// The tails of a whole directory alone, in memory, with no host calls: a
// million names of one basis ("Quarterly report 0001234.txt"), or 100,000
// valid 8.3 names, in the reverse order a tmpfs gives them.
struct Names {
    std::string text;
    std::vector<std::uint32_t> starts;
};

Names numbered(int count, const char *format) {
    Names names;
    for (int i = count - 1; i >= 0; --i) {
        char name[64];
        std::snprintf(name, sizeof name, format, i);
        names.starts.push_back(static_cast<std::uint32_t>(names.text.size()));
        names.text += name;
        names.text += '\0';
    }
    return names;
}

void BM_Tails(benchmark::State &state, int count, const char *format) {
    const Names names = numbered(count, format);
    std::vector<std::uint32_t> tails(names.starts.size());
    for (auto _ : state) {
        zivo::short_name_tails(names.text.data(), names.starts.data(), names.starts.size(), tails.data());
        benchmark::DoNotOptimize(tails.data());
    }
}
BENCHMARK_CAPTURE(BM_Tails, long1m, 1000000, "Quarterly report %07d.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tails, valid100k, 100000, "F%07d.TXT")->Unit(benchmark::kMillisecond);

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && (std::strcmp(argv[1], "--once") == 0 || std::strcmp(argv[1], "--once-in") == 0)) {
        const Fixture f = argv[1][6] == '\0' ? fixture(argv[2]) : Fixture{argv[2], argv[2]};
        const long before = peak_kib();
        const int found = start_once(f);
        std::printf("%s: %d records, VmHWM %ld KiB (%ld KiB before the start)\n", argv[2], found, peak_kib(),
                    before);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
