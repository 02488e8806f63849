/*
 * Gives locals values in several ways: by stream and scanf input, through a pointer, with memset
 * and strcpy, and in a constructor. It then prints a sum of some of them, the word and the id.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

struct Account {
    int id;
    double balance;
    bool open;
    Account(int number) : id(number) { open = true; }
};

struct Cell {
    int row;
    int col;
};

void fillIn(int* target, int value) {
    *target = value;
}

int main() {
    int count;
    int scanned;
    int viaPointer;
    int copied[3];
    Account acct(7);
    Cell* cell = new Cell;
    int* marks = (int*)malloc(4 * sizeof(int));
    char word[6];
    std::cin >> count;
    // Returns 1 before anything is printed when scanf does not read one integer.
    if (scanf("%d", &scanned) != 1)
        return 1;
    fillIn(&viaPointer, 9);
    memset(copied, 0, sizeof copied);
    strcpy(word, "hi");
    cell->row = count;
    marks[0] = scanned;
    std::cout << count + scanned + viaPointer + copied[1] << " " << word << " " << acct.id << "\n";
    delete cell;
    free(marks);
    return 0;
}
