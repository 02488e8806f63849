// Keeps the compiler busy for minutes: a constant evaluated at compile time
// by nested loops.
constexpr unsigned long long busy() {
    unsigned long long sum = 0;
    for (unsigned long long i = 0; i < 200000; ++i) {
        for (unsigned long long j = 0; j < 200000; ++j) {
            sum += i ^ j;
        }
    }
    return sum;
}

constexpr unsigned long long result = busy();

int main() {
    return result == 1;
}
