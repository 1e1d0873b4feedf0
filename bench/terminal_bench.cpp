// Frames sent to a terminal: time per frame and bytes per frame for a full
// redraw, a new page of a listing and a change of one line, and heap
// allocations in the steady state.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "platform/terminal/terminal.h"
#include "platform/video.h"

// These are glibc's own allocators. The malloc, calloc and realloc at the end of the file replace
// the library's and forward here, since calling malloc there would recurse without end.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);

namespace {

// Counts calls to the three replaced functions over the whole run. It is not reset, so each
// benchmark keeps a reading from before its loop.
std::size_t allocations = 0;

// Fills each row with one letter in one attribute, both taken from row + seed, so the next seed
// changes every cell. Row 3 is 'D' in 0x37 with seed 0 and 'E' in 0x47 with seed 1.
void fill_screen(int seed) {
    for (int row = 0; row < 25; ++row) {
        zivo::bios_set_cursor(static_cast<std::uint8_t>(row), 0);
        zivo::bios_write_char(static_cast<std::uint8_t>('A' + (row + seed) % 26),
                              static_cast<std::uint8_t>(0x07 + (row + seed) % 8 * 0x10), 80);
    }
}

// A page as the listing draws it: two columns of entries with blank runs,
// a separator between them, the names and figures changing with the seed.
void fill_columns(int seed) {
    for (int row = 2; row < 21; ++row) {
        for (int half = 0; half < 2; ++half) {
            char entry[48];
            // 19 rows of two entries use 38 numbers a page, so each seed goes on where the last
            // one ended: seed 0 runs from 4 to 41, seed 1 starts at 42.
            const int number = row * 2 + half + seed * 38;
            std::snprintf(entry, sizeof entry, "F%05d   TXT %10d 09:34a 12-24-26", number % 675,
                          number * 7919 % 200000);
            // The text is 39 characters long: the left half takes columns 0 to 38, the separator
            // 39, and the right half 41 to 79.
            for (int i = 0; entry[i] != '\0'; ++i) {
                zivo::bios_set_cursor(static_cast<std::uint8_t>(row),
                                      static_cast<std::uint8_t>(half * 41 + i));
                zivo::bios_write_char(static_cast<std::uint8_t>(entry[i]), 0x0E, 1);
            }
        }
        zivo::bios_set_cursor(static_cast<std::uint8_t>(row), 39);
        zivo::bios_write_char(179, 0x0F, 1);
    }
}

void start_output() {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    zivo::terminal_use_output(fd, "xterm-256color", 25, 80);
    // This first frame goes out before the callers take their readings, which keeps it out of the
    // averages.
    fill_screen(0);
    zivo::terminal_present();
}

// Turns the growth of both counters into averages per frame. It belongs after the loop, when
// state.iterations() is the number of frames sent.
void report(benchmark::State &state, std::uint64_t bytes_before, std::size_t allocations_before) {
    const double frames = static_cast<double>(state.iterations());
    state.counters["bytes/frame"] = static_cast<double>(zivo::terminal_bytes_sent() - bytes_before) / frames;
    state.counters["allocs/frame"] = static_cast<double>(allocations - allocations_before) / frames;
}

void BM_FullRedraw(benchmark::State &state) {
    start_output();
    const std::uint64_t bytes = zivo::terminal_bytes_sent();
    const std::size_t allocated = allocations;
    int seed = 0;
    for (auto _ : state) {
        fill_screen(++seed);
        zivo::terminal_present();
    }
    report(state, bytes, allocated);
}
BENCHMARK(BM_FullRedraw);

void BM_NextPage(benchmark::State &state) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    zivo::terminal_use_output(fd, "xterm-256color", 25, 80);
    zivo::bios_set_cursor_shape(0x2000);
    fill_columns(0);
    zivo::terminal_present();
    const std::uint64_t bytes = zivo::terminal_bytes_sent();
    const std::size_t allocated = allocations;
    int seed = 0;
    for (auto _ : state) {
        fill_columns(++seed);
        zivo::terminal_present();
    }
    report(state, bytes, allocated);
    state.counters["first frame bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NextPage);

void BM_OneLineChanged(benchmark::State &state) {
    start_output();
    const std::uint64_t bytes = zivo::terminal_bytes_sent();
    const std::size_t allocated = allocations;
    int seed = 0;
    for (auto _ : state) {
        zivo::bios_set_cursor(12, 0);
        // Seeds 1 and 2 give 'b' and 'c', and 26 gives 'a' again: the letter always differs from
        // the frame before, so row 12 has a change to send.
        zivo::bios_write_char(static_cast<std::uint8_t>('a' + ++seed % 26), 0x70, 80);
        zivo::terminal_present();
    }
    report(state, bytes, allocated);
}
BENCHMARK(BM_OneLineChanged);

void BM_NothingChanged(benchmark::State &state) {
    start_output();
    const std::uint64_t bytes = zivo::terminal_bytes_sent();
    const std::size_t allocated = allocations;
    for (auto _ : state) zivo::terminal_present();
    report(state, bytes, allocated);
}
BENCHMARK(BM_NothingChanged);

}  // namespace

// The usual operator new calls malloc, so C++ allocations are counted here too.
extern "C" void *malloc(std::size_t size) {
    ++allocations;
    return __libc_malloc(size);
}

extern "C" void *calloc(std::size_t count, std::size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *pointer, std::size_t size) {
    ++allocations;
    return __libc_realloc(pointer, size);
}

BENCHMARK_MAIN();
