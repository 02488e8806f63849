// A binary search tree built by a recursive insert of 200 keys in a
// scrambled order, then summed by a recursive walk.
#include <iostream>

struct Tree {
    int key;
    Tree* left;
    Tree* right;
};

Tree* insert(Tree* root, int key) {
    if (root == nullptr) {
        return new Tree{key, nullptr, nullptr};
    }
    if (key < root->key) {
        root->left = insert(root->left, key);
    } else {
        root->right = insert(root->right, key);
    }
    return root;
}

long sum(const Tree* root) {
    if (root == nullptr) {
        return 0;
    }
    return root->key + sum(root->left) + sum(root->right);
}

void release(Tree* root) {
    if (root != nullptr) {
        release(root->left);
        release(root->right);
        delete root;
    }
}

int main() {
    Tree* root = nullptr;
    for (int i = 0; i < 200; ++i) {
        root = insert(root, (i * 37) % 200);
    }
    std::cout << sum(root) << '\n';
    release(root);
    return 0;
}
