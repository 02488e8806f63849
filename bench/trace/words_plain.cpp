// The raw side of words_map.cpp: nine counts in an int array and 300
// characters in a char array, and the same loop over them.
#include <iostream>

int main() {
    int counts[9];
    for (int i = 0; i < 9; ++i) {
        counts[i] = i + 1;
    }
    char* text = new char[301];
    for (int i = 0; i < 300; ++i) {
        text[i] = 'a';
    }
    text[300] = '\0';
    for (int i = 0; i < 300; i += 3) {
        text[i] = 'b';
    }
    int vowels = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 300; ++i) {
            if (text[i] == 'a') {
                ++vowels;
            }
        }
    }
    std::cout << vowels << ' ' << counts[8] << '\n';
    delete[] text;
    return 0;
}
