// Writes a file into the home folder named on its standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main() {
    std::string path;
    std::getline(std::cin, path);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::cout << "cannot write " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::fputs("written from the sandbox\n", file);
    std::fclose(file);
    std::cout << "wrote " << path << "\n";
}
