// Keeps a reference to the best score, then adds another score.
#include <iostream>
#include <vector>

int main() {
    std::vector<int> scores = {90, 75};
    int& best = scores[0];
    scores.push_back(60);
    std::cout << "best: " << best << "\n";
    return 0;
}
