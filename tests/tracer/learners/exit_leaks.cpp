// Blocks that main's locals hold at its closing brace and that nothing
// releases after it: a list without a destructor and two shared_ptrs that
// hold each other. The vector's and the deleted block are released.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

struct Node {
    int value;
    Node* next;
};

struct List {
    Node* head = nullptr;
    void push(int value) { head = new Node{value, head}; }
};

struct Person {
    std::string name;
    std::shared_ptr<Person> friendOf;
};

int main() {
    List list;
    list.push(1);
    list.push(2);
    std::vector<int> marks{7, 9};
    int* once = new int(3);
    delete once;
    auto ann = std::make_shared<Person>();
    auto bob = std::make_shared<Person>();
    ann->friendOf = bob;
    bob->friendOf = ann;
    std::cout << list.head->value << marks.size() << '\n';
    return 0;
}
