/*
 * Reads n, sets values directly, through a reference and by copy, then prints sums of them and of
 * count.
 */
#include <cstdio>
#include <iostream>

void setTo(int& target, int value) {
    target = value;
}

int main() {
    int best;
    int count;
    int viaRef;
    int copied;
    int n;
    std::cin >> n;
    if (best < n)
        best = n;
    setTo(viaRef, 4);
    copied = n;
    count += copied;
    std::cout << best + viaRef + copied << "\n";
    printf("%d\n", count - copied);
    return 0;
}
