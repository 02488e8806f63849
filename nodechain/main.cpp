#include <iostream>

struct Node {
    int data;
    Node* next = nullptr;

    explicit Node(int value) : data(value) {}
};

// A singly linked list of ints with a pointer to its first node (head) and
// one to its last (tail). Every operation keeps this true: in an empty list
// both are null; otherwise following next from head reaches tail, and
// tail's next is null.
class LinkedList {
    Node* head = nullptr;
    Node* tail = nullptr;

public:
    LinkedList() = default;

    // Deletes every node still in the list, printing nothing. It loops
    // rather than recursing, so a long list cannot overflow the call stack.
    ~LinkedList() {
        while (head != nullptr) {
            Node* temp = head;
            head = head->next;
            delete temp;
        }
    }

    // Copying would make two lists share one chain and delete it twice, so
    // copying and moving are switched off.
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;
    LinkedList(LinkedList&&) = delete;
    LinkedList& operator=(LinkedList&&) = delete;

    void insertAtBeginning(int value) {
        auto* newNode = new Node(value);
        newNode->next = head;
        head = newNode;
        if (newNode->next == nullptr) {  // the list was empty
            tail = newNode;
        }
    }

    void insertAtEnd(int value) {
        auto* newNode = new Node(value);
        if (head == nullptr) {
            tail = newNode;
            head = newNode;
        } else {
            tail->next = newNode;
            tail = newNode;
        }
    }

    // Positions count from 1. In a list of n nodes, positions 1 to n + 1 are
    // valid, and n + 1 appends. Any other position prints "Position out of
    // bounds" and leaves the list unchanged.
    void insertAtPosition(int value, int position) {
        auto* newNode = new Node(value);
        if (position == 1) {
            newNode->next = head;
            head = newNode;
            if (newNode->next == nullptr) {
                tail = newNode;
            }
            return;
        }

        Node* temp = nullptr;
        if (position > 1) {
            temp = head;
            // position >= 2 here, so position - 1 cannot overflow.
            for (int i = 1; i < position - 1 && temp != nullptr; ++i) {
                temp = temp->next;
            }
        }
        if (temp == nullptr) {
            std::cout << "Position out of bounds" << std::endl;
            delete newNode;
            return;
        }

        newNode->next = temp->next;
        temp->next = newNode;
        if (newNode->next == nullptr) {
            tail = newNode;
        }
    }

    void deleteFromBeginning() {
        if (head == nullptr) {
            std::cout << "List is empty!" << std::endl;
            return;
        }
        Node* temp = head;
        head = temp->next;
        std::cout << "Deleted " << temp->data << " from beginning." << std::endl;
        delete temp;
        if (head == nullptr) {
            tail = nullptr;
        }
    }

    void deleteAtEnd() {
        if (head == nullptr) {
            std::cout << "List is empty!" << std::endl;
            return;
        }
        if (head->next == nullptr) {
            std::cout << "Deleted " << head->data << " from end." << std::endl;
            delete head;
            tail = nullptr;
            head = nullptr;
            return;
        }
        // Without back links the node before the last is found from head.
        Node* temp = head;
        while (temp->next->next != nullptr) {
            temp = temp->next;
        }
        std::cout << "Deleted " << temp->next->data << " from end." << std::endl;
        delete temp->next;
        temp->next = nullptr;
        tail = temp;
    }

    // The empty-list test comes first, so an empty list prints "List is
    // empty" whatever the position.
    void deleteAtPosition(int pos) {
        if (head == nullptr) {
            std::cout << "List is empty" << std::endl;
            return;
        }
        if (pos == 1) {
            Node* toDelete = head;
            head = toDelete->next;
            std::cout << "Deleted " << toDelete->data << " from position 1." << std::endl;
            delete toDelete;
            if (head == nullptr) {
                tail = nullptr;
            }
            return;
        }

        Node* temp = nullptr;
        if (pos > 1) {
            temp = head;
            // pos >= 2 here, so pos - 1 cannot overflow.
            for (int i = 1; temp != nullptr && i < pos - 1; ++i) {
                temp = temp->next;
            }
        }
        if (temp == nullptr || temp->next == nullptr) {
            std::cout << "Invalid position" << std::endl;
            return;
        }

        Node* toDelete = temp->next;
        temp->next = toDelete->next;
        std::cout << "Deleted " << toDelete->data << " from position " << pos << "." << std::endl;
        delete toDelete;
        if (temp->next == nullptr) {
            tail = temp;
        }
    }

    void traverse() {
        if (head == nullptr) {
            std::cout << "List is empty." << std::endl;
            return;
        }
        std::cout << "List: ";
        for (Node* temp = head; temp != nullptr; temp = temp->next) {
            std::cout << temp->data << " -> ";
        }
        std::cout << "NULL" << std::endl;
    }

    void search(int key) {
        for (Node* temp = head; temp != nullptr; temp = temp->next) {
            if (temp->data == key) {
                std::cout << key << " found in the list." << std::endl;
                return;
            }
        }
        std::cout << key << " not found in the list." << std::endl;
    }
};

int main() {
    LinkedList list;

    std::cout << "=== Insert at End ===" << std::endl;
    list.insertAtEnd(10);
    list.insertAtEnd(20);
    list.insertAtEnd(30);
    list.traverse();

    std::cout << "\n=== Insert at Beginning ===" << std::endl;
    list.insertAtBeginning(5);
    list.traverse();

    std::cout << "\n=== Insert at Position 3 ===" << std::endl;
    list.insertAtPosition(15, 3);
    list.traverse();

    std::cout << "\n=== Search ===" << std::endl;
    list.search(15);
    list.search(99);

    std::cout << "\n=== Delete from Beginning ===" << std::endl;
    list.deleteFromBeginning();
    list.traverse();

    std::cout << "\n=== Delete from End ===" << std::endl;
    list.deleteAtEnd();
    list.traverse();

    std::cout << "\n=== Delete from Position 2 ===" << std::endl;
    list.deleteAtPosition(2);
    list.traverse();

    return 0;
}
