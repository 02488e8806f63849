/*
 * Makes three heap strings with new[], prints one, then calls delete.
 */
#include <iostream>
#include <string>

int main() {
    std::string* names = new std::string[3];
    names[0] = "a";
    std::cout << names[0] << "\n";
    delete names;
    return 0;
}
