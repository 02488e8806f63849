#include <iostream>

class Buffer {
public:
    Buffer(int n) : size(n), data(new int[n]) {
        for (int i = 0; i < n; i++)
            data[i] = i;
    }
    Buffer(const Buffer& other) : size(other.size), data(new int[other.size]) {
        for (int i = 0; i < size; i++)
            data[i] = other.data[i];
    }
    Buffer& operator=(const Buffer& other) {
        if (this == &other)
            return *this;
        delete[] data;
        size = other.size;
        data = new int[size];
        for (int i = 0; i < size; i++)
            data[i] = other.data[i];
        return *this;
    }
    ~Buffer() { delete[] data; }
    int sum() const {
        int s = 0;
        for (int i = 0; i < size; i++)
            s += data[i];
        return s;
    }

private:
    int size;
    int* data;
};

int main() {
    Buffer a(3);
    Buffer b = a;
    Buffer c(5);
    c = a;
    std::cout << a.sum() << " " << b.sum() << " " << c.sum() << "\n";
    return 0;
}
