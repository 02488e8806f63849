#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    char *copy = malloc(16);
    strcpy(copy, "hello");
    free(copy);
    printf("%s\n", copy);
    return 0;
}
