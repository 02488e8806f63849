/*
 * Sums data along next links, starting from a single heap node, prints the sum, then deletes the
 * node.
 */
#include <iostream>

struct Node {
    int data;
    Node* next;
};

int main() {
    Node* head = new Node;
    head->data = 1;
    int count = 0;
    for (Node* p = head; p != nullptr; p = p->next)
        count += p->data;
    std::cout << count << "\n";
    delete head;
    return 0;
}
