// A list of 300 nodes, built once and then walked ten times: a step
// holds 300 live blocks, and most steps change none of them.
#include <iostream>

struct Node {
    int value;
    Node* next;
};

int main() {
    Node* head = nullptr;
    for (int i = 0; i < 300; ++i) {
        head = new Node{i, head};
    }
    long total = 0;
    for (int walk = 0; walk < 10; ++walk) {
        for (Node* node = head; node != nullptr; node = node->next) {
            total += node->value;
        }
    }
    std::cout << total << '\n';
    while (head != nullptr) {
        Node* next = head->next;
        delete head;
        head = next;
    }
    return 0;
}
