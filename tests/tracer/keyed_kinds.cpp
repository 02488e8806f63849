// Strings and maps the tracer reads from their bytes, as locals and a
// global: maps of strings, chars, numbers and plain structs, a multimap, a
// map of more than 256 entries, and a key long enough to have a buffer of
// its own; each must show as gdb and the library's printers show it. A map
// of vectors still goes through gdb.
#include <iostream>
#include <map>
#include <string>
#include <vector>

enum class Suit { clubs, hearts = 4 };

struct Card {
    Suit suit;
    char rank;
};

std::map<int, Card> table;

int main() {
    std::string text(300, 'a');
    text[299] = 'z';
    std::string shortText = "leaf";
    std::map<std::string, int> counts;
    const char* words[] = {"tree", "list", "a key longer than fifteen", "heap", "stack"};
    for (int i = 0; i < 5; ++i) {
        counts[words[i]] = i;
    }
    counts.erase("list");
    std::map<char, std::string> spelled{{'b', "bee"}, {'a', "a long name for the letter a"}};
    std::multimap<int, double> repeated{{2, 0.5}, {1, 1.5}, {2, 2.5}};
    std::map<int, std::vector<int>> lists{{1, {1, 2}}};
    std::map<int, int> many;
    for (int i = 0; i < 260; ++i) {
        many[i] = -i;
    }
    table[7] = Card{Suit::hearts, 'Q'};
    auto found = counts.find("heap");
    found->second = 40;
    std::cout << text << shortText << counts.size() << spelled.size() << repeated.size()
              << lists.size() << many.size() << found->first << '\n';
    return 0;
}
