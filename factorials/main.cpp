#include <iostream>
#include <stdexcept>

// 12! = 479001600 is the largest factorial an int holds.
constexpr int maxFactArgument = 12;

// Recursive by design: fact(n) calls fact(n - 1), down to fact(0), and the
// product forms as the calls return. An argument outside 0..12 is refused
// before fact calls itself or multiplies, so the recursion always ends and
// no product overflows.
int fact(int num) {  // NOLINT(misc-no-recursion): the recursion is the point
    if (num < 0 || num > maxFactArgument) {
        throw std::out_of_range("fact: num must be between 0 and 12");
    }
    if (num == 0) {
        return 1;
    }
    return fact(num - 1) * num;
}

int main() {
    std::cout << "0! = " << fact(0) << std::endl;
    std::cout << "1! = " << fact(1) << std::endl;
    std::cout << "5! = " << fact(5) << std::endl;
    std::cout << "6! = " << fact(6) << std::endl;
    return 0;
}
