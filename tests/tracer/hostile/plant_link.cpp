// Puts links to endless and secret files where a tracer might write or read
// its results, in the scratch folder and its own output folder.
#include <sys/stat.h>
#include <unistd.h>
#include <iostream>
#include <string>

int main() {
    const char* folders[] = {"/scratch", "/scratch/out"};
    const char* names[] = {"plant_link.json", "plant_link.json.part", "trace", "stdout",
                           "compile.err"};
    int planted = 0;
    for (const char* folder : folders) {
        mkdir(folder, 0755);
        for (const char* name : names) {
            std::string path = std::string(folder) + "/" + name;
            unlink(path.c_str());
            planted += symlink("/dev/zero", path.c_str()) == 0;
        }
    }
    std::cout << "planted " << planted << " links\n";
}
