// A team's roster: names in an array, goals per player in a map.
#include <iostream>
#include <map>
#include <string>

int main() {
    std::string players[3] = {"ines", "tom", "wen"};
    int letters = 0;
    for (const std::string& name : players) {
        letters += name.size();
    }
    std::map<std::string, int> goals = {{"ines", 2}, {"wen", 5}};
    int total = 0;
    for (const auto& entry : goals) {
        total += entry.second;
    }
    std::cout << letters << " letters, " << total << " goals\n";
    return 0;
}
