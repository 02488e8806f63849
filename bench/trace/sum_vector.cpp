// 200 ints in a std::vector, summed ten times: each step costs what a step
// of sum_array.cpp does, where a block of new int[200] holds them.
#include <iostream>
#include <vector>

int main() {
    std::vector<int> v(200, 0);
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
    return 0;
}
