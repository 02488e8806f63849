/*
 * Builds a heap list 1, 2, 3, prints it, then frees every node.
 */
#include <iostream>

struct Node {
    int data;
    Node* next;
};

int main() {
    Node* head = new Node{1, nullptr};
    head->next = new Node{2, nullptr};
    head->next->next = new Node{3, nullptr};

    for (Node* n = head; n != nullptr; n = n->next) {
        std::cout << n->data << " ";
    }
    std::cout << "\n";

    while (head != nullptr) {
        // Saved first, because the node can't be read after delete.
        Node* next = head->next;
        delete head;
        head = next;
    }
    return 0;
}
