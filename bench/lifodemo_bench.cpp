#include <benchmark/benchmark.h>

#include <stack>

#include "support.h"

// The program as it ships, with its entry point renamed.
#define main lifodemo_main
#include "lifodemo/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using benchsupport::constantBatch;
using benchsupport::QuietCout;
using benchsupport::sizes;
using benchsupport::timePerCall;

void fill(Stack<int>& stack, benchmark::State& state) {
    for (int i = 0; i < state.range(0); ++i) {
        stack.push(i);
    }
}

void fill(std::stack<int>& stack, benchmark::State& state) {
    for (int i = 0; i < state.range(0); ++i) {
        stack.push(i);
    }
}

// The peers write the lines the linked stack writes, to the same stream.
void pushPeer(std::stack<int>& stack, int value) {
    stack.push(value);
    std::cout << value << " pushed into stack." << std::endl;
}

void popPeer(std::stack<int>& stack) {
    std::cout << stack.top() << " popped from stack." << std::endl;
    stack.pop();
}

void Stack_push(benchmark::State& state) {
    const QuietCout quiet;
    Stack<int> stack;
    fill(stack, state);
    timePerCall(
        state, constantBatch, [&](int i) { stack.push(i); }, [&](int) { stack.pop(); });
}
BENCHMARK(Stack_push)->Apply(sizes)->Complexity(benchmark::o1);

void StdStack_push(benchmark::State& state) {
    const QuietCout quiet;
    std::stack<int> stack;
    fill(stack, state);
    timePerCall(
        state, constantBatch, [&](int i) { pushPeer(stack, i); }, [&](int) { stack.pop(); });
}
BENCHMARK(StdStack_push)->Apply(sizes)->Complexity(benchmark::o1);

void Stack_pop(benchmark::State& state) {
    const QuietCout quiet;
    Stack<int> stack;
    fill(stack, state);
    timePerCall(
        state, constantBatch, [&](int) { stack.pop(); }, [&](int i) { stack.push(i); });
}
BENCHMARK(Stack_pop)->Apply(sizes)->Complexity(benchmark::o1);

void StdStack_pop(benchmark::State& state) {
    const QuietCout quiet;
    std::stack<int> stack;
    fill(stack, state);
    timePerCall(
        state, constantBatch, [&](int) { popPeer(stack); }, [&](int i) { stack.push(i); });
}
BENCHMARK(StdStack_pop)->Apply(sizes)->Complexity(benchmark::o1);

void Stack_display(benchmark::State& state) {
    const QuietCout quiet;
    Stack<int> stack;
    fill(stack, state);
    timePerCall(
        state, 1, [&](int) { stack.display(); }, [](int) {});
}
BENCHMARK(Stack_display)->Apply(sizes)->Complexity(benchmark::oN);

}  // namespace
