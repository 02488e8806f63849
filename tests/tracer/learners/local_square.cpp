// Squares a number and hands back where the answer is kept.
#include <iostream>

int* squareOf(int n) {
    int answer = n * n;
    return &answer;
}

int main() {
    int* kept = squareOf(7);
    std::cout << "square: " << *kept << "\n";
    return 0;
}
