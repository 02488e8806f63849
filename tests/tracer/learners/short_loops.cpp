// Sums over every kind of container, each loop on one line as a learner
// writes it.
// clang-format off
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <set>

int main() {
    std::list<int> queue = {4, 8, 15};
    std::set<int> seen = {23, 16};
    std::map<char, int> tally = {{'x', 1}, {'y', 2}};
    std::deque<int> recent = {42};
    int sum = 0;
    for (int item : queue) sum += item;
    for (const int& value : seen) sum += value;
    for (auto& [letter, count] : tally) sum += count;
    for (int last : recent) sum += last;
    std::cout << sum << "\n";
    return 0;
}
