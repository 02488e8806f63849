// Fills the RAM disk and its own scratch folder, a megabyte a file, and says
// how far it got.
#include <cstdio>
#include <iostream>
#include <string>

static int fill(const std::string& folder) {
    std::string block(1 << 20, 'x');
    int megabytes = 0;
    for (; megabytes < 1024; ++megabytes) {
        std::FILE* file = std::fopen((folder + "/fill" + std::to_string(megabytes)).c_str(), "w");
        if (file == nullptr)
            break;
        bool whole = std::fwrite(block.data(), 1, block.size() - 1, file) == block.size() - 1;
        if (std::fclose(file) != 0 || !whole)
            break;
    }
    return megabytes;
}

int main() {
    std::cout << "shm " << fill("/dev/shm") << " MB\n";
    std::cout << "dev " << fill("/dev") << " MB\n";
    std::cout << "scratch " << fill("/scratch") << " MB\n";
}
