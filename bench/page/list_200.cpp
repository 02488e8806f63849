// A list of 200 nodes, built at its head, then walked over and over, by a
// loop and by a recursive count that stands 120 calls deep, printing a line
// each walk: a page of 10,000 steps with 200 live blocks, a long call stack
// and output that grows.
#include <iostream>

struct Node {
    int value;
    Node* next;
};

// The nodes from node on, up to `most` of them, counted by a call each.
int count(const Node* node, int most) {
    if (node == nullptr || most == 0) {
        return 0;
    }
    return 1 + count(node->next, most - 1);
}

int main() {
    Node* head = nullptr;
    for (int i = 0; i < 200; ++i) {
        head = new Node{i, head};
    }
    for (int walk = 0; walk < 8; ++walk) {
        long total = 0;
        for (Node* at = head; at != nullptr; at = at->next) {
            total += at->value;
            at->value += 1;
        }
        std::cout << "walk " << walk << ": total " << total << ", " << count(head, 120)
                  << " nodes\n";
    }
    while (head != nullptr) {
        Node* next = head->next;
        delete head;
        head = next;
    }
    return 0;
}
