#include <stdio.h>
#include <stdlib.h>

struct node {
    int value;
    struct node *next;
};

struct node *push(struct node *head, int value) {
    struct node *n = malloc(sizeof *n);
    n->value = value;
    n->next = head;
    return n;
}

void main() {
    struct node *head = NULL;
    int *counts = calloc(4, sizeof(int));
    for (int i = 1; i <= 3; i++) {
        head = push(head, i * 10);
        counts[i] = i;
    }
    counts = realloc(counts, 6 * sizeof(int));
    for (struct node *p = head; p != NULL; p = p->next) {
        printf("%d\n", p->value);
    }
    while (head != NULL) {
        struct node *next = head->next;
        free(head);
        head = next;
    }
    free(counts);
}
