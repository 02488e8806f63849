/*
 * Builds a two-item list linked by shared_ptr, prints each name, then the second item's owner
 * count.
 */
#include <iostream>
#include <memory>
#include <string>

struct Item {
    std::string name;
    std::shared_ptr<Item> next;
};

int main() {
    auto first = std::make_shared<Item>();
    first->name = "apples";
    first->next = std::make_shared<Item>();
    first->next->name = "a rather long name for pears";
    std::shared_ptr<Item> second = first->next;
    for (auto item = first; item; item = item->next) {
        std::cout << item->name << "\n";
    }
    // Prints 2, from first->next and second; the loop's copy ended with the loop.
    std::cout << second.use_count() << "\n";
    return 0;
}
