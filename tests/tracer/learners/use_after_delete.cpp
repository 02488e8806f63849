/*
 * Pops the first of two heap nodes, prints its value, then deletes the remaining one.
 */
#include <iostream>

struct Node {
    int value;
    Node* next;
};

int pop(Node*& head) {
    Node* old = head;
    head = head->next;
    delete old;
    return old->value;
}

int main() {
    Node* head = new Node{1, new Node{2, nullptr}};
    std::cout << pop(head) << "\n";
    delete head;
    return 0;
}
