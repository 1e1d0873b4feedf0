// The exchange sort of a full table of 675 entries, for every sort code, from
// three orders: a scan's order, the order opposite to the code's (every
// comparison exchanges) and a scan's order with only eight distinct keys
// (many equal keys). Each line is the median of seven repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "zivo.h"

namespace {

enum Fill { scan_order = 0, opposite_order = 1, few_keys = 2 };

// Codes that put the largest key first: age, attribute and efficiency, and
// the reversed text keys.
bool largest_first(int mode) { return mode == 4 || mode == 5 || mode == 6 || (mode >= 11 && mode <= 13); }

zivo::FileEntry unsorted[zivo::table_slots];

void fill_unsorted(int mode, Fill fill) {
    for (int i = 0; i < zivo::table_slots; ++i) {
        int n = (i * 7919) % zivo::table_slots;
        if (fill == opposite_order) n = largest_first(mode) ? i : zivo::table_slots - 1 - i;
        if (fill == few_keys) n %= 8;
        zivo::FileEntry &e = unsorted[i];
        std::snprintf(e.name, sizeof e.name, "F%07d", n);
        std::strcpy(e.ext, "DAT");
        std::snprintf(e.size_text, sizeof e.size_text, "%8d", n * 100);
        std::snprintf(e.waste_text, sizeof e.waste_text, "%8d", n % 4096);
        std::snprintf(e.total_text, sizeof e.total_text, "%8d", n * 100 + n % 4096);
        std::snprintf(e.date_key, sizeof e.date_key, "%d", 19930000 + n);
        std::strcpy(e.time_key, "1200");
        std::snprintf(e.identity.host_name, sizeof e.identity.host_name, "host file %d", i);
        e.dir_mark = ' ';
        e.dos_attr = static_cast<std::int16_t>(n);
        e.efficiency = static_cast<float>(n) / 10.0f;
    }
}

void BM_Sort(benchmark::State &state) {
    const auto mode = static_cast<std::int16_t>(state.range(0));
    const auto fill = static_cast<Fill>(state.range(1));
    zivo::space_mode = 0;
    fill_unsorted(mode, fill);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(zivo::entry_table, unsorted, sizeof unsorted);
        zivo::entry_count = zivo::table_slots;
        zivo::settings.sort_mode = mode;
        state.ResumeTiming();
        zivo::sort_entries();
    }
    state.SetLabel(fill == scan_order       ? "scan order"
                   : fill == opposite_order ? "opposite order"
                                            : "eight keys");
}
BENCHMARK(BM_Sort)
    ->ArgNames({"mode", "order"})
    ->ArgsProduct({{1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16}, {scan_order, opposite_order, few_keys}})
    ->MinTime(0.05)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Shows only the medians: one line for each code and order.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> medians;
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians.push_back(run);
        ConsoleReporter::ReportRuns(medians);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
