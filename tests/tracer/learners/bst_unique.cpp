#include <iostream>
#include <memory>

struct Node {
    int key;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    explicit Node(int k) : key(k) {}
};

void insert(std::unique_ptr<Node>& root, int key) {
    if (!root) {
        root = std::make_unique<Node>(key);
    } else if (key < root->key) {
        insert(root->left, key);
    } else {
        insert(root->right, key);
    }
}

void inorder(const Node* node) {
    if (node == nullptr) {
        return;
    }
    inorder(node->left.get());
    std::cout << node->key << " ";
    inorder(node->right.get());
}

int main() {
    std::unique_ptr<Node> root;
    for (int key : {50, 30, 70, 20}) {
        insert(root, key);
    }
    inorder(root.get());
    std::cout << "\n";
    return 0;
}
