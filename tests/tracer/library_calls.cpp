/*
 * Sorts three ints with a comparator that counts its calls, then prints the count.
 */
#include <algorithm>
#include <iostream>

int comparisons = 0;

bool before(int a, int b) {
    ++comparisons;
    return a < b;
}

int main() {
    int values[3] = {2, 3, 1};
    std::sort(values, values + 3, before);
    std::cout << comparisons << std::endl;
    return 0;
}
