/*
 * Makes a heap reading for each of four days, keeps the even days' readings on a list, and frees
 * that list at the end.
 */
#include <iostream>

struct Reading {
    int value;
    Reading* next;
};

int main() {
    Reading* kept = nullptr;
    for (int day = 1; day <= 4; day++) {
        Reading* today = new Reading{day * 10, nullptr};
        int doubled = today->value * 2;
        // Only days 2 and 4 are pushed on the front, so kept holds 40, then 20.
        if (day % 2 == 0) {
            today->next = kept;
            kept = today;
        }
        std::cout << doubled << "\n";
    }
    int left = 3;
    while (left > 0) {
        int* ticket = new int(left);
        left--;
        if (left == 0) {
            delete ticket;
        }
    }
    while (kept != nullptr) {
        Reading* after = kept->next;
        delete kept;
        kept = after;
    }
    return 0;
}
