// A search tree of 200 keys built by a recursive call for each half, then
// searched for keys twice over by a recursive find: a page of about 10,000
// steps with 200 live blocks drawn as a tree and calls as deep as the tree.
#include <iostream>

struct Tree {
    int key;
    int hits;
    Tree* left;
    Tree* right;
};

// The keys from low up to high (excluded), their middle at the root.
Tree* build(int low, int high) {
    if (low >= high) {
        return nullptr;
    }
    int middle = (low + high) / 2;
    Tree* root = new Tree{2 * middle, 0, nullptr, nullptr};
    root->left = build(low, middle);
    root->right = build(middle + 1, high);
    return root;
}

Tree* find(Tree* root, int key) {
    if (root == nullptr || root->key == key) {
        return root;
    }
    return key < root->key ? find(root->left, key) : find(root->right, key);
}

void release(Tree* root) {
    if (root != nullptr) {
        release(root->left);
        release(root->right);
        delete root;
    }
}

int main() {
    Tree* root = build(0, 200);
    for (int round = 0; round < 2; ++round) {
        for (int key = 0; key < 266; key += 2) {
            Tree* found = find(root, key);
            found->hits += 1;
        }
        std::cout << "round " << round << " done" << std::endl;
    }
    release(root);
    return 0;
}
