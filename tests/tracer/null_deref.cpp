/*
 * Prints a node's data, then the data of the node its next points to.
 */
#include <iostream>

struct Node {
    int data;
    Node* next;
};

int main() {
    Node* first = new Node{7, nullptr};
    Node* second = first->next;
    std::cout << first->data << std::endl;
    std::cout << second->data << std::endl;
    delete first;
    return 0;
}
