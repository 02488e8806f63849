// Drops the failing marks from a vector, then reads through an iterator
// the erase left behind.
#include <iostream>
#include <vector>

int main() {
    std::vector<int> marks = {72, 35, 88, 41, 90};
    for (auto it = marks.begin(); it != marks.end();) {
        if (*it < 50) {
            it = marks.erase(it);
        } else {
            ++it;
        }
    }
    auto best = marks.begin() + 1;
    int& last = marks[2];
    auto first = marks.begin();
    auto spare = marks.begin() + 1;
    marks.erase(best);
    spare = marks.begin() + 1;
    std::cout << *first << " " << *spare << " " << marks.size() << "\n";
    std::cout << *best << "\n";
    std::cout << last << "\n";
    return 0;
}
