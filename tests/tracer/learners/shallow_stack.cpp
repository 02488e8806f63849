// A stack of ints that owns its array, copied without a copy constructor.
#include <iostream>

class IntStack {
public:
    explicit IntStack(int capacity) : items(new int[capacity]), count(0) {}
    ~IntStack() { delete[] items; }
    void push(int value) { items[count++] = value; }
    int top() const { return items[count - 1]; }

private:
    int* items;
    int count;
};

int main() {
    IntStack first(4);
    first.push(7);
    IntStack second = first;
    second.push(9);
    std::cout << first.top() << " " << second.top() << "\n";
    return 0;
}
