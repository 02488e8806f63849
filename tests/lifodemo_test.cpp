#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/allocation.h"
#include "support/capture.h"

// The program as it ships, with its entry point renamed so that it can be
// driven from here.
#define main lifodemo_main
#include "lifodemo/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using testsupport::captureOf;
using testsupport::flushedLines;
using testsupport::liveBlocks;
using testsupport::Output;

static_assert(!std::is_copy_constructible_v<Stack<int>> && !std::is_copy_assignable_v<Stack<int>>);
static_assert(!std::is_move_constructible_v<Stack<int>> && !std::is_move_assignable_v<Stack<int>>);

// Longer than any small-string buffer, so copying one allocates.
std::string longText() {
    std::string chars(64, 'x');
    return chars;
}

std::string text(int value) {
    return std::to_string(value);
}
std::string text(const std::string& value) {
    return value;
}

// Heap blocks a node holding value takes: the node, and a long string's characters.
long blocksFor(int /*value*/) {
    return 1;
}
long blocksFor(const std::string& value) {
    return value.size() > std::string().capacity() ? 2 : 1;
}

template <typename T>
long blocksFor(const std::vector<T>& values) {
    long blocks = 0;
    for (const T& value : values) {
        blocks += blocksFor(value);
    }
    return blocks;
}

template <typename T>
void pushAll(Stack<T>& stack, const std::vector<T>& values) {
    captureOf([&] {
        for (const T& value : values) {
            stack.push(value);
        }
    });
}

// The line display writes for a stack holding these values, oldest first.
template <typename T>
std::string displayLine(const std::vector<T>& values) {
    if (values.empty()) {
        return "Stack is empty.";
    }
    std::string line = "Stack elements (top to bottom): ";
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        line += text(*it) + " ";
    }
    return line;
}

template <typename T>
std::string shown(Stack<T>& stack) {
    return captureOf([&] { stack.display(); }).text;
}

// Empties the stack without its pop lines reaching the test's output.
template <typename T>
void drainQuietly(Stack<T>& stack) {
    captureOf([&] {
        while (!stack.isEmpty()) {
            stack.pop();
        }
    });
}

TEST(LifodemoProgram, WritesItsTranscriptLineByLineAndReturnsZero) {
    const testsupport::ProgramRun run = testsupport::runProgram(lifodemo_main);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, testsupport::expectedTranscript("lifodemo"));
}

template <typename T>
struct Case {
    const char* name;
    std::vector<T> pushed;  // oldest first
    std::function<void(Stack<T>&)> operation;
    std::vector<std::string> lines;  // all that the operation writes
    std::vector<T> remaining;        // oldest first
};

// Each operation from a given stack: exactly its lines, each flushed at its
// end, the stack it leaves, and the heap blocks of exactly the nodes it made
// or released.
template <typename T>
void checkCases(const std::vector<Case<T>>& cases) {
    for (const Case<T>& c : cases) {
        SCOPED_TRACE(c.name);
        Stack<T> stack;
        pushAll(stack, c.pushed);
        const long before = liveBlocks();

        EXPECT_EQ(captureOf([&] { c.operation(stack); }), flushedLines(c.lines));
        EXPECT_EQ(liveBlocks() - before, blocksFor(c.remaining) - blocksFor(c.pushed));
        EXPECT_EQ(shown(stack), displayLine(c.remaining) + "\n");
        drainQuietly(stack);  // destruction has its own test
    }
}

