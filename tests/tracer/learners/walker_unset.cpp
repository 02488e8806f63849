/*
 * On each of two passes, prints the head node's data through a walker pointer, plus once more on
 * the first pass.
 */
#include <iostream>
struct Node {
    int data;
    Node* next;
};
int main() {
    Node* head = new Node{1, nullptr};
    for (int i = 0; i < 2; i++) {
        Node* walker;
        if (i == 0)
            std::cout << walker->data << "\n";
        walker = head;
        std::cout << walker->data << "\n";
    }
    delete head;
    return 0;
}
