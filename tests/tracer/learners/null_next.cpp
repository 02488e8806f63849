/*
 * Prints one heap node's data, then its next node's data.
 */
#include <iostream>

struct Node {
    int data;
    Node* next;
};

int main() {
    Node* p = new Node{1, nullptr};
    std::cout << p->data << "\n";
    std::cout << p->next->data << "\n";
    delete p;
    return 0;
}