TEST(StackOperations, IntStackWritesItsLinesAndKeepsTheRest) {
    // clang-format off
    checkCases<int>({
        {"new: pop", {}, [](Stack<int>& s) { s.pop(); }, {"Stack Underflow! Cannot pop."}, {}},
        {"new: peek", {}, [](Stack<int>& s) { s.peek(); }, {"Stack is empty."}, {}},
        {"new: display", {}, [](Stack<int>& s) { s.display(); }, {"Stack is empty."}, {}},
        {"new: isEmpty", {}, [](Stack<int>& s) { EXPECT_TRUE(s.isEmpty()); }, {}, {}},
        {"push", {}, [](Stack<int>& s) { s.push(10); }, {"10 pushed into stack."}, {10}},
        {"one: display", {7}, [](Stack<int>& s) { s.display(); },
         {"Stack elements (top to bottom): 7 "}, {7}},
        {"one: isEmpty", {7}, [](Stack<int>& s) { EXPECT_FALSE(s.isEmpty()); }, {}, {7}},
        {"one: pop, then underflow", {7},
         [](Stack<int>& s) {
             s.pop();
             EXPECT_TRUE(s.isEmpty());
             s.pop();
         },
         {"7 popped from stack.", "Stack Underflow! Cannot pop."}, {}},
        {"three: display", {10, 20, 30}, [](Stack<int>& s) { s.display(); },
         {"Stack elements (top to bottom): 30 20 10 "}, {10, 20, 30}},
        {"three: peek", {10, 20, 30}, [](Stack<int>& s) { s.peek(); }, {"Top element is: 30"},
         {10, 20, 30}},
        {"three: pop", {10, 20, 30}, [](Stack<int>& s) { s.pop(); }, {"30 popped from stack."},
         {10, 20}},
        {"negative: push", {}, [](Stack<int>& s) { s.push(-5); }, {"-5 pushed into stack."}, {-5}},
        {"negative: peek", {-5, INT_MIN}, [](Stack<int>& s) { s.peek(); },
         {"Top element is: -2147483648"}, {-5, INT_MIN}},
        {"negative: pop", {INT_MIN}, [](Stack<int>& s) { s.pop(); },
         {"-2147483648 popped from stack."}, {}},
    });
    // clang-format on
}

TEST(StackOperations, StringStackWritesItsLinesAndKeepsTheRest) {
    using S = Stack<std::string>;
    // clang-format off
    checkCases<std::string>({
        {"new: pop", {}, [](S& s) { s.pop(); }, {"Stack Underflow! Cannot pop."}, {}},
        {"new: peek", {}, [](S& s) { s.peek(); }, {"Stack is empty."}, {}},
        {"push", {}, [](S& s) { s.push("Ann"); }, {"Ann pushed into stack."}, {"Ann"}},
        {"push long", {}, [](S& s) { s.push(longText()); }, {longText() + " pushed into stack."},
         {longText()}},
        {"peek", {"Ann", "Bob"}, [](S& s) { s.peek(); }, {"Top element is: Bob"}, {"Ann", "Bob"}},
        {"pop", {"Ann", "Bob"}, [](S& s) { s.pop(); }, {"Bob popped from stack."}, {"Ann"}},
        {"empty string: push", {}, [](S& s) { s.push(""); }, {" pushed into stack."}, {""}},
        {"empty string: display", {"Ann", ""}, [](S& s) { s.display(); },
         {"Stack elements (top to bottom):  Ann "}, {"Ann", ""}},
        {"empty string: pop", {"Ann", ""}, [](S& s) { s.pop(); }, {" popped from stack."}, {"Ann"}},
    });
    // clang-format on
}

TEST(StackOperations, PushedStringIsTheStacksOwnCopy) {
    Stack<std::string> stack;
    {
        std::string name = longText();
        std::string shortName = "Dave";
        pushAll(stack, {name, shortName});
        name.assign("changed");
        shortName[0] = 'X';
    }
    EXPECT_EQ(shown(stack), "Stack elements (top to bottom): Dave " + longText() + " \n");
    EXPECT_EQ(captureOf([&] {
                  stack.pop();
                  stack.pop();
              }),
              flushedLines({"Dave popped from stack.", longText() + " popped from stack."}));
}

// Draining pops newest first, one line each; an empty stack ends silently.
TEST(StackLifetime, DestructorPopsWhatIsLeftNewestFirst) {
    struct DrainCase {
        const char* name;
        std::vector<std::string> pushed;
        int poppedBefore;
        std::vector<std::string> lines;
    };
    // clang-format off
    const std::vector<DrainCase> cases = {
        {"never filled", {}, 0, {}},
        {"emptied by pop", {"a", "b"}, 2, {}},
        {"one", {"a"}, 0, {"a popped from stack."}},
        {"three", {"a", "b", longText()}, 0,
         {longText() + " popped from stack.", "b popped from stack.", "a popped from stack."}},
        {"partly popped", {"a", "b", "c"}, 1, {"b popped from stack.", "a popped from stack."}},
    };
    // clang-format on
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = liveBlocks();
        std::optional<Stack<std::string>> stack;
        stack.emplace();
        pushAll(*stack, c.pushed);
        captureOf([&] {
            for (int i = 0; i < c.poppedBefore; ++i) {
                stack->pop();
            }
        });
        EXPECT_EQ(captureOf([&] { stack.reset(); }), flushedLines(c.lines));
        EXPECT_EQ(liveBlocks(), before);
    }
}

