/*
 * Pushes 0 to 3 into a vector, sums by index, prints the sum.
 */
#include <iostream>
#include <vector>

int main() {
    std::vector<int> v;
    for (int i = 0; i < 4; i++)
        v.push_back(i);
    int sum = 0;
    for (int i = 0; i <= 4; i++)
        sum += v[i];
    std::cout << sum << "\n";
    return 0;
}
