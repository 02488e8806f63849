// The raw side of words_map.cpp: nine counts in an int array and 300
// characters in a char array, and the same loop over them.
#include <iostream>

int main() {
    int counts[9];
    counts[0] = 1;
    counts[1] = 2;
    counts[2] = 3;
    counts[3] = 4;
    counts[4] = 5;
    counts[5] = 6;
    counts[6] = 7;
    counts[7] = 8;
    counts[8] = 9;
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
