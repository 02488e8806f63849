#pragma once

#include "cases.h"
#include "peers.h"

// The program as it ships, with its entry point renamed.
#define main nodechain_main
#include "nodechain/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace benchsupport {

// Calls visit(Type<Container>, name, role, batch, fill, operation, undo) for
// every LinkedList operation and its peers. fill(container, i) builds the
// structure; undo(container, i) takes back what operation(container, i) did.
// A peer's name is "<operation>|<what the peer calls>".
template <typename Visit>
void visitCases(Visit&& visit) {
    using peers::ForwardList;
    const auto insertAtBeginning = [](auto& list, int i) { list.insertAtBeginning(i); };
    const auto insertAtEnd = [](auto& list, int i) { list.insertAtEnd(i); };
    const auto fill = insertAtEnd;
    const auto deleteFromBeginning = [](auto& list, int /*i*/) { list.deleteFromBeginning(); };
    const auto deleteAtEnd = [](auto& list, int /*i*/) { list.deleteAtEnd(); };
    const auto traverse = [](auto& list, int /*i*/) { list.traverse(); };
    const auto search = [](auto& list, int /*i*/) { list.search(-1); };  // missing: a full walk

    // clang-format off
    visit(Type<LinkedList>{}, "LinkedList::insertAtBeginning", Role::ours, constantBatch, fill,
          insertAtBeginning, deleteFromBeginning);
    visit(Type<ForwardList>{}, "LinkedList::insertAtBeginning|std::forward_list::push_front",
          Role::nodePeer, constantBatch, fill, insertAtBeginning, deleteFromBeginning);

    visit(Type<LinkedList>{}, "LinkedList::insertAtEnd", Role::ours, constantBatch, fill,
          insertAtEnd, deleteFromBeginning);
    visit(Type<ForwardList>{}, "LinkedList::insertAtEnd|std::forward_list::insert_after",
          Role::nodePeer, constantBatch, fill, insertAtEnd, deleteFromBeginning);
    visit(Type<peers::List>{}, "LinkedList::insertAtEnd|std::list::push_back", Role::otherPeer,
          constantBatch, fill, insertAtEnd, deleteFromBeginning);

    visit(Type<LinkedList>{}, "LinkedList::deleteFromBeginning", Role::ours, constantBatch, fill,
          deleteFromBeginning, insertAtBeginning);
    visit(Type<ForwardList>{}, "LinkedList::deleteFromBeginning|std::forward_list::pop_front",
          Role::nodePeer, constantBatch, fill, deleteFromBeginning, insertAtBeginning);

    visit(Type<LinkedList>{}, "LinkedList::deleteAtEnd", Role::ours, walk, fill, deleteAtEnd,
          insertAtEnd);
    visit(Type<ForwardList>{}, "LinkedList::deleteAtEnd|std::forward_list::erase_after",
          Role::nodePeer, walk, fill, deleteAtEnd, insertAtEnd);

    visit(Type<LinkedList>{}, "LinkedList::traverse", Role::ours, walk, fill, traverse, nothing);
    visit(Type<ForwardList>{}, "LinkedList::traverse|std::forward_list, printed element by element",
          Role::nodePeer, walk, fill, traverse, nothing);

    visit(Type<LinkedList>{}, "LinkedList::search", Role::ours, walk, fill, search, nothing);
    visit(Type<ForwardList>{}, "LinkedList::search|std::find over std::forward_list",
          Role::nodePeer, walk, fill, search, nothing);
    // clang-format on
}

}  // namespace benchsupport
