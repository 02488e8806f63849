/*
 * Makes five ints with new[], prints the last, 5, then calls delete.
 */
#include <iostream>

int main() {
    int* scores = new int[5]{1, 2, 3, 4, 5};
    std::cout << scores[4] << "\n";
    delete scores;
    return 0;
}
