#include <iostream>

struct Node {
    int value;
    Node* next;
};

Node* head = nullptr;

int main() {
    int* lonely = new int(7);
    lonely = nullptr;
    for (int i = 1; i <= 3; i++) {
        head = new Node{i, head};
    }
    head = head->next;
    std::cout << head->value << "\n";
    return 0;
}
