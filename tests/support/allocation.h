#pragma once

#include <cstddef>
#include <new>

// The test binaries replace the global operator new and delete (allocation.cpp)
// so that a test can count the heap blocks in use and make an allocation fail.
namespace testsupport {

// Blocks handed out by operator new and not yet returned.
long liveBlocks();

// Makes the n-th allocation from now (counting from 1) fail with std::bad_alloc;
// the allocations after it succeed again.
void armAllocationFailure(int n);
void disarmAllocationFailure();

// Runs action with its n-th allocation failing, and tells whether the
// failure escaped the action.
template <typename Action>
bool throwsBadAllocAt(int n, Action&& action) {
    armAllocationFailure(n);
    try {
        action();
    } catch (const std::bad_alloc&) {
        disarmAllocationFailure();
        return true;
    }
    disarmAllocationFailure();
    return false;
}

}  // namespace testsupport
