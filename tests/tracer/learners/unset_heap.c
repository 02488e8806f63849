// Reads a malloc'd array's elements and a struct's field that nothing has
// written, through the pointers that hold the blocks.
#include <stdio.h>
#include <stdlib.h>

typedef struct Point {
    int x;
    int y;
} Point;

int main(void) {
    int *counts = malloc(4 * sizeof(int));
    counts[0] = 1;
    counts[2] = 3;
    int sum = 0;
    for (int i = 0; i < 4; i++) {
        sum += counts[i];
    }
    int *third = &counts[3];
    *third = 4;
    int last = counts[3];
    Point *p = malloc(sizeof(Point));
    p->x = 2;
    int both = p->x + p->y;
    printf("%d %d %d\n", sum, last, both);
    free(p);
    free(counts);
    return 0;
}
