// Three processes that spin until their CPU time runs out; the first waits
// for them, and so uses almost none itself.
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>

int main() {
    for (int i = 0; i < 3; ++i) {
        if (fork() == 0) {
            volatile unsigned long n = 0;
            for (;;)
                n = n + 1;
        }
    }
    int ended = 0;
    while (ended < 3) {
        if (waitpid(-1, nullptr, WNOHANG) > 0)
            ++ended;
        usleep(200000);
    }
    std::printf("all three ended\n");
}
