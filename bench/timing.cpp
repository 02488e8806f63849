// Times every operation of one program and its peers, on structures of 10^3
// to 10^6 elements. BENCH_CASES names the program's cases header.
#include <benchmark/benchmark.h>

#include "support.h"

#include BENCH_CASES

int main(int argc, char** argv) {
    benchsupport::visitCases([](auto type, const char* name, benchsupport::Role /*role*/, int batch,
                                auto fill, auto operation, auto undo) {
        using Container = typename decltype(type)::type;
        benchmark::RegisterBenchmark(name,
                                     [=](benchmark::State& state) {
                                         benchsupport::timeOnFilled<Container>(state, fill, batch,
                                                                               operation, undo);
                                     })
            ->Apply(benchsupport::sizes)
            ->Complexity(batch == benchsupport::walk ? benchmark::oN : benchmark::o1);
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
