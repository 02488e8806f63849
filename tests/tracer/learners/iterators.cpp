#include <iostream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

int main() {
    std::vector<int> v = {1, 2, 3};
    std::list<std::string> names = {"ann", "bob"};
    std::map<std::string, int> ages = {{"ann", 30}, {"bob", 40}};
    std::set<int> seen = {4, 7};
    std::unordered_map<int, int> squares = {{2, 4}};
    auto vi = v.begin() + 1;
    auto li = names.begin();
    ++li;
    auto mi = ages.find("bob");
    auto si = seen.find(7);
    auto ui = squares.find(2);
    auto ve = v.end();
    auto le = names.end();
    auto me = ages.find("cy");
    std::vector<int>::const_iterator ci = v.cbegin();
    std::cout << *vi << *li << mi->second << *si << ui->second << *ci << "\n";
    std::cout << (ve == v.end()) << (le == names.end()) << (me == ages.end()) << "\n";
    return 0;
}
