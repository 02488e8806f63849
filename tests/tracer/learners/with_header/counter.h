/*
 * Declares a counter that starts at zero, with add defined in counter.cpp.
 */
#pragma once

struct Counter {
    int count = 0;
    void add(int amount);
    int twice() const { return count * 2; }
};
