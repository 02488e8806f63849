// Prints the limits it runs under.
#include <sys/resource.h>
#include <cstdio>

static void show(const char* name, int resource) {
    rlimit limit{};
    getrlimit(resource, &limit);
    std::printf("%s %llu\n", name, static_cast<unsigned long long>(limit.rlim_cur));
}

int main() {
    show("cpu", RLIMIT_CPU);
    show("memory", RLIMIT_AS);
    show("output", RLIMIT_FSIZE);
    show("processes", RLIMIT_NPROC);
    return 0;
}
