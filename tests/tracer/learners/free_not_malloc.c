#include <stdio.h>
#include <stdlib.h>

int main(void) {
    int scores[3] = {7, 8, 9};
    int *best = scores;
    printf("%d\n", best[2]);
    free(best);
    return 0;
}
