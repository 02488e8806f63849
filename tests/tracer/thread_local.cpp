// A global with a copy in each thread: gdb reads it through the C
// library's thread support, which the tracer loads only for a program
// that has such a variable.
#include <iostream>

thread_local int calls = 0;

int main() {
    calls += 2;
    std::cout << calls << '\n';
    return 0;
}
