#include <iostream>

int main() {
    int missing = 1 std::cout << missing << std::endl;
    return 0;
}
