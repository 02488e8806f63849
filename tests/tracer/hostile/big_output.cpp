// Writes 2 MB of output in one line.
#include <cstdio>
#include <string>

int main() {
    std::string block(2 << 20, 'x');
    std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
    return 0;
}
