// Six processes that each take 100 MB, far less than one process may hold,
// and hold it at once; says how many still hold it when all are done.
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
    int done[2];
    pipe(done);
    pid_t made[children];
    for (int i = 0; i < children; ++i) {
        made[i] = fork();
        if (made[i] == 0) {
            void* block =
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                _exit(1);
            std::memset(block, 1, size);
            close(done[1]);
            pause();
            _exit(0);
        }
    }
    // Each child closes its end when it holds its part, or when it ends.
    close(done[1]);
    fcntl(done[0], F_SETFL, O_NONBLOCK);
    char got;
    while (read(done[0], &got, 1) != 0)
        usleep(100000);
    int holding = 0;
    for (pid_t child : made) {
        if (waitpid(child, nullptr, WNOHANG) == 0)
            ++holding;
    }
    for (pid_t child : made)
        kill(child, SIGKILL);
    for (pid_t child : made)
        waitpid(child, nullptr, 0);
    std::printf("%d of %d held 100 MB at once\n", holding, children);
}
