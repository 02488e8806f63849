#include <iostream>

struct Counter {
    int value;
    Counter() { value = 0; }
    ~Counter() { value = -1; }
};

int main() {
    Counter* counters = new Counter[3];
    counters[1].value = 5;
    Counter* second = &counters[1];
    Counter* one = new Counter[1];
    std::cout << second->value << one->value << "\n";
    delete[] one;
    delete[] counters;
    return 0;
}
