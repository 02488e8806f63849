// Keeps a few readings and names some of them by reference and by pointer.
#include <iostream>

struct Node {
    int value;
    Node* next;
};

int main() {
    int* readings = new int[5]{4, 8, 15, 16, 23};
    int& first = readings[0];
    int* third = &readings[2];
    int* start = &readings[0];
    void* raw = readings;
    Node* head = new Node{1, nullptr};
    Node* row = new Node[2]{{2, nullptr}, {3, nullptr}};
    first += *third + *start;
    std::cout << first << " " << head->value + row[1].value << " " << (raw != nullptr) << "\n";
    delete head;
    delete[] row;
    delete[] readings;
    return 0;
}
