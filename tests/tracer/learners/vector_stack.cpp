/*
 * A stack kept in a vector takes 10, 20 and 30 and pops them last first, printing 30, 20, 10.
 */
#include <iostream>
#include <vector>

class Stack {
public:
    void push(int value) { items.push_back(value); }
    // Needs a non-empty stack; main checks empty() before each later pop.
    int pop() {
        int top = items.back();
        items.pop_back();
        return top;
    }
    bool empty() const { return items.empty(); }

private:
    std::vector<int> items;
};

int main() {
    Stack stack;
    stack.push(10);
    stack.push(20);
    stack.push(30);
    std::cout << stack.pop() << "\n";
    while (!stack.empty()) {
        std::cout << stack.pop() << "\n";
    }
    return 0;
}
