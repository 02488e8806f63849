// A map of nine words to their counts and a 300-character string, held
// while a loop counts the string's vowels: words_plain.cpp is the same loop
// over a char array.
#include <iostream>
#include <map>
#include <string>

int main() {
    std::map<std::string, int> counts;
    const char* words[] = {"tree", "list", "node", "heap", "stack", "queue", "map", "set", "graph"};
    for (int i = 0; i < 9; ++i) {
        counts[words[i]] = i + 1;
    }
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
