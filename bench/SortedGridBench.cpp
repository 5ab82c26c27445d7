// Sorting a sorted string grid by one key column of random text: the cost
// should grow as n log n (the work list sort is a merge sort).
#include "SortedStringGrid.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

void FillRandom(TSortedStringGrid& Grid, int Rows, std::uint32_t Seed) {
    for (int R = 1; R <= Rows; ++R) {
        Seed = Seed * 1664525u + 1013904223u;
        Grid.SetCells(1, R, "name " + std::to_string(Seed % 100000));
        Grid.SetCells(2, R, std::to_string(R));
    }
}

void BM_SortColumns(benchmark::State& State) {
    const int Rows = static_cast<int>(State.range(0));
    TSortedStringGrid Grid(nullptr);
    Grid.SetColCount(3);
    Grid.SetRowCount(Rows + 1);
    Grid.SetColumnAttributes(1, true, true, false);
    std::uint32_t Seed = 1;
    for (auto _ : State) {
        State.PauseTiming();
        FillRandom(Grid, Rows, Seed++);
        State.ResumeTiming();
        benchmark::DoNotOptimize(Grid.SortColumns());
    }
    State.SetComplexityN(Rows);
}

} // namespace

BENCHMARK(BM_SortColumns)
    ->RangeMultiplier(2)
    ->Range(1000, 16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK_MAIN();
