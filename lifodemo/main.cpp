#include <iostream>
#include <string>
#include <utility>

template <typename T>
struct Node {
    T data;
    Node* next;

    // The constructor gets its own copy of the element; moving it into data
    // avoids copying a string once more.
    explicit Node(T value) {
        data = std::move(value);
        next = nullptr;
    }
};

// A last-in, first-out stack on a chain of nodes, newest on top. push, pop,
// peek and display each write one line. Destroying the stack pops, and so
// prints, whatever is still on it.
template <typename T>
class Stack {
    Node<T>* top = nullptr;

public:
    Stack() = default;

    // A loop of pops, so that a deep stack cannot exhaust the call stack.
    ~Stack() {
        while (!isEmpty()) {
            pop();
        }
    }

    // Copying would make two stacks share one chain and delete it twice, so
    // copying and moving are switched off.
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    Stack(Stack&&) = delete;
    Stack& operator=(Stack&&) = delete;

    bool isEmpty() { return top == nullptr; }

    // The node is complete before the stack changes, so a failed allocation
    // leaves the stack as it was and writes nothing.
    void push(T value) {
        auto* newNode = new Node<T>(value);
        newNode->next = top;
        top = newNode;
        std::cout << value << " pushed into stack." << std::endl;
    }

    void pop() {
        if (isEmpty()) {
            std::cout << "Stack Underflow! Cannot pop." << std::endl;
            return;
        }
        std::cout << top->data << " popped from stack." << std::endl;
        Node<T>* temp = top;
        top = temp->next;
        delete temp;
    }

    void peek() {
        if (isEmpty()) {
            std::cout << "Stack is empty." << std::endl;
            return;
        }
        std::cout << "Top element is: " << top->data << std::endl;
    }

    // Every element is followed by one space, the last one too.
    void display() {
        if (isEmpty()) {
            std::cout << "Stack is empty." << std::endl;
            return;
        }
        std::cout << "Stack elements (top to bottom): ";
        for (Node<T>* temp = top; temp != nullptr; temp = temp->next) {
            std::cout << temp->data << " ";
        }
        std::cout << std::endl;
    }
};

int main() {
    Stack<int> s;

    std::cout << "=== Integer Stack ===" << std::endl;
    s.push(10);
    s.push(20);
    s.push(30);
    s.display();
    s.peek();
    s.pop();
    s.display();

    std::cout << "\n=== String Stack ===" << std::endl;
    Stack<std::string> strStack;
    strStack.push("Alice");
    strStack.push("Bob");
    strStack.push("Carol");
    strStack.display();

    // Both stacks print what they still hold as they are destroyed.
    return 0;
}
