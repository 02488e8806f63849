/*
 * Greets three names, then sorts three people by age, prints them and returns the largest age, and
 * last prints two crew names.
 */
#include <algorithm>
#include <iostream>
#include <string>

struct Person {
    std::string name;
    int age;
};

int oldest() {
    Person group[3] = {{"Ana", 19}, {"Ben", 23}, {"Cleo", 21}};
    // Sorting by ascending age puts the oldest last, 19, 21, 23, so oldest returns group[2].age,
    // 23.
    std::sort(group, group + 3, [](const Person& a, const Person& b) { return a.age < b.age; });
    for (int i = 0; i < 3; i++) {
        std::cout << group[i].name << " " << group[i].age << "\n";
    }
    return group[2].age;
}

void greet() {
    std::string names[3] = {"Dev", "Eve", "Finn"};
    for (int i = 0; i < 3; i++) {
        std::cout << "Hi " << names[i] << "\n";
    }
}

int main() {
    std::string words[2] = {"one", "two"};
    greet();
    int age = oldest();
    std::cout << words[1] << " " << age << "\n";
    Person crew[2] = {{"Gus", 30}, {"Hal", 28}};
    for (int i = 0; i < 2; i++) {
        std::cout << crew[i].name << "\n";
    }
}
