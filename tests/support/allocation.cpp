/*
 * Replaces global operator new and delete with malloc-backed versions that count the blocks in use
 * and, when armed, fail one chosen allocation; liveBlocks reads the count, and arm and disarm set
 * the countdown.
 */
#include "allocation.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> live{0};
// Allocations left before the armed one fails; 0 means disarmed.
std::atomic<int> countdown{0};

}  // namespace

namespace testsupport {

long liveBlocks() {
    return live.load();
}

void armAllocationFailure(int n) {
    countdown.store(n);
}

void disarmAllocationFailure() {
    countdown.store(0);
}

}  // namespace testsupport

void* operator new(std::size_t size) {
    int left = countdown.load();
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    // left holds the value from before the decrement: after arming 2, the first allocation sees 2
    // and succeeds, and the second sees 1 and throws without counting a block.
    if (left == 1) {
        throw std::bad_alloc();
    }
    // A size of 0 asks for one byte, since malloc(0) may return null.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++live;
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        --live;
        std::free(block);
    }
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    operator delete(block);
}
