// Allocates without end, touches what it gets, and says how much it holds.
#include <cstring>
#include <iostream>

int main() {
    for (int megabytes = 64;; megabytes += 64) {
        char* block = new char[64 << 20];
        std::memset(block, 1, 64 << 20);
        std::cout << megabytes << " MB\n" << std::flush;
    }
}
