/*
 * Times the LinkedList of the shipped nodechain program, included with its main renamed, under
 * Google Benchmark, with std::list::push_back as a peer. Each case fills the list to
 * state.range(0) elements by insertAtEnd, times a batch of one operation, then undoes the batch
 * untimed so every iteration starts at that length.
 */
#include <benchmark/benchmark.h>

#include <list>

#include "support.h"

// The program as it ships, with its entry point renamed.
#define main nodechain_main
#include "nodechain/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using benchsupport::constantBatch;
using benchsupport::nothing;
using benchsupport::sizes;

// Filled in index order, so the list holds 0 to n-1 from head to tail.
template <typename Operation, typename Undo>
void onList(benchmark::State& state, int batch, Operation operation, Undo undo) {
    benchsupport::timeOnFilled<LinkedList>(
        state, [](LinkedList& list, int i) { list.insertAtEnd(i); }, batch, operation, undo);
}

void LinkedList_insertAtBeginning(benchmark::State& state) {
    onList(
        state, constantBatch, [](LinkedList& list, int i) { list.insertAtBeginning(i); },
        [](LinkedList& list, int) { list.deleteFromBeginning(); });
}
BENCHMARK(LinkedList_insertAtBeginning)->Apply(sizes)->Complexity(benchmark::o1);

// Undone at the head: this restores the length, not the same elements, and avoids deleteAtEnd,
// which the benchmark below treats as a walk.
void LinkedList_insertAtEnd(benchmark::State& state) {
    onList(
        state, constantBatch, [](LinkedList& list, int i) { list.insertAtEnd(i); },
        [](LinkedList& list, int) { list.deleteFromBeginning(); });
}
BENCHMARK(LinkedList_insertAtEnd)->Apply(sizes)->Complexity(benchmark::o1);

// The peer undoes at the front too, as insertAtEnd's case does.
void StdList_push_back(benchmark::State& state) {
    benchsupport::timeOnFilled<std::list<int>>(
        state, [](std::list<int>& list, int i) { list.push_back(i); }, constantBatch,
        [](std::list<int>& list, int i) { list.push_back(i); },
        [](std::list<int>& list, int) { list.pop_front(); });
}
BENCHMARK(StdList_push_back)->Apply(sizes)->Complexity(benchmark::o1);

void LinkedList_deleteFromBeginning(benchmark::State& state) {
    onList(
        state, constantBatch, [](LinkedList& list, int) { list.deleteFromBeginning(); },
        [](LinkedList& list, int i) { list.insertAtBeginning(i); });
}
BENCHMARK(LinkedList_deleteFromBeginning)->Apply(sizes)->Complexity(benchmark::o1);

// One call per batch: each deleteAtEnd is timed as a walk over the list, and insertAtEnd puts one
// element back.
void LinkedList_deleteAtEnd(benchmark::State& state) {
    onList(
        state, 1, [](LinkedList& list, int) { list.deleteAtEnd(); },
        [](LinkedList& list, int i) { list.insertAtEnd(i); });
}
BENCHMARK(LinkedList_deleteAtEnd)->Apply(sizes)->Complexity(benchmark::oN);

// Traverse changes nothing, so there is no undo.
void LinkedList_traverse(benchmark::State& state) {
    onList(
        state, 1, [](LinkedList& list, int) { list.traverse(); }, nothing);
}
BENCHMARK(LinkedList_traverse)->Apply(sizes)->Complexity(benchmark::oN);

// A key that is not there, so the search walks the whole list.
void LinkedList_search(benchmark::State& state) {
    onList(
        state, 1, [](LinkedList& list, int) { list.search(-1); }, nothing);
}
BENCHMARK(LinkedList_search)->Apply(sizes)->Complexity(benchmark::oN);

}  // namespace
