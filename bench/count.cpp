// Runs every operation of one program and its node-based peer, on a
// structure of 10^4 elements, for callgrind to count the instructions of.
// Only the measured calls are collected: callgrind starts with collection
// off (--collect-atstart=no), and each case dumps its counts under the name
// "<case>;<calls>". Outside valgrind the requests do nothing.
// BENCH_CASES names the program's cases header.
#include <valgrind/callgrind.h>

#include <string>

#include "quiet.h"

#include BENCH_CASES

// Elements in each structure, as count_instructions.py reports.
constexpr int size = 10'000;

int main() {
    const benchsupport::QuietCout quiet;
    benchsupport::visitCases([](auto type, const char* name, benchsupport::Role role, int batch,
                                auto fill, auto operation, auto undo) {
        if (role == benchsupport::Role::otherPeer) {
            return;
        }
        typename decltype(type)::type container;
        const auto times = [&](int count, auto action) {
            for (int i = 0; i < count; ++i) {
                action(container, i);
            }
        };
        times(size, fill);
        // One uncounted round first, taken back again, so that what is
        // counted is the steady state and not, say, the allocator's first
        // growth of its heap.
        times(batch, operation);
        times(batch, undo);
        const std::string dump = std::string(name) + ";" + std::to_string(batch);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        times(batch, operation);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(dump.c_str());
    });
    return 0;
}
