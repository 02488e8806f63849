// Removes the odd numbers, but forgets that erase returns the next position.
#include <iostream>
#include <vector>

int main() {
    std::vector<int> numbers = {2, 3, 4, 5, 6};
    for (auto it = numbers.begin(); it != numbers.end(); ++it) {
        if (*it % 2 == 1) {
            numbers.erase(it);
        }
    }
    std::cout << numbers.size() << "\n";
    return 0;
}
