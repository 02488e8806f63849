// Blocks of many kinds of values, read by the tracer from their bytes: each
// must show as gdb shows it. Also a block lost though its bytes never change
// (the only pointer to it is overwritten), a pointer left dangling, and
// arrays of one made by new[].
#include <cmath>
#include <iostream>

enum class Colour { red, green = 5, blue = -2 };
enum Small : unsigned char { tiny = 1, wee = 200 };

struct Point {
    double x;
    float y;
};

struct Base {
    long id;
    char tag;
};

struct Shape {
    virtual ~Shape() = default;
    int sides = 3;
};

struct Square : Shape {
    int length = 2;
};

int twice(int value) {
    return value * 2;
}

// Read through gdb: only gdb knows which class a Shape* points at.
struct Holder {
    Shape* shape;
};

struct Record : Base {
    bool flag;
    unsigned short count;
    signed char small;
    unsigned char byte;
    Colour colour;
    Small size;
    char name[8];
    int scores[3];
    Point where;
    Record* self;
    Base* partner;
    int* inside;
    int (*function)(int);
    const char* label;
    int* local;
    double ratio;
};

int main() {
    int on_stack = 7;
    Shape* shape = new Square;
    Record* record = new Record{};
    record->id = -40;
    record->tag = 'q';
    record->flag = true;
    record->count = 65535;
    record->small = -3;
    record->byte = 250;
    record->colour = Colour::blue;
    record->size = wee;
    record->name[0] = 'h';
    record->name[1] = 'i';
    record->scores[1] = -9;
    record->where = Point{1.5, -0.25f};
    record->self = record;
    record->partner = new Base{1, 'p'};
    record->inside = &record->scores[2];
    record->function = twice;
    record->label = "a literal";
    record->local = &on_stack;
    record->ratio = std::nan("");
    Holder* holder = new Holder{shape};
    Point* points = new Point[3]{{1, 2}, {3, 4}, {5, 6}};
    Base* kept = new Base{9, 'k'};
    Point* lone = new Point[1]{{7, 8}};
    int* one = new int[1]{9};
    Base* also = kept;
    also = nullptr;
    kept = nullptr;
    delete shape;
    delete record->partner;
    record->ratio = HUGE_VAL;
    std::cout << record->scores[1] + (also == nullptr) << '\n';
    delete holder;
    delete[] points;
    delete[] lone;
    delete[] one;
    delete record;
    return 0;
}
