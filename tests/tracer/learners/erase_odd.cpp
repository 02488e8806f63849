// Removes the odd numbers from a list, then keeps using an erased position.
#include <iostream>
#include <list>

int main() {
    std::list<int> numbers = {1, 2, 3, 4, 5};
    for (auto it = numbers.begin(); it != numbers.end();) {
        if (*it % 2 == 1) {
            it = numbers.erase(it);
        } else {
            ++it;
        }
    }
    std::list<int> ages = {19, 20, 21};
    auto pos = ages.begin();
    ++pos;
    ages.erase(pos);
    ++pos;
    std::cout << *pos << "\n";
    return 0;
}
