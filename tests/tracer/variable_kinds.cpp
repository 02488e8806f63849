// Variables the tracer reads from their bytes: arrays and plain structs of
// numbers, chars, bools and enums, and std::vectors of them, as locals and
// globals; each must show as gdb and the library's printers show it.
// Beside them, what still goes through gdb: a vector of bools, of pointers
// and of strings. (keyed_kinds.cpp has the strings and maps.)
#include <iostream>
#include <string>
#include <vector>

enum class Suit { clubs, hearts = 4 };

struct Card {
    Suit suit;
    char rank;
    bool face;
    float weight;
};

struct Pair {
    short low;
    unsigned long high;
};

using Row = std::vector<double>;

int grid[3][4];
std::vector<int> totals;
Card hand[2];

// An array whose length each call sets (g++'s variable-length arrays): the
// second call's holds one more element than the first's.
int squares(int n) {
    int square[n];
    for (int i = 0; i < n; ++i) {
        square[i] = i * i;
    }
    return square[n - 1];
}

int main() {
    int a[300] = {};
    for (int i = 0; i < 300; ++i) {
        a[i] = 300 - i;
    }
    int t = a[1];
    a[1] = a[2];
    a[2] = t;
    char word[6] = "tree";
    Pair pair{-3, 9};
    grid[1][2] = 7;
    hand[1] = Card{Suit::hearts, 'Q', true, 0.1f};
    std::vector<int> values(300, 2);
    values[299] = 5;
    int* into = &values[3];
    *into = 8;
    std::vector<int> empty;
    Row row{1.5, -0.0, 2.25};
    row.push_back(3.0);
    std::vector<Card> cards{Card{Suit::clubs, 'A', false, 1.0f}};
    cards.push_back(hand[1]);
    std::vector<Pair> pairs(2, pair);
    std::vector<char> letters{'n', 'o', 'd', 'e'};
    std::vector<bool> flags{true, false, true};
    std::vector<int*> pointers{into, nullptr};
    std::vector<std::string> names{"head", "tail"};
    for (int i = 0; i < 3; ++i) {
        totals.push_back(values[i] + i);
    }
    values.clear();
    int last = squares(2) + squares(3);
    std::cout << word << pair.low << row.size() << cards.size() << pairs.size() << letters.size()
              << flags.size() << pointers.size() << names.size() << empty.size() << totals[2]
              << last << '\n';
    return 0;
}
