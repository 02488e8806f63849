#include <iostream>
#include <string>

struct Entry {
    std::string key;
    int value;
    Entry* next;
};

const int kBuckets = 4;

int bucketOf(const std::string& key) {
    int sum = 0;
    for (char c : key) {
        sum += c;
    }
    return sum % kBuckets;
}

int main() {
    Entry* table[kBuckets] = {};
    const char* keys[] = {"ab", "ba", "cd", "x"};
    for (int i = 0; i < 4; i++) {
        int b = bucketOf(keys[i]);
        table[b] = new Entry{keys[i], i, table[b]};
    }
    Entry** slot = &table[bucketOf("ab")];
    std::cout << (*slot)->key << "\n";
    for (Entry* chain : table) {
        while (chain != nullptr) {
            Entry* next = chain->next;
            delete chain;
            chain = next;
        }
    }
    return 0;
}
