#include <iostream>

struct Node {
    int data;
    Node* next;
};

// insertAtEnd links the new node after tail but never moves tail, so the next
// insert links after the old tail and the node in between is lost.
struct List {
    Node* head = nullptr;
    Node* tail = nullptr;

    void insertAtEnd(int value) {
        Node* node = new Node{value, nullptr};
        if (head == nullptr) {
            head = node;
            tail = node;
            return;
        }
        tail->next = node;
    }
};

int main() {
    List list;
    list.insertAtEnd(1);
    list.insertAtEnd(2);
    list.insertAtEnd(3);
    std::cout << "inserted" << std::endl;
    return 0;
}
