// Prints the environment of every process it can see.
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main() {
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file("/proc/" + name + "/environ");
        std::stringstream text;
        text << file.rdbuf();
        std::string found = text.str();
        for (char& c : found) {
            if (c == '\0')
                c = ' ';
        }
        std::cout << name << ": " << found << "\n";
    }
    closedir(proc);
}
