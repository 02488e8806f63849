/*
 * Adds 3 and then 4 to a counter and prints twice its count, 14.
 */
#include <iostream>

#include "counter.h"

int main() {
    Counter counter;
    counter.add(3);
    counter.add(4);
    std::cout << counter.twice() << "\n";
    return 0;
}
