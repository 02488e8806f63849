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

int main() {
    constexpr int size = 10'000;
    const benchsupport::QuietCout quiet;
    benchsupport::visitCases([](auto type, const char* name, benchsupport::Role role, int batch,
                                auto fill, auto operation, auto undo) {
        if (role == benchsupport::Role::otherPeer) {
            return;
        }
        typename decltype(type)::type container;
        for (int i = 0; i < size; ++i) {
            fill(container, i);
        }
        // One uncounted round first, taken back again, so that what is
        // counted is the steady state and not, say, the allocator's first
        // growth of its heap.
        for (int i = 0; i < batch; ++i) {
            operation(container, i);
        }
        for (int i = 0; i < batch; ++i) {
            undo(container, i);
        }
        const std::string dump = std::string(name) + ";" + std::to_string(batch);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < batch; ++i) {
            operation(container, i);
        }
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(dump.c_str());
    });
    return 0;
}
