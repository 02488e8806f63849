// Keeps the compiler busy for minutes: many constants, each evaluated at
// compile time by nested loops that stay under g++'s limit of operations for
// one constant, so that only a clock stops the compile.
constexpr unsigned long long busy(unsigned long long seed) {
    unsigned long long sum = seed;
    for (unsigned long long i = 0; i < 2500; ++i) {
        for (unsigned long long j = 0; j < 2500; ++j) {
            sum += i ^ j;
        }
    }
    return sum;
}

constexpr unsigned long long results[] = {
    busy(1), busy(2),  busy(3),  busy(4),  busy(5),  busy(6),  busy(7),  busy(8),
    busy(9), busy(10), busy(11), busy(12), busy(13), busy(14), busy(15), busy(16),
};

int main() {
    return results[0] == 1;
}
