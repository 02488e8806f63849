// Two pointers to one pet, and each is deleted.
#include <iostream>
#include <string>

struct Pet {
    std::string name;
    int age;
};

int main() {
    Pet* mine = new Pet{"rex", 3};
    Pet* yours = mine;
    std::cout << yours->name << "\n";
    delete mine;
    delete yours;
    return 0;
}
