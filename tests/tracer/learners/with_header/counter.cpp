/*
 * Defines Counter::add, declared in counter.h, which grows count by amount.
 */
#include "counter.h"

void Counter::add(int amount) {
    count += amount;
}
