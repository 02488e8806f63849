// A map of nine words to their counts and a 300-character string, held
// while a loop counts the string's vowels: words_plain.cpp is the same loop
// over a char array.
#include <iostream>
#include <map>
#include <string>

int main() {
    std::map<std::string, int> counts;
    counts["tree"] = 1;
    counts["list"] = 2;
    counts["node"] = 3;
    counts["heap"] = 4;
    counts["stack"] = 5;
    counts["queue"] = 6;
    counts["map"] = 7;
    counts["set"] = 8;
    counts["graph"] = 9;
    std::string text(300, 'a');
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
    std::cout << vowels << ' ' << counts.size() << '\n';
    return 0;
}
