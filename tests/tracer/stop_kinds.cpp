// Lines that run into each other, jump back, call, return, throw and
// switch, a library call that returns into the middle of its line, with and
// without running the program's code on the way, and a list that stays the
// same for many steps, then loses a node.
#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <vector>

// The one-line forms are what the test is about.
// clang-format off

struct Node {
    int value;
    Node* next;
};

int square(int n) { return n * n; }

int depth(int n) {
    if (n == 0) return 0;
    return depth(n - 1) + 1;
}

const char* name(int kind) {
    switch (kind) { case 0: return "zero"; case 1: return "one"; case 2: return "two"; case 3: return "three"; case 4: return "four"; default: return "many"; }
}

void note(int n) {
    int twice = n * 2;
    std::cout << twice << ' ';
}

struct Tracked {
    int value;
    explicit Tracked(int start) {
        value = start;
    }
};

int checked(int n) {
    if (n > 2) throw std::out_of_range("too big");
    return n;
}

int main() {
    Node* head = nullptr;
    for (int i = 0; i < 4; ++i) head = new Node{square(i), head};
    long total = 0;
    for (int walk = 0; walk < 3; ++walk) {
        for (Node* node = head; node != nullptr; node = node->next) {
            total += node->value;
        }
    }
    Node* spare = new Node{7, nullptr};
    total += spare->value;
    total += spare->value;
    spare = nullptr;  // lost, though no block's bytes changed
    int count = 0;
    do { count++; } while (count < 3);
    std::vector<int> values{3, 1, 2};
    std::sort(values.begin(), values.end(), [](int a, int b) { return a > b; });
    try {
        total += checked(1);
        total += checked(5);
    } catch (const std::out_of_range& error) {
        std::cout << error.what() << '\n';
    }
    std::cout << name(depth(3)) << ' ' << name(count + 4) << ' ' << total << '\n';
    note(1); note(2);
    std::vector<Tracked> kept;
    for (int i = 0; i < 2; ++i) {
        if (kept.emplace_back(i).value == i) {
            total += 1;
        }
        if (values[i] == 2) {
            total += 2;
        }
    }
    head->next = head->next->next;
    while (head != nullptr) {
        Node* next = head->next;
        delete head;
        head = next;
    }
    return 0;
}
// clang-format on
