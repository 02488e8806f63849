// A chain made in one line and cut from its head in the next: g++ leaves
// the cut blocks' addresses in registers and in a slot of main's frame from
// the first line, yet nothing the program can use reaches them any more.
struct Node {
    int data;
    Node* next;
};

int main() {
    Node* head = new Node{1, new Node{2, new Node{3, nullptr}}};
    head->next = nullptr;
    int first = head->data;
    delete head;
    return first == 1 ? 0 : 1;
}
