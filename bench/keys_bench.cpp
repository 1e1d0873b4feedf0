// CPU time per key on a listing of 675 files, through the headless screen:
// PgDn, a sort and its reverse, a space-column switch.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "control/startup.h"
#include "platform/drives.h"
#include "platform/terminal/terminal.h"
#include "screen/screen.h"
#include "zivo.h"

namespace {

std::string fixture;

// The files are made on the first call only and shared by the benchmarks. The steps after that run
// on every call, so a benchmark starts from default settings and a new start-up, whatever the one
// before it left.
void list_fixture() {
    if (fixture.empty()) {
        char pattern[] = "/tmp/zivo-keys-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::exit(1);
        fixture = pattern;
        for (int i = 0; i < 675; ++i) {
            // 7919 shares no factor with 100000, so the 675 numbers all differ and no file is made
            // twice. They come out of order: 12 gives 95028, 13 gives 2947.
            const std::string name = fixture + "/file " + std::to_string((i * 7919) % 100000) + ".dat";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || ::ftruncate(fd, (i * 104729) % 300000) != 0) std::exit(1);
            ::close(fd);
        }
        // Registered inside the branch, so the folder is removed once, at exit.
        std::atexit([] { std::filesystem::remove_all(fixture); });
    }
    zivo::terminal_use_headless(25, 80);
    if (::chdir(fixture.c_str()) != 0) std::exit(1);
    char message[256];
    if (!zivo::start_drives(("C=" + fixture).c_str(), message, sizeof message)) std::exit(1);
    zivo::settings = zivo::Settings{};
    zivo::title_ready = 0;
    char program[] = "zivo";
    char *argv[] = {program, nullptr};
    zivo::start_up(1, argv);
}

void BM_PageDown(benchmark::State &state) {
    list_fixture();
    for (auto _ : state) {
        zivo::handle_key(81);
        state.PauseTiming();
        // At the end of the listing another page down would have nowhere to go, so key 71 is sent,
        // outside the timed part.
        if (zivo::end_index == zivo::entry_count) zivo::handle_key(71);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageDown);

void BM_SortByName(benchmark::State &state) {
    list_fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // The mode is set back and the directory read again outside the timed part, so key 49 does
        // not meet a listing it has already sorted.
        zivo::settings.sort_mode = 9;
        zivo::list_directory();
        state.ResumeTiming();
        zivo::handle_key(49);
    }
}
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond);

void BM_Reverse(benchmark::State &state) {
    list_fixture();
    // One sort before the loop, untimed, so that the loop measures key 19 on a sorted listing.
    zivo::handle_key(49);
    for (auto _ : state) zivo::handle_key(19);
}
BENCHMARK(BM_Reverse)->Unit(benchmark::kMillisecond);

void BM_SpaceColumn(benchmark::State &state) {
    list_fixture();
    bool waste = false;
    for (auto _ : state) {
        // The two keys alternate, 17 first and then 32, so that a pass does not repeat the key of
        // the pass before.
        zivo::handle_key(waste ? 32 : 17);
        waste = !waste;
    }
}
BENCHMARK(BM_SpaceColumn);

void BM_ListDirectory(benchmark::State &state) {
    list_fixture();
    for (auto _ : state) zivo::list_directory();
}
BENCHMARK(BM_ListDirectory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
