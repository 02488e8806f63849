#include <benchmark/benchmark.h>

#include <list>

#include "support.h"

// The program as it ships, with its entry point renamed.
#define main nodechain_main
#include "nodechain/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using benchsupport::constantBatch;
using benchsupport::QuietCout;
using benchsupport::sizes;
using benchsupport::timePerCall;

void fill(LinkedList& list, benchmark::State& state) {
    for (int i = 0; i < state.range(0); ++i) {
        list.insertAtEnd(i);
    }
}

void LinkedList_insertAtBeginning(benchmark::State& state) {
    const QuietCout quiet;
    LinkedList list;
    fill(list, state);
    timePerCall(
        state, constantBatch, [&](int i) { list.insertAtBeginning(i); },
        [&](int) { list.deleteFromBeginning(); });
}
BENCHMARK(LinkedList_insertAtBeginning)->Apply(sizes)->Complexity(benchmark::o1);

void LinkedList_insertAtEnd(benchmark::State& state) {
    const QuietCout quiet;
    LinkedList list;
    fill(list, state);
    timePerCall(
        state, constantBatch, [&](int i) { list.insertAtEnd(i); },
        [&](int) { list.deleteFromBeginning(); });
}
BENCHMARK(LinkedList_insertAtEnd)->Apply(sizes)->Complexity(benchmark::o1);

void StdList_push_back(benchmark::State& state) {
    const QuietCout quiet;
    std::list<int> list;
    for (int i = 0; i < state.range(0); ++i) {
        list.push_back(i);
    }
    timePerCall(
        state, constantBatch, [&](int i) { list.push_back(i); }, [&](int) { list.pop_front(); });
}
BENCHMARK(StdList_push_back)->Apply(sizes)->Complexity(benchmark::o1);

void LinkedList_deleteFromBeginning(benchmark::State& state) {
    const QuietCout quiet;
    LinkedList list;
    fill(list, state);
    timePerCall(
        state, constantBatch, [&](int) { list.deleteFromBeginning(); },
        [&](int i) { list.insertAtBeginning(i); });
}
BENCHMARK(LinkedList_deleteFromBeginning)->Apply(sizes)->Complexity(benchmark::o1);

void LinkedList_deleteAtEnd(benchmark::State& state) {
    const QuietCout quiet;
    LinkedList list;
    fill(list, state);
    timePerCall(
        state, 1, [&](int) { list.deleteAtEnd(); }, [&](int i) { list.insertAtEnd(i); });
}
BENCHMARK(LinkedList_deleteAtEnd)->Apply(sizes)->Complexity(benchmark::oN);

void LinkedList_traverse(benchmark::State& state) {
    const QuietCout quiet;
    LinkedList list;
    fill(list, state);
    timePerCall(
        state, 1, [&](int) { list.traverse(); }, [](int) {});
}
BENCHMARK(LinkedList_traverse)->Apply(sizes)->Complexity(benchmark::oN);

// A key that is not there, so the search walks the whole list.
void LinkedList_search(benchmark::State& state) {
    const QuietCout quiet;
    LinkedList list;
    fill(list, state);
    timePerCall(
        state, 1, [&](int) { list.search(-1); }, [](int) {});
}
BENCHMARK(LinkedList_search)->Apply(sizes)->Complexity(benchmark::oN);

}  // namespace
