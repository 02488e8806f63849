/*
 * Prints each of three names with an exclamation mark.
 */
#include <iostream>
#include <string>

int main() {
    std::string names[3] = {"ada", "bo", "cy"};
    for (int i = 0; i < 3; i++) {
        std::cout << names[i] << "!\n";
    }
    return 0;
}
