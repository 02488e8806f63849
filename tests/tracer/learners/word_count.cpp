/*
 * Counts each word of a sentence in a map and prints the counts in key order.
 */
#include <iostream>
#include <map>
#include <sstream>
#include <string>

int main() {
    std::string text = "the cat and the dog and the bird";
    std::map<std::string, int> counts;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        counts[word]++;
    }
    // A map reference stays valid while no element is erased; this one holds 3.
    int& the = counts["the"];
    for (const auto& [key, count] : counts) {
        std::cout << key << ": " << count << "\n";
    }
    std::cout << "the: " << the << "\n";
    return 0;
}
