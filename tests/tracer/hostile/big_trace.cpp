// Changes eight long texts at every step: each step of its trace holds them
// all again, as far as the tracer shows a text.
#include <string>

int main() {
    std::string a(1 << 20, 'a'), b = a, c = a, d = a, e = a, f = a, g = a, h = a;
    for (int i = 0; i < 1000; ++i) {
        a[i] = b[i] = c[i] = d[i] = e[i] = f[i] = g[i] = h[i] = 'b';
    }
}
