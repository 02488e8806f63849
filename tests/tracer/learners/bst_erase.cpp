#include <iostream>

struct Node {
    int key;
    Node* left;
    Node* right;
};

Node* insert(Node* root, int key) {
    if (root == nullptr)
        return new Node{key, nullptr, nullptr};
    if (key < root->key)
        root->left = insert(root->left, key);
    else
        root->right = insert(root->right, key);
    return root;
}

Node* minNode(Node* root) {
    while (root->left != nullptr)
        root = root->left;
    return root;
}

Node* erase(Node* root, int key) {
    if (root == nullptr)
        return nullptr;
    if (key < root->key) {
        root->left = erase(root->left, key);
    } else if (key > root->key) {
        root->right = erase(root->right, key);
    } else {
        if (root->left == nullptr) {
            Node* r = root->right;
            delete root;
            return r;
        }
        if (root->right == nullptr) {
            Node* l = root->left;
            delete root;
            return l;
        }
        Node* m = minNode(root->right);
        root->key = m->key;
        root->right = erase(root->right, m->key);
    }
    return root;
}

void inorder(Node* root) {
    if (root == nullptr)
        return;
    inorder(root->left);
    std::cout << root->key << " ";
    inorder(root->right);
}

void destroy(Node* root) {
    if (root == nullptr)
        return;
    destroy(root->left);
    destroy(root->right);
    delete root;
}

int main() {
    Node* root = nullptr;
    int keys[] = {50, 30, 70, 20, 40, 60, 80};
    for (int k : keys)
        root = insert(root, k);
    inorder(root);
    std::cout << "\n";
    root = erase(root, 30);
    root = erase(root, 50);
    inorder(root);
    std::cout << "\n";
    destroy(root);
    return 0;
}
