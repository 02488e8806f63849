// A bubble sort of a local int a[300] that starts in falling order, so that
// every comparison swaps: about 90,000 steps, a comparison and its swap
// written on one line, and each step changes at most two cells of the array.
#include <iostream>

int main() {
    int a[300];
    for (int i = 0; i < 300; ++i) {
        a[i] = 300 - i;
    }
    for (int i = 0; i < 300; ++i) {
        for (int j = 0; j + 1 < 300 - i; ++j) {
            // clang-format off
            if (a[j] > a[j + 1]) { int t = a[j]; a[j] = a[j + 1]; a[j + 1] = t; }
            // clang-format on
        }
    }
    std::cout << a[0] << ' ' << a[299] << '\n';
    return 0;
}
