/*
 * Links three heap songs, with vector and string allocations made between them, prints two sizes,
 * then deletes the songs.
 */
#include <iostream>
#include <string>
#include <vector>

struct Song {
    int track;
    Song* next;
};

int main() {
    std::vector<std::string> titles;
    Song* first = new Song{1, nullptr};
    titles.push_back("a title that is long enough to need the heap");
    titles.push_back("another");
    Song* second = new Song{2, nullptr};
    first->next = second;
    std::string note = "the library makes blocks between the songs too";
    titles.push_back(note);
    second->next = new Song{3, nullptr};
    std::cout << titles.size() << " titles, " << note.size() << "\n";
    // Freeing from the tail first keeps each next pointer readable until it is used.
    delete second->next;
    delete second;
    delete first;
    return 0;
}
