#pragma once

#include <algorithm>
#include <forward_list>
#include <iostream>
#include <iterator>
#include <list>
#include <stack>

// Standard containers doing the work of the programs' structures and
// writing the same lines to std::cout, so that a comparison measures the
// structures and not their printing.
namespace peers {

// std::forward_list holds one node per element, like LinkedList, and keeps
// an iterator on its last element as LinkedList keeps tail.
class ForwardList {
public:
    void insertAtBeginning(int value) {
        items.push_front(value);
        if (last == items.before_begin()) {  // the list was empty
            last = items.begin();
        }
    }

    void insertAtEnd(int value) { last = items.insert_after(last, value); }

    void deleteFromBeginning() {
        if (items.empty()) {
            std::cout << "List is empty!" << std::endl;
            return;
        }
        std::cout << "Deleted " << items.front() << " from beginning." << std::endl;
        items.pop_front();
        if (items.empty()) {
            last = items.before_begin();
        }
    }

    // Walks to the element before the last, as LinkedList must.
    void deleteAtEnd() {
        if (items.empty()) {
            std::cout << "List is empty!" << std::endl;
            return;
        }
        auto before = items.before_begin();
        for (auto it = items.begin(); std::next(it) != items.end(); ++it) {
            before = it;
        }
        std::cout << "Deleted " << *std::next(before) << " from end." << std::endl;
        items.erase_after(before);
        last = before;
    }

    void traverse() {
        if (items.empty()) {
            std::cout << "List is empty." << std::endl;
            return;
        }
        std::cout << "List: ";
        for (const int value : items) {
            std::cout << value << " -> ";
        }
        std::cout << "NULL" << std::endl;
    }

    void search(int key) {
        if (std::find(items.begin(), items.end(), key) != items.end()) {
            std::cout << key << " found in the list." << std::endl;
        } else {
            std::cout << key << " not found in the list." << std::endl;
        }
    }

private:
    std::forward_list<int> items;
    std::forward_list<int>::iterator last = items.before_begin();
};

// std::list, one node per element with links both ways.
class List {
public:
    void insertAtEnd(int value) { items.push_back(value); }
    void deleteFromBeginning() { items.pop_front(); }

private:
    std::list<int> items;
};

// std::forward_list as a stack: one node per element, like Stack<int>.
class ForwardListStack {
public:
    void push(int value) {
        items.push_front(value);
        std::cout << value << " pushed into stack." << std::endl;
    }

    void pop() {
        if (items.empty()) {
            std::cout << "Stack Underflow! Cannot pop." << std::endl;
            return;
        }
        std::cout << items.front() << " popped from stack." << std::endl;
        items.pop_front();
    }

    void display() {
        if (items.empty()) {
            std::cout << "Stack is empty." << std::endl;
            return;
        }
        std::cout << "Stack elements (top to bottom): ";
        for (const int value : items) {
            std::cout << value << " ";
        }
        std::cout << std::endl;
    }

private:
    std::forward_list<int> items;
};

// std::stack on its default std::deque, which allocates one block for many
// elements instead of one node each.
class StdStack {
public:
    void push(int value) {
        items.push(value);
        std::cout << value << " pushed into stack." << std::endl;
    }

    void pop() {
        if (items.empty()) {
            std::cout << "Stack Underflow! Cannot pop." << std::endl;
            return;
        }
        std::cout << items.top() << " popped from stack." << std::endl;
        items.pop();
    }

private:
    std::stack<int> items;
};

}  // namespace peers
