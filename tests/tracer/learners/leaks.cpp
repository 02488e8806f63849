#include <iostream>
#include <string>

struct Node {
    std::string name;
    Node* next;
};

Node* chain(int n) {
    Node* head = nullptr;
    for (int i = 0; i < n; i++) {
        head = new Node{"node number " + std::to_string(i) + " with a long name", head};
    }
    return head;
}

Node* kept = nullptr;

void forget() {
    int* lonely = new int(7);
    std::cout << *lonely << "\n";
    lonely = nullptr;
}

int main() {
    kept = chain(2);
    chain(3);
    forget();
    std::cout << kept->name << "\n";
    return 0;
}
