// Forks until it cannot, then says how far it got.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

int main() {
    int made = 0;
    while (made < 1000) {
        pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        if (child < 0) {
            std::printf("fork failed after %d: %s\n", made, std::strerror(errno));
            return 1;
        }
        ++made;
    }
    std::printf("made %d processes\n", made);
}
