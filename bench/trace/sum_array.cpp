// 200 ints in a block of new int[200], summed ten times: the raw side of
// sum_vector.cpp, which holds the same ints in a std::vector.
#include <iostream>

int main() {
    int* v = new int[200];
    for (int i = 0; i < 200; ++i) {
        v[i] = 1;
    }
    long total = 0;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 200; ++i) {
            total += v[i];
        }
    }
    std::cout << total << '\n';
    delete[] v;
    return 0;
}
