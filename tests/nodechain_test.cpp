/*
 * Tests the LinkedList and the program from nodechain/main.cpp by recording what they write to
 * std::cout, both the text and the flush offsets, and by counting heap blocks through the replaced
 * operator new. A table of cases runs each operation once from a fixed list and checks the lines
 * it writes, the change in live blocks and the list it leaves. Further tests cover reuse after
 * emptying, destroying a long list, failed allocation, and a long random run checked against
 * std::list. The helpers fill, listLine and shown build starting lists and the expected and actual
 * traverse lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/allocation.h"
#include "support/capture.h"

// The program as it ships, with its entry point renamed so that it can be
// driven from here.
#define main nodechain_main
#include "nodechain/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using testsupport::captureOf;
using testsupport::flushedLines;
using testsupport::liveBlocks;
using testsupport::Output;

// Compile-time checks that LinkedList can be neither copied nor moved; the build fails if either
// becomes possible.
static_assert(!std::is_copy_constructible_v<LinkedList> && !std::is_copy_assignable_v<LinkedList>);
static_assert(!std::is_move_constructible_v<LinkedList> && !std::is_move_assignable_v<LinkedList>);

// Appends the values in order, so the list holds them front to back as the vector does; an empty
// vector leaves the list untouched.
void fill(LinkedList& list, const std::vector<int>& values) {
    for (const int value : values) {
        list.insertAtEnd(value);
    }
}

// The line traverse writes for a list holding these values.
template <typename Values>
std::string listLine(const Values& values) {
    // Templated so that both the expected vectors and the std::list model can be passed. The
    // result has no trailing newline; callers add it, or flushedLines does. For {1, 2} the result
    // is List: 1 -> 2 -> NULL.
    if (values.empty()) {
        return "List is empty.";
    }
    std::string line = "List: ";
    for (const int value : values) {
        line += std::to_string(value) + " -> ";
    }
    return line + "NULL";
}

// Only the text is returned, so callers comparing it ignore where traverse flushed.
std::string shown(LinkedList& list) {
    return captureOf([&] { list.traverse(); }).text;
}

// The status must be 0, and the output must match the expected transcript in both characters and
// flush offsets, so a line flushed early or late also fails.
TEST(NodechainProgram, WritesItsTranscriptLineByLineAndReturnsZero) {
    const testsupport::ProgramRun run = testsupport::runProgram(nodechain_main);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, testsupport::expectedTranscript("nodechain"));
}

// One row of the table below: the list built by fill, the operation to run, the lines it must
// write (each followed by a flush), and the contents it must leave.
struct Case {
    const char* name;
    std::vector<int> start;
    std::function<void(LinkedList&)> operation;
    std::vector<std::string> lines;  // all that the operation writes
    std::vector<int> after;
};

// Each operation from a given list: exactly its lines, each flushed at its
// end, the list it leaves, and one heap block more or less per node.
TEST(LinkedListOperations, WriteTheirLinesAndLeaveTheExpectedList) {
    // clang-format off
    const std::vector<Case> cases = {
        {"empty: traverse", {}, [](LinkedList& l) { l.traverse(); }, {"List is empty."}, {}},
        {"empty: deleteFromBeginning", {}, [](LinkedList& l) { l.deleteFromBeginning(); },
         {"List is empty!"}, {}},
        {"empty: deleteAtEnd", {}, [](LinkedList& l) { l.deleteAtEnd(); }, {"List is empty!"}, {}},
        {"empty: deleteAtPosition 1", {}, [](LinkedList& l) { l.deleteAtPosition(1); },
         {"List is empty"}, {}},
        {"empty: deleteAtPosition 0", {}, [](LinkedList& l) { l.deleteAtPosition(0); },
         {"List is empty"}, {}},
        {"empty: deleteAtPosition INT_MIN", {}, [](LinkedList& l) { l.deleteAtPosition(INT_MIN); },
         {"List is empty"}, {}},
        {"empty: search", {}, [](LinkedList& l) { l.search(7); }, {"7 not found in the list."}, {}},
        {"empty: insertAtPosition 1", {}, [](LinkedList& l) { l.insertAtPosition(4, 1); }, {}, {4}},
        {"empty: insertAtPosition 2", {}, [](LinkedList& l) { l.insertAtPosition(4, 2); },
         {"Position out of bounds"}, {}},
        {"empty: insertAtBeginning", {}, [](LinkedList& l) { l.insertAtBeginning(4); }, {}, {4}},
        {"empty: insertAtEnd", {}, [](LinkedList& l) { l.insertAtEnd(4); }, {}, {4}},

        {"one: deleteFromBeginning", {7}, [](LinkedList& l) { l.deleteFromBeginning(); },
         {"Deleted 7 from beginning."}, {}},
        {"one: deleteAtEnd", {7}, [](LinkedList& l) { l.deleteAtEnd(); }, {"Deleted 7 from end."}, {}},
        {"one: deleteAtPosition 1", {7}, [](LinkedList& l) { l.deleteAtPosition(1); },
         {"Deleted 7 from position 1."}, {}},
        {"one: deleteAtPosition 2", {7}, [](LinkedList& l) { l.deleteAtPosition(2); },
         {"Invalid position"}, {7}},

        {"three: insertAtBeginning", {1, 2, 3}, [](LinkedList& l) { l.insertAtBeginning(9); }, {},
         {9, 1, 2, 3}},
        {"three: insertAtEnd", {1, 2, 3}, [](LinkedList& l) { l.insertAtEnd(9); }, {}, {1, 2, 3, 9}},
        {"three: insertAtPosition 1", {1, 2, 3}, [](LinkedList& l) { l.insertAtPosition(9, 1); }, {},
         {9, 1, 2, 3}},
        {"three: insertAtPosition 2", {1, 2, 3}, [](LinkedList& l) { l.insertAtPosition(9, 2); }, {},
         {1, 9, 2, 3}},
        {"three: insertAtPosition n+1", {1, 2, 3}, [](LinkedList& l) { l.insertAtPosition(9, 4); },
         {}, {1, 2, 3, 9}},
        {"three: insertAtPosition n+2", {1, 2, 3}, [](LinkedList& l) { l.insertAtPosition(9, 5); },
         {"Position out of bounds"}, {1, 2, 3}},
        {"three: insertAtPosition 0", {1, 2, 3}, [](LinkedList& l) { l.insertAtPosition(9, 0); },
         {"Position out of bounds"}, {1, 2, 3}},
        {"three: insertAtPosition -1", {1, 2, 3}, [](LinkedList& l) { l.insertAtPosition(9, -1); },
         {"Position out of bounds"}, {1, 2, 3}},
        {"three: insertAtPosition INT_MIN", {1, 2, 3},
         [](LinkedList& l) { l.insertAtPosition(9, INT_MIN); }, {"Position out of bounds"}, {1, 2, 3}},
        {"three: insertAtPosition INT_MAX", {1, 2, 3},
         [](LinkedList& l) { l.insertAtPosition(9, INT_MAX); }, {"Position out of bounds"}, {1, 2, 3}},
        {"three: deleteFromBeginning", {1, 2, 3}, [](LinkedList& l) { l.deleteFromBeginning(); },
         {"Deleted 1 from beginning."}, {2, 3}},
        {"three: deleteAtEnd", {1, 2, 3}, [](LinkedList& l) { l.deleteAtEnd(); },
         {"Deleted 3 from end."}, {1, 2}},
        {"three: deleteAtPosition 1", {1, 2, 3}, [](LinkedList& l) { l.deleteAtPosition(1); },
         {"Deleted 1 from position 1."}, {2, 3}},
        {"three: deleteAtPosition 2", {1, 2, 3}, [](LinkedList& l) { l.deleteAtPosition(2); },
         {"Deleted 2 from position 2."}, {1, 3}},
        {"three: deleteAtPosition n", {1, 2, 3}, [](LinkedList& l) { l.deleteAtPosition(3); },
         {"Deleted 3 from position 3."}, {1, 2}},
        {"three: deleteAtPosition n+1", {1, 2, 3}, [](LinkedList& l) { l.deleteAtPosition(4); },
         {"Invalid position"}, {1, 2, 3}},
        {"three: deleteAtPosition 0", {1, 2, 3}, [](LinkedList& l) { l.deleteAtPosition(0); },
         {"Invalid position"}, {1, 2, 3}},
        {"three: deleteAtPosition -1", {1, 2, 3}, [](LinkedList& l) { l.deleteAtPosition(-1); },
         {"Invalid position"}, {1, 2, 3}},
        {"three: deleteAtPosition INT_MIN", {1, 2, 3},
         [](LinkedList& l) { l.deleteAtPosition(INT_MIN); }, {"Invalid position"}, {1, 2, 3}},
        {"three: deleteAtPosition INT_MAX", {1, 2, 3},
         [](LinkedList& l) { l.deleteAtPosition(INT_MAX); }, {"Invalid position"}, {1, 2, 3}},
        {"three: traverse", {1, 2, 3}, [](LinkedList& l) { l.traverse(); },
         {"List: 1 -> 2 -> 3 -> NULL"}, {1, 2, 3}},

        {"duplicates: search stops at the first match", {4, 7, 4, 7},
         [](LinkedList& l) { l.search(7); }, {"7 found in the list."}, {4, 7, 4, 7}},
        {"duplicates: deleteAtPosition takes that node", {4, 7, 4, 7},
         [](LinkedList& l) { l.deleteAtPosition(3); }, {"Deleted 4 from position 3."}, {4, 7, 7}},

        {"negative: traverse", {-5}, [](LinkedList& l) { l.traverse(); }, {"List: -5 -> NULL"}, {-5}},
        {"negative: search", {-5, INT_MIN}, [](LinkedList& l) { l.search(INT_MIN); },
         {"-2147483648 found in the list."}, {-5, INT_MIN}},
        {"negative: search misses", {-5}, [](LinkedList& l) { l.search(5); },
         {"5 not found in the list."}, {-5}},
        {"negative: deleteAtPosition", {-5, -6}, [](LinkedList& l) { l.deleteAtPosition(2); },
         {"Deleted -6 from position 2."}, {-5}},
    };
    // clang-format on

    for (const Case& c : cases) {
        // Names the row in any failure reported during this iteration.
        SCOPED_TRACE(c.name);
        LinkedList list;
        fill(list, c.start);
        // Counted after fill, so only the operation's own allocations and frees show; for three:
        // deleteAtEnd the change must be 2 - 3 = -1.
        const long before = liveBlocks();

        // Output equality checks flush offsets too, so each line must be flushed right after its
        // newline and nothing else may be written; an empty lines vector demands no output at all.
        EXPECT_EQ(captureOf([&] { c.operation(list); }), flushedLines(c.lines));
        EXPECT_EQ(liveBlocks() - before,
                  static_cast<long>(c.after.size()) - static_cast<long>(c.start.size()));

        // insertAtEnd links after tail, so where 99 lands shows where tail was.
        list.insertAtEnd(99);
        // The expected list ends in 99 as well, and traverse must show it followed by its newline.
        std::vector<int> expected = c.after;
        expected.push_back(99);
        EXPECT_EQ(shown(list), listLine(expected) + "\n");
    }
}

// Empties the list once through each deletion path, then checks that insertions, including
// insertAtPosition at n+1, work on the emptied list. In the refill, 4 and then 5 give 5 -> 4, and
// position 3 of a two-node list is its end.
TEST(LinkedListOperations, EmptiedListCanBeFilledAgain) {
    LinkedList list;
    const Output emptying = captureOf([&] {
        list.insertAtPosition(1, 1);
        list.deleteAtEnd();
        list.insertAtBeginning(2);
        list.deleteFromBeginning();
        list.insertAtEnd(3);
        list.deleteAtPosition(1);
        list.traverse();
    });
    EXPECT_EQ(emptying, flushedLines({"Deleted 1 from end.", "Deleted 2 from beginning.",
                                      "Deleted 3 from position 1.", "List is empty."}));
    const Output refill = captureOf([&] {
        list.insertAtEnd(4);
        list.insertAtBeginning(5);
        list.insertAtPosition(6, 3);
        list.traverse();
    });
    EXPECT_EQ(refill, flushedLines({"List: 5 -> 4 -> 6 -> NULL"}));
}

// A destructor that recursed down the chain would overflow the stack here.
TEST(LinkedListLifetime, EndingAMillionNodeListWritesNothingAndFreesAll) {
    // Measured outside the capture. The list is destroyed inside the lambda, so the count returns
    // to before only if its destructor frees every node, and Output{} demands that it writes and
    // flushes nothing.
    const long before = liveBlocks();
    const Output output = captureOf([] {
        LinkedList list;
        for (int i = 0; i < 1'000'000; ++i) {
            list.insertAtEnd(i);
        }
    });
    EXPECT_EQ(output, Output{});
    EXPECT_EQ(liveBlocks(), before);
}

// Each insertion has its first allocation fail; it must let std::bad_alloc out, write nothing, and
// leave the block count and contents as they were. The n+2 row, which with memory available would
// print Position out of bounds, must throw too, so the test requires the node to be allocated
// before the position is checked.
TEST(LinkedListAllocation, FailedInsertionPropagatesAndChangesNothing) {
    const std::vector<std::pair<const char*, std::function<void(LinkedList&)>>> insertions = {
        {"insertAtBeginning", [](LinkedList& l) { l.insertAtBeginning(9); }},
        {"insertAtEnd", [](LinkedList& l) { l.insertAtEnd(9); }},
        {"insertAtPosition 1", [](LinkedList& l) { l.insertAtPosition(9, 1); }},
        {"insertAtPosition 3", [](LinkedList& l) { l.insertAtPosition(9, 3); }},
        {"insertAtPosition n+1", [](LinkedList& l) { l.insertAtPosition(9, 4); }},
        {"insertAtPosition n+2", [](LinkedList& l) { l.insertAtPosition(9, 5); }},
    };
    for (const auto& [name, insert] : insertions) {
        SCOPED_TRACE(name);
        LinkedList list;
        fill(list, {1, 2, 3});
        const long before = liveBlocks();
        bool threw = false;
        // Before C++20 a lambda cannot capture a structured binding, so insert is captured again
        // as a named reference.
        const Output output = captureOf([&, &insert = insert] {
            threw = testsupport::throwsBadAllocAt(1, [&] { insert(list); });
        });
        EXPECT_TRUE(threw);
        EXPECT_EQ(output, Output{});
        EXPECT_EQ(liveBlocks(), before);
        EXPECT_EQ(shown(list), "List: 1 -> 2 -> 3 -> NULL\n");
    }
}

// Random operations, positions in and out of range, against std::list: every
// line the list writes must be the one the model predicts.
TEST(LinkedListModel, RandomOperationsMatchStdList) {
    // A fixed seed makes every run take the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 random(20261216U);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    LinkedList list;
    std::list<int> model;

    for (int step = 0; step < 20'000; ++step) {
        // Taken before the model changes. Each expected line is worked out from the state before
        // the operation, which runs only after the switch.
        const int size = static_cast<int>(model.size());
        const int value = pick(-3, 3);  // a narrow range, so duplicates are common
        // Spans from one below the lowest valid position to two past the size. Insertions meet -1,
        // 0 and size + 2 as out-of-range positions, deletions also meet size + 1 and size + 2, and
        // both meet every valid position.
        const int pos = pick(-1, size + 2);
        const std::string number = std::to_string(value);
        std::function<void()> operation;
        std::vector<std::string> expected;

        switch (pick(0, 7)) {
        case 0:
            operation = [&] { list.insertAtBeginning(value); };
            model.push_front(value);
            break;
        case 1:
            operation = [&] { list.insertAtEnd(value); };
            model.push_back(value);
            break;
        case 2:
            operation = [&] { list.insertAtPosition(value, pos); };
            // Valid insert positions run from 1 to size + 1; with pos = size + 1, std::next lands
            // on end() and the value is appended.
            if (pos >= 1 && pos <= size + 1) {
                model.insert(std::next(model.begin(), pos - 1), value);
            } else {
                expected = {"Position out of bounds"};
            }
            break;
        case 3:
            operation = [&] { list.deleteFromBeginning(); };
            if (model.empty()) {
                expected = {"List is empty!"};
            } else {
                expected = {"Deleted " + std::to_string(model.front()) + " from beginning."};
                model.pop_front();
            }
            break;
        case 4:
            operation = [&] { list.deleteAtEnd(); };
            if (model.empty()) {
                expected = {"List is empty!"};
            } else {
                expected = {"Deleted " + std::to_string(model.back()) + " from end."};
                model.pop_back();
            }
            break;
        case 5:
            operation = [&] { list.deleteAtPosition(pos); };
            // Emptiness is checked first, so on an empty list any position gives List is empty,
            // without the exclamation mark the other two deletions print.
            if (model.empty()) {
                expected = {"List is empty"};
            } else if (pos >= 1 && pos <= size) {
                // Located before erase, since the message needs the removed value.
                const auto victim = std::next(model.begin(), pos - 1);
                expected = {"Deleted " + std::to_string(*victim) + " from position " +
                            std::to_string(pos) + "."};
                model.erase(victim);
            } else {
                expected = {"Invalid position"};
            }
            break;
        case 6:
            operation = [&] { list.traverse(); };
            // The model is left unchanged, and the expected line is its contents in listLine form.
            expected = {listLine(model)};
            break;
        default: {
            operation = [&] { list.search(value); };
            const bool found = std::find(model.begin(), model.end(), value) != model.end();
            expected = {number + (found ? " found in the list." : " not found in the list.")};
            break;
        }
        }

        SCOPED_TRACE("step " + std::to_string(step) + ", value " + number + ", position " +
                     std::to_string(pos));
        // ASSERT stops at the first mismatch, since every later step would be checked against a
        // model that has diverged.
        ASSERT_EQ(captureOf(operation), flushedLines(expected));
    }
    // After all steps, the final contents must match the model too.
    EXPECT_EQ(shown(list), listLine(model) + "\n");
}

}  // namespace
