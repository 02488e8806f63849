#include <stdio.h>
#include <stdlib.h>

int main(void) {
    int *numbers = malloc(3 * sizeof(int));
    numbers[0] = 1;
    free(numbers);
    printf("freed\n");
    free(numbers);
    return 0;
}
