/*
 * Times the linked Stack<int> of the shipped lifodemo program, included with its main renamed,
 * against std::stack under Google Benchmark. Each case fills a container to state.range(0)
 * elements by pushes, times a batch of one operation, then undoes the batch untimed so every
 * iteration starts at that size.
 */
#include <benchmark/benchmark.h>

#include <stack>

#include "support.h"

// The program as it ships, with its entry point renamed.
#define main lifodemo_main
#include "lifodemo/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using benchsupport::constantBatch;
using benchsupport::nothing;
using benchsupport::sizes;

using Peer = std::stack<int>;

// Fills by pushes; the batch is left to the case, since display walks every element and runs once.
template <typename Operation, typename Undo>
void onStack(benchmark::State& state, int batch, Operation operation, Undo undo) {
    benchsupport::timeOnFilled<Stack<int>>(
        state, [](Stack<int>& stack, int i) { stack.push(i); }, batch, operation, undo);
}

template <typename Operation, typename Undo>
void onPeer(benchmark::State& state, Operation operation, Undo undo) {
    benchsupport::timeOnFilled<Peer>(
        state, [](Peer& stack, int i) { stack.push(i); }, constantBatch, operation, undo);
}

// The peer writes the lines the linked stack writes, to the same stream.
void pushPeer(Peer& stack, int value) {
    stack.push(value);
    std::cout << value << " pushed into stack." << std::endl;
}

// Reads top before pop, which discards the element the line names.
void popPeer(Peer& stack) {
    std::cout << stack.top() << " popped from stack." << std::endl;
    stack.pop();
}

void Stack_push(benchmark::State& state) {
    onStack(
        state, constantBatch, [](Stack<int>& stack, int i) { stack.push(i); },
        [](Stack<int>& stack, int) { stack.pop(); });
}
BENCHMARK(Stack_push)->Apply(sizes)->Complexity(benchmark::o1);

void StdStack_push(benchmark::State& state) {
    onPeer(
        state, [](Peer& stack, int i) { pushPeer(stack, i); },
        [](Peer& stack, int) { stack.pop(); });
}
BENCHMARK(StdStack_push)->Apply(sizes)->Complexity(benchmark::o1);

// At the smallest size, 1,000 pops empty the stack exactly, and the untimed pushes bring it back
// to 1,000.
void Stack_pop(benchmark::State& state) {
    onStack(
        state, constantBatch, [](Stack<int>& stack, int) { stack.pop(); },
        [](Stack<int>& stack, int i) { stack.push(i); });
}
BENCHMARK(Stack_pop)->Apply(sizes)->Complexity(benchmark::o1);

void StdStack_pop(benchmark::State& state) {
    onPeer(
        state, [](Peer& stack, int) { popPeer(stack); }, [](Peer& stack, int i) { stack.push(i); });
}
BENCHMARK(StdStack_pop)->Apply(sizes)->Complexity(benchmark::o1);

// Display changes nothing, so there is no undo.
void Stack_display(benchmark::State& state) {
    onStack(
        state, 1, [](Stack<int>& stack, int) { stack.display(); }, nothing);
}
BENCHMARK(Stack_display)->Apply(sizes)->Complexity(benchmark::oN);

}  // namespace
