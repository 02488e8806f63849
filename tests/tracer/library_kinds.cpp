// Library values the tracer reads from their bytes: std::array, std::pair,
// std::unique_ptr, shared_ptr, weak_ptr, std::set and std::list of plain
// types and the iterators of vectors, lists, maps and sets, as locals,
// globals, struct members, a vector's elements and heap nodes; and strings,
// maps, sets and lists kept from one step to the next while their bytes
// stay the same, then changed in their node or buffer alone. Each must show
// as gdb and the library's printers show it. Beside them, what still goes
// through gdb: an empty std::array, a unique_ptr and a shared_ptr to a class
// with virtual functions, and a set of pairs of strings.
#include <array>
#include <iostream>
#include <list>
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

struct Holder {
    std::shared_ptr<int> share;
    std::weak_ptr<int> watch;
    std::list<int> row;
    std::list<int>::iterator at;
};

struct Twin {
    int value;
    std::shared_ptr<Twin> next;
    std::weak_ptr<Twin> back;
};

struct Shape {
    virtual ~Shape() = default;
    int sides = 3;
};

std::array<Colour, 2> colours;
std::pair<int, std::string> named{1, "one"};
std::set<short> shorts{2, 1};
std::shared_ptr<long> held = std::make_shared<long>(8);
std::list<char> letters_listed{'a', 'b'};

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
    std::shared_ptr<int> nobody;
    std::shared_ptr<int> shared = std::make_shared<int>(5);
    std::shared_ptr<int> apart(new int(6));
    std::weak_ptr<int> watcher = shared;
    std::weak_ptr<int> unwatched;
    std::weak_ptr<int> expired = std::make_shared<int>(1);
    std::shared_ptr<int> second = shared;
    std::shared_ptr<int[]> shared_row(new int[2]{1, 2});
    std::shared_ptr<Shape> shared_shape = std::make_shared<Shape>();
    std::list<int> no_list;
    std::list<double> one_listed{1.5};
    std::list<int> chain{3, 1, 2};
    std::list<std::string> titles{"a", "a title longer than fifteen"};
    std::vector<std::string> queue{"ada", "a name longer than fifteen"};
    std::vector<std::string> no_queue;
    queue.insert(queue.begin() + 1, "dee");
    queue[2][0] = 'A';
    Holder holder{shared, shared, {1, 2}, {}};
    holder.at = holder.row.begin();
    auto first = std::make_shared<Twin>();
    first->next = std::make_shared<Twin>();
    first->next->back = first;
    first->next->value = 2;
    auto boxed = std::make_unique<Holder>();
    boxed->share = second;
    boxed->row.push_back(7);
    boxed->at = boxed->row.begin();
    std::shared_ptr<int> taken = std::move(apart);
    second.reset();
    chain.push_front(0);
    *std::next(chain.begin()) = 4;
    std::list<int> moved_chain = std::move(chain);
    auto link_at = moved_chain.begin();
    ++link_at;
    auto step_at = steps.begin() + 1;
    auto count_at = counts.find("y");
    auto no_count = counts.find("z");
    shared.reset();
    holder.share.reset();
    holder.watch.reset();
    titles.back() += "!";
    std::cout << later[0] << one[0] << letters[0] << point.first << names.first << steps.size()
              << *number << row[1] << (empty == nullptr) << cell->tag.first << shape->sides
              << moved->next->value << (head == nullptr) << *found << words.size() << couples.size()
              << many.size() << counts["x"] << notes[1] << text << none.size() << named.second
              << shorts.size() << '\n';
    std::cout << (nobody == nullptr) << *taken << watcher.expired() << unwatched.expired()
              << expired.expired() << shared_row[1] << shared_shape->sides << no_list.size()
              << one_listed.front() << moved_chain.size() << *link_at << step_at->first
              << count_at->second << (no_count == counts.end()) << first->next->back.lock()->value
              << *boxed->at << *holder.at << titles.size() << *held << letters_listed.size()
              << queue.size() << no_queue.size() << '\n';
    return 0;
}
