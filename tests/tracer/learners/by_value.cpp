// A class that owns its array, without a copy constructor, passed by value:
// the copy the parameter was is destroyed once the call is over, and
// deletes the array the caller's object still holds.
#include <iostream>

class Buffer {
public:
    int* data;
    int size;
    explicit Buffer(int n) : data(new int[n]), size(n) {
        for (int i = 0; i < n; i++) {
            data[i] = i;
        }
    }
    ~Buffer() { delete[] data; }
};

void show(Buffer copy) {
    std::cout << copy.data[0] << " of " << copy.size << "\n";
}

int main() {
    Buffer kept(3);
    show(kept);
    std::cout << "after show\n";
    return 0;
}
