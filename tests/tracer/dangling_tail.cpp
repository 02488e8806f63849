#include <iostream>

struct Node {
    int data;
    Node* next;
};

// deleteAtEnd releases the last node but leaves tail on it.
struct List {
    Node* head = nullptr;
    Node* tail = nullptr;

    void insertAtEnd(int value) {
        Node* node = new Node{value, nullptr};
        if (head == nullptr) {
            head = node;
        } else {
            tail->next = node;
        }
        tail = node;
    }

    void deleteAtEnd() {
        Node* before = head;
        while (before->next != tail) {
            before = before->next;
        }
        delete tail;
        before->next = nullptr;
    }
};

int main() {
    List list;
    list.insertAtEnd(1);
    list.insertAtEnd(2);
    list.deleteAtEnd();
    std::cout << "deleted" << std::endl;
    delete list.head;
    return 0;
}
