int main() {
    int count = 0;
    while (true) {
        count = (count + 1) % 10;
    }
}
