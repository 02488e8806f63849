/*
 * Bubble-sorts four ints, bumps a field by reference, prints both through pointers.
 */
#include <iostream>
#include <string>
#include <utility>

struct Pair {
    int a;
    int b;
};

void bump(int& value) {
    value++;
}

std::string greet(const std::string& name) {
    return "hi " + name;
}

int main() {
    int a[4] = {4, 2, 3, 1};
    for (int i = 0; i < 4; i++) {
        // Each pass stops before the i largest, which earlier passes already moved to the end;
        // {4,2,3,1} becomes {1,2,3,4}.
        for (int j = 0; j + 1 < 4 - i; j++) {
            if (a[j] > a[j + 1]) {
                std::swap(a[j], a[j + 1]);
            }
        }
    }
    Pair p{1, 2};
    bump(p.b);
    int* third = &a[2];
    int* field = &p.b;
    std::cout << greet("Ada") << "\n";
    std::cout << a[0] << a[1] << a[2] << a[3] << " " << *third << *field << "\n";
    return 0;
}
