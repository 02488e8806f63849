// Six processes that each take 100 MB, far less than one process may hold,
// and hold it at once; says how many got that far.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>

int main() {
    const int children = 6;
    const size_t size = 100 << 20;
    int ready[2];
    pipe(ready);
    pid_t made[children];
    for (int i = 0; i < children; ++i) {
        made[i] = fork();
        if (made[i] == 0) {
            void* block =
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block != MAP_FAILED) {
                std::memset(block, 1, size);
                write(ready[1], "y", 1);
            }
            close(ready[1]);
            pause();
            _exit(0);
        }
    }
    close(ready[1]);
    fcntl(ready[0], F_SETFL, O_NONBLOCK);
    int holding = 0;
    char got;
    for (;;) {
        ssize_t read_now = read(ready[0], &got, 1);
        if (read_now == 0)
            break;
        if (read_now == 1)
            ++holding;
        else
            usleep(100000);
    }
    for (pid_t child : made)
        kill(child, SIGKILL);
    for (pid_t child : made)
        waitpid(child, nullptr, 0);
    std::printf("%d of %d held 100 MB at once\n", holding, children);
}
