// A helper that calls exit(1) on a bad record, while main's locals still
// hold their blocks: the name and the ages leak. The log is released by an
// atexit handler, which runs before the process ends; the scratch block was
// freed before.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int *log_lines = NULL;

void close_log(void) {
    free(log_lines);
}

void check(int age, const char *name) {
    if (age < 0) {
        fprintf(stderr, "bad age for %s\n", name);
        exit(1);
    }
}

int main(void) {
    log_lines = malloc(4 * sizeof(int));
    atexit(close_log);
    char *scratch = malloc(8);
    free(scratch);
    char *name = malloc(4);
    strcpy(name, "Zed");
    int *ages = malloc(2 * sizeof(int));
    ages[0] = 30;
    ages[1] = -2;
    for (int i = 0; i < 2; i++) {
        check(ages[i], name);
    }
    free(ages);
    free(name);
    return 0;
}
