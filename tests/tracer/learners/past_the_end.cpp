/*
 * Writes squares into a five-int heap array and prints squares[4], 16.
 */
#include <iostream>

int main() {
    int n = 5;
    int* squares = new int[n];
    for (int i = 0; i <= n; i++) {
        squares[i] = i * i;
    }
    std::cout << squares[4] << "\n";
    delete[] squares;
    return 0;
}
