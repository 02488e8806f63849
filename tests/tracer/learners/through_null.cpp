/*
 * Prints the value of the node after a single heap node.
 */
#include <iostream>

struct Node {
    int value;
    Node* next;
};

int main() {
    Node* head = new Node{1, nullptr};
    Node* second = head->next;
    std::cout << second->value << "\n";
    delete head;
    return 0;
}
