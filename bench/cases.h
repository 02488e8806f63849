#pragma once

// What the benchmarks and the instruction counts share: each program's
// operations, listed once in <program>_cases.h, each followed by its peers.
namespace benchsupport {

// Which side of a comparison a case is on. Instruction counts compare an
// operation with its node-based peer only; the timings show every peer.
enum class Role { ours, nodePeer, otherPeer };

// Calls per measured batch: constant-time operations run in batches, so that
// one call is not lost in the clock's reads; a walk over the structure runs once.
constexpr int constantBatch = 1000;
constexpr int walk = 1;

// The undo of an operation that leaves the structure as it was.
constexpr auto nothing = [](auto& /*container*/, int /*i*/) {};

// Names a container type for a case, without making one.
template <typename T>
struct Type {
    using type = T;
};

}  // namespace benchsupport
