// Library values the tracer reads from their bytes: std::array, std::pair,
// std::unique_ptr and std::set of plain types, as locals, globals, struct
// members, a vector's elements and heap nodes; and strings, maps and sets
// kept from one step to the next while their bytes stay the same, then
// changed in their node or buffer alone. Each must show as gdb and the
// library's printers show it. Beside them, what still goes through gdb: an
// empty std::array, a unique_ptr to a class with virtual functions, and a
// set of pairs of strings.
#include <array>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

enum class Colour { red, green = 3 };

struct Cell {
    std::array<int, 3> marks;
    std::pair<char, double> tag;
};

struct Link {
    int value;
    std::unique_ptr<Link> next;
};

struct Shape {
    virtual ~Shape() = default;
    int sides = 3;
};

std::array<Colour, 2> colours;
std::pair<int, std::string> named{1, "one"};
std::set<short> shorts{2, 1};

int main() {
    std::array<int, 3> later;
    std::array<int, 0> none{};
    std::array<int, 1> one{{4}};
    std::array<char, 6> letters{{'h', 'e', 'a', 'p'}};
    std::array<Cell, 2> cells{};
    cells[1].marks[2] = 9;
    cells[1].tag = {'x', 0.5};
    later[0] = 1;
    colours[1] = Colour::green;
    std::pair<int, int> point{3, -4};
    std::pair<std::string, std::string> names{"a short", "a name longer than fifteen"};
    std::vector<std::pair<int, char>> steps{{1, 'a'}, {2, 'b'}};
    std::unique_ptr<int> number = std::make_unique<int>(7);
    std::unique_ptr<int[]> row(new int[3]{1, 2, 3});
    std::unique_ptr<Cell> empty;
    std::unique_ptr<Cell> cell = std::make_unique<Cell>();
    std::unique_ptr<Shape> shape = std::make_unique<Shape>();
    auto head = std::make_unique<Link>();
    head->value = 1;
    head->next = std::make_unique<Link>();
    head->next->value = 2;
    std::unique_ptr<Link> moved = std::move(head);
    std::set<int> seen{5, 1, 3};
    std::multiset<std::string> words{"b", "a", "b", "a long word for a set"};
    std::set<std::pair<std::string, std::string>> couples{{"x", "y"}};
    std::set<int> many;
    for (int i = 0; i < 260; ++i) {
        many.insert(i);
    }
    std::map<std::string, int> counts{{"x", 1}};
    std::map<int, std::string> notes{{1, "a note longer than fifteen"}};
    std::string text = "kept";
    int* into = &cells[1].marks[2];
    auto found = seen.find(3);
    for (int i = 0; i < 3; ++i) {
        *into += i;
    }
    text += " and now longer than fifteen";
    text[0] = 'K';
    notes[1][0] = 'A';
    counts["x"] = 9;
    counts["y"] = 2;
    words.insert("c");
    std::cout << later[0] << one[0] << letters[0] << point.first << names.first << steps.size()
              << *number << row[1] << (empty == nullptr) << cell->tag.first << shape->sides
              << moved->next->value << (head == nullptr) << *found << words.size() << couples.size()
              << many.size() << counts["x"] << notes[1] << text << none.size() << named.second
              << shorts.size() << '\n';
    return 0;
}
