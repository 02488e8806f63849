#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "quiet.h"

namespace benchsupport {

// Times `batch` calls of operation(i), then makes `batch` calls of undo(i),
// untimed, to bring the structure back to its size. Reports the batch's time,
// and the time per call as the counter per_call. Needs UseManualTime.
template <typename Operation, typename Undo>
void timePerCall(benchmark::State& state, int batch, Operation operation, Undo undo) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            operation(i);
        }
        const auto stop = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        for (int i = 0; i < batch; ++i) {
            undo(i);
        }
    }
    state.SetComplexityN(state.range(0));
    state.counters["per_call"] = benchmark::Counter(
        batch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times operation(container, i) on a Container filled by fill(container, i)
// with state.range(0) elements; undo(container, i) brings it back to that
// size. std::cout is discarded throughout, the teardown included.
template <typename Container, typename Fill, typename Operation, typename Undo>
void timeOnFilled(benchmark::State& state, Fill fill, int batch, Operation operation, Undo undo) {
    const QuietCout quiet;
    Container container;
    for (int i = 0; i < state.range(0); ++i) {
        fill(container, i);
    }
    timePerCall(
        state, batch, [&](int i) { operation(container, i); }, [&](int i) { undo(container, i); });
}

// Sizes from a thousand to a million elements, timed per call.
inline void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->RangeMultiplier(10)->Range(1'000, 1'000'000)->UseManualTime();
}

}  // namespace benchsupport
