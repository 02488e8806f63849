// Allocates without end, and touches what it gets.
#include <cstring>

int main() {
    for (;;) {
        char *block = new char[64 << 20];
        std::memset(block, 1, 64 << 20);
    }
}
