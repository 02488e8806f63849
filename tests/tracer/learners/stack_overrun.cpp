/*
 * Writes 10 into a four-int stack array, then sums and prints it.
 */
#include <iostream>

int main() {
    int total = 0;
    int a[4];
    for (int i = 0; i <= 4; i++)
        a[i] = 10;
    for (int i = 0; i < 4; i++)
        total += a[i];
    std::cout << total << "\n";
    return 0;
}
