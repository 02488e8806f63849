// Changes one character of a megabyte of text at every step: each step of
// its trace holds the whole text again.
#include <string>

int main() {
    std::string text(1 << 20, 'a');
    for (int i = 0; i < 1000; ++i) {
        text[i] = 'b';
    }
}
