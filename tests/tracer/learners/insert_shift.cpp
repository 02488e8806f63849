// Keeps a queue of names in a vector, puts a late arrival in the middle,
// then reads a name through a pointer taken before the insert.
#include <iostream>
#include <string>
#include <vector>

int main() {
    std::vector<std::string> queue = {"ada", "bo", "cy"};
    queue.reserve(8);
    std::string* next = &queue[1];
    queue.insert(queue.begin() + 1, "dee");
    std::cout << queue.size() << "\n";
    std::cout << *next << "\n";
    return 0;
}
