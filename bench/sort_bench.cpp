// The exchange sort of a full table of 675 entries, in its worst case (the
// table in the opposite order) and from a scan's order, for each key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "zivo.h"

namespace {

void fill_table(bool descending) {
    zivo::entry_count = zivo::table_slots;
    for (int i = 0; i < zivo::table_slots; ++i) {
        const int n = descending ? zivo::table_slots - 1 - i : (i * 7919) % zivo::table_slots;
        zivo::FileEntry &e = zivo::entry_table[i];
        std::snprintf(e.name, sizeof e.name, "F%07d", n);
        std::strcpy(e.ext, "DAT");
        std::snprintf(e.size_text, sizeof e.size_text, "%8d", n * 100);
        std::snprintf(e.waste_text, sizeof e.waste_text, "%8d", n % 4096);
        std::snprintf(e.total_text, sizeof e.total_text, "%8d", n * 100 + n % 4096);
        std::snprintf(e.date_key, sizeof e.date_key, "%d", 19930000 + n);
        std::strcpy(e.time_key, "1200");
        e.dir_mark = ' ';
        e.dos_attr = static_cast<std::int16_t>(n % 8);
        e.efficiency = static_cast<float>(n % 1000) / 10.0f;
    }
}

void BM_Sort(benchmark::State &state) {
    const auto mode = static_cast<std::int16_t>(state.range(0));
    const bool worst = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill_table(worst);
        zivo::settings.sort_mode = mode;
        state.ResumeTiming();
        zivo::sort_entries();
    }
    state.SetLabel(worst ? "opposite order" : "scan order");
}
BENCHMARK(BM_Sort)
    ->ArgNames({"mode", "worst"})
    ->ArgsProduct({{1, 11, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