// A destructor that recursed down the chain would overflow the stack here.
TEST(StackLifetime, DrainsAMillionElementsInOrder) {
    constexpr int count = 1'000'000;
    std::optional<Stack<int>> stack;
    stack.emplace();
    {
        const testsupport::CoutCapture quiet;
        for (int i = 0; i < count; ++i) {
            stack->push(i);
        }
    }
    Output expected;
    for (int i = count - 1; i >= 0; --i) {
        expected.text += std::to_string(i) + " popped from stack.\n";
        expected.flushes.push_back(expected.text.size());
    }
    const Output drained = captureOf([&] { stack.reset(); });
    EXPECT_TRUE(drained == expected) << "the drain of a million elements differs";
}

// Random operations against std::vector: every line the stack writes must be
// the one the model predicts.
template <typename T, typename MakeValue>
void compareWithModel(unsigned seed, MakeValue makeValue) {
    std::mt19937 random(seed);
    Stack<T> stack;
    std::vector<T> model;
    for (int step = 0; step < 20'000; ++step) {
        const int choice = std::uniform_int_distribution<int>(0, 3)(random);
        const T value = makeValue(random);
        std::function<void()> operation;
        std::string expected;
        switch (choice) {
        case 0:
            operation = [&] { stack.push(value); };
            expected = text(value) + " pushed into stack.";
            model.push_back(value);
            break;
        case 1:
            operation = [&] { stack.pop(); };
            if (model.empty()) {
                expected = "Stack Underflow! Cannot pop.";
            } else {
                expected = text(model.back()) + " popped from stack.";
                model.pop_back();
            }
            break;
        case 2:
            operation = [&] { stack.peek(); };
            expected = model.empty() ? "Stack is empty." : "Top element is: " + text(model.back());
            break;
        default:
            operation = [&] { stack.display(); };
            expected = displayLine(model);
            break;
        }
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(captureOf(operation), flushedLines({expected}));
        ASSERT_EQ(stack.isEmpty(), model.empty());
    }
    drainQuietly(stack);
}

TEST(StackModel, RandomIntOperationsMatchAVector) {
    compareWithModel<int>(20261216U, [](std::mt19937& random) {
        return std::uniform_int_distribution<int>(INT_MIN, INT_MAX)(random);
    });
}

TEST(StackModel, RandomStringOperationsMatchAVector) {
    compareWithModel<std::string>(20261217U, [](std::mt19937& random) {
        // From empty to longer than the small-string buffer.
        const auto length = std::uniform_int_distribution<std::size_t>(0, 40)(random);
        return std::string(length, static_cast<char>('a' + length % 26));
    });
}

// Fails each allocation of one push in turn, until a push gets through: every
// failure must reach the caller with nothing written, nothing kept and the
// stack as it was.
template <typename T>
int checkStrongPush(const std::vector<T>& before, const T& value) {
    Stack<T> stack;
    pushAll(stack, before);
    const std::string unchanged = shown(stack);
    int failures = 0;
    bool pushed = false;
    for (int n = 1; n <= 10 && !pushed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const long blocks = liveBlocks();
        bool threw = false;
        const Output output = captureOf(
            [&] { threw = testsupport::throwsBadAllocAt(n, [&] { stack.push(value); }); });
        if (!threw) {
            EXPECT_EQ(output, flushedLines({text(value) + " pushed into stack."}));
            pushed = true;
            continue;
        }
        ++failures;
        EXPECT_EQ(output, Output{});
        EXPECT_EQ(liveBlocks(), blocks);
        EXPECT_EQ(shown(stack), unchanged);
    }
    // Once the allocations are spent the push must go through, onto the top.
    std::vector<T> after = before;
    after.push_back(value);
    EXPECT_TRUE(pushed);
    EXPECT_EQ(shown(stack), displayLine(after) + "\n");
    drainQuietly(stack);
    return failures;
}

TEST(StackAllocation, FailedPushPropagatesAndChangesNothing) {
    EXPECT_EQ(checkStrongPush<int>({1, 2}, 3), 1);  // the node
    // The copy into push's parameter, the node, and the copy the node is made from.
    EXPECT_GE(checkStrongPush<std::string>({"a", longText()}, longText() + "y"), 3);
    EXPECT_GE(checkStrongPush<std::string>({}, longText()), 3);
}

}  // namespace
