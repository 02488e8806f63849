/*
 * Copies a name into a malloc'd buffer and prints it before and after free.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    const char *name = "Alexandra";
    char *copy = malloc(strlen(name));
    strcpy(copy, name);
    printf("%s\n", copy);
    free(copy);
    printf("%s\n", copy);
    return 0;
}
