#include <iostream>
#include <string>
#include <vector>

// The loops stay on one line each: that is what the test is about.
// clang-format off

struct Node {
    int data;
    Node* next;
};

int twice(int n) { return n * 2; }

int main() {
    std::vector<std::string> names{"Ada", "Alan"};
    int total = 0;
    for (int i = 0; i < 3; i++) total = twice(total + i);
    for (const std::string& name : names) total += static_cast<int>(name.size());
    Node last{3, nullptr}, middle{2, &last}, first{1, &middle};
    Node* p = &first;
    while (p->next != nullptr) p = p->next;
    std::cout << total << ' ' << p->data << '\n';
    return 0;
}
// clang-format on
