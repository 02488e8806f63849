// A vector of 200 structs and a map of words, updated in a loop that prints
// a line at every pass: a page of 10,000 steps whose frame holds large
// library values and whose output grows to thousands of lines.
#include <iostream>
#include <map>
#include <string>
#include <vector>

struct Record {
    int id;
    double score;
    bool passed;
};

int main() {
    std::vector<Record> records;
    for (int i = 0; i < 200; ++i) {
        records.push_back(Record{i, 0.5 * i, false});
    }
    const std::string words[] = {"apple", "pear", "plum", "fig", "kiwi", "lime", "date", "quince"};
    std::map<std::string, int> counts;
    for (int pass = 0; pass < 1600; ++pass) {
        Record& record = records[(pass * 7) % 200];
        record.score += 1.5;
        record.passed = record.score > 100;
        counts[words[pass % 8]] += 1;
        std::cout << "pass " << pass << ": record " << record.id << " has " << record.score << '\n';
    }
    return 0;
}
