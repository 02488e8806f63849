/* Grows an array of marks with realloc, but keeps a pointer to the old one. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    int count = 2;
    int *marks = malloc(count * sizeof(int));
    marks[0] = 12;
    marks[1] = 15;
    int *first = marks;
    count = 4;
    marks = realloc(marks, count * sizeof(int));
    marks[2] = 17;
    marks[3] = 9;
    printf("first mark: %d\n", *first);
    free(marks);
    return 0;
}
