/*
 * Prints "waiting", then spins on a volatile flag that nothing in the program sets.
 */
#include <iostream>

int main() {
    volatile int ready = 0;
    std::cout << "waiting" << std::endl;
    while (ready == 0) {
    }
    return 0;
}
