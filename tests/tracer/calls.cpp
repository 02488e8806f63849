#include <iostream>

struct Counter {
    int count = 0;

    ~Counter() { std::cout << "counted " << count << std::endl; }
};

int twice(int n) {
    return n * 2;
}

int main() {
    Counter counter;
    int total = twice(3);
    counter.count = twice(total);
    return 0;
}
