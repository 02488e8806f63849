// Laid out as a learner writes it, a short if on one line.
// clang-format off
#include <iostream>

int digitSum(int n) {
    int sum = 0;
    while (n > 0) {
        sum += n % 10;
        n /= 10;
    }
    return sum;
}

int main() {
    int* counts = new int[50]();
    for (int n = 1; n <= 2600; n++) {
        counts[digitSum(n)]++;
        if (n % 1000 == 0) {
            std::cout << "checked " << n << "\n";
        }
    }
    int best = 0;
    for (int s = 1; s < 50; s++) {
        if (counts[s] > counts[best]) best = s;
    }
    std::cout << "most common digit sum: " << best << " (" << counts[best] << " times)\n";
    delete[] counts;
    return 0;
}
