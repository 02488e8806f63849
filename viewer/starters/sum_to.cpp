#include <iostream>

// Adds 1 + 2 + ... + n by calling itself.
int sumTo(int n) {
    if (n == 0) {
        return 0;
    }
    return n + sumTo(n - 1);
}

int main() {
    std::cout << "sumTo(4) = " << sumTo(4) << "\n";
    return 0;
}
