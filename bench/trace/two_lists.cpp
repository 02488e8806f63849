// Two linked lists of 70 nodes each, built from std::vectors and searched
// for 45 values of the other: about 6,000 steps with vectors and a heap
// of 140 nodes held all the while.
#include <iostream>
#include <vector>

struct Node {
    int value;
    Node* next;
};

Node* build(const std::vector<int>& values) {
    Node* head = nullptr;
    for (int i = static_cast<int>(values.size()) - 1; i >= 0; --i) {
        head = new Node{values[i], head};
    }
    return head;
}

bool contains(Node* head, int value) {
    for (Node* at = head; at != nullptr; at = at->next) {
        if (at->value == value) {
            return true;
        }
    }
    return false;
}

void release(Node* head) {
    while (head != nullptr) {
        Node* next = head->next;
        delete head;
        head = next;
    }
}

int main() {
    std::vector<int> evens;
    std::vector<int> threes;
    for (int i = 0; i < 70; ++i) {
        evens.push_back(2 * i);
        threes.push_back(3 * i);
    }
    Node* first = build(evens);
    Node* second = build(threes);
    int common = 0;
    for (int i = 0; i < 45; ++i) {
        if (contains(first, threes[i])) {
            ++common;
        }
    }
    std::cout << common << '\n';
    release(first);
    release(second);
    return 0;
}
