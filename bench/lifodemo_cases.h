#pragma once

#include "cases.h"
#include "peers.h"

// The program as it ships, with its entry point renamed.
#define main lifodemo_main
#include "lifodemo/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace benchsupport {

// Calls visit(Type<Container>, name, role, batch, fill, operation, undo) for
// every Stack<int> operation and its peers, as nodechain_cases.h does for
// the list.
template <typename Visit>
void visitCases(Visit&& visit) {
    using peers::ForwardListStack;
    using peers::StdStack;
    const auto push = [](auto& stack, int i) { stack.push(i); };
    const auto fill = push;
    const auto pop = [](auto& stack, int /*i*/) { stack.pop(); };
    const auto display = [](auto& stack, int /*i*/) { stack.display(); };

    // clang-format off
    visit(Type<Stack<int>>{}, "Stack<int>::push", Role::ours, constantBatch, fill, push, pop);
    visit(Type<ForwardListStack>{}, "Stack<int>::push|std::forward_list::push_front",
          Role::nodePeer, constantBatch, fill, push, pop);
    visit(Type<StdStack>{}, "Stack<int>::push|std::stack::push", Role::otherPeer, constantBatch,
          fill, push, pop);

    visit(Type<Stack<int>>{}, "Stack<int>::pop", Role::ours, constantBatch, fill, pop, push);
    visit(Type<ForwardListStack>{}, "Stack<int>::pop|std::forward_list::pop_front",
          Role::nodePeer, constantBatch, fill, pop, push);
    visit(Type<StdStack>{}, "Stack<int>::pop|std::stack::pop", Role::otherPeer, constantBatch,
          fill, pop, push);

    visit(Type<Stack<int>>{}, "Stack<int>::display", Role::ours, walk, fill, display, nothing);
    visit(Type<ForwardListStack>{}, "Stack<int>::display|std::forward_list, printed element by element",
          Role::nodePeer, walk, fill, display, nothing);
    // clang-format on
}

}  // namespace benchsupport
