#include <iostream>
struct Node {
    int data;
    Node* next;
};
int count(Node* head) {
    int n = 0;
    Node* p;
    while (p != nullptr) {
        n++;
        p = p->next;
    }
    return n + (head != nullptr);
}
int main() {
    Node* head = new Node{1, nullptr};
    std::cout << count(head) << "\n";
    delete head;
    return 0;
}
