/*
 * Keeps a running total through a numbered menu read from standard input.
 */
#include <iostream>

int main() {
    int total = 0;
    int choice = 0;
    // The loop stops on choice 0, or after any failed read, such as at end of input.
    do {
        std::cout << "1. Add  2. Show  0. Quit\n";
        std::cout << "Enter your choice : ";
        std::cin >> choice;
        if (choice == 1) {
            int amount;
            std::cout << "Amount : ";
            std::cin >> amount;
            total += amount;
        } else if (choice == 2) {
            std::cout << "Total = " << total << "\n";
        }
    } while (choice != 0 && std::cin);
    return 0;
}
