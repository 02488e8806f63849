// The base case never comes: n only grows.
int depth(int n) {
    if (n < 0) {
        return 0;
    }
    return depth(n + 1) + 1;
}

int main() {
    return depth(0);
}
