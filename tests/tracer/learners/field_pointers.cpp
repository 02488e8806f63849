#include <iostream>

struct Pair {
    int a;
    int b;
};

int main() {
    Pair* ps = new Pair[2]{{1, 2}, {3, 4}};
    Pair local[2] = {{5, 6}, {7, 8}};
    int* firstA = &ps[0].a;
    int* firstB = &ps[0].b;
    int* localA = &local[0].a;
    Pair* whole = &ps[0];
    int numbers[3] = {1, 2, 3};
    int* start = numbers;
    *firstA = *localA + *firstB + whole->a + *start;
    std::cout << ps[0].a << "\n";
    delete[] ps;
    return 0;
}
