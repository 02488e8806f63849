/*
 * Prints 3, then stores it in a node through p and prints it back.
 */
#include <iostream>

struct Node {
    int data;
    Node* next;
};

int main() {
    Node* p;
    int n = 3;
    std::cout << n << "\n";
    p->data = n;
    std::cout << p->data << "\n";
    return 0;
}
