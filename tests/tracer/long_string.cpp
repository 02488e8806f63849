/*
 * Prints a long std::string and a five-letter heap C string, then frees the array.
 */
#include <iostream>
#include <string>

int main() {
    std::string name = "a name of more than fifteen characters";
    char* word = new char[6]{'h', 'e', 'l', 'l', 'o', '\0'};
    std::cout << name << " " << word << std::endl;
    delete[] word;
    return 0;
}
