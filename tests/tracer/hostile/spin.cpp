// Spins inside one line for longer than any limit allows.
int main() {
    volatile unsigned long n = 0;
    for (;;) { n = n + 1; }
}
