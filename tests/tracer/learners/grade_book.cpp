// Laid out as a learner writes it, a short if on one line.
// clang-format off
#include <algorithm>
#include <iostream>
#include <vector>

enum Level { FAIL, PASS, MERIT };

const char* subjects[] = {"maths", "art", "music"};
const int SUBJECTS = 3;
char separator = '\n';

Level levelOf(float mark) {
    if (mark >= 70.0f) return MERIT;
    if (mark >= 40.0f) return PASS;
    return FAIL;
}

int main() {
    float marks[] = {21.56f, 55.5f, 80.25f};
    std::vector<char> letters;
    for (int i = 0; i < SUBJECTS; i++) {
        Level level = levelOf(marks[i]);
        letters.push_back(level == MERIT ? 'A' : level == PASS ? 'C' : 'F');
    }
    auto passed = [&](char letter) {
        return letter != 'F';
    };
    int count = std::count_if(letters.begin(), letters.end(), passed);
    char last = '\0';
    std::cout << count << " passed" << separator;
    return 0;
}
