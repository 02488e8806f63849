#include <iostream>
#include <string>

int main() {
    std::string line(2000, 'x');
    while (true) {
        std::cout << line << '\n';
    }
}
