// A loop of about 10,000 steps: a counter and a sum, no heap.
#include <iostream>

int main() {
    long sum = 0;
    for (int i = 0; i < 4998; ++i) {
        sum += i;
    }
    std::cout << sum << '\n';
    return 0;
}
