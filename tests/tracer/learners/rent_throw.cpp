// Laid out as a learner writes it, a short if on one line.
// clang-format off
#include <iostream>
#include <stdexcept>
#include <string>

struct Receipt {
    std::string what;
    // Runs both on a normal return and while withdraw's exception unwinds through transfer, so the
    // line prints either way.
    ~Receipt() { std::cout << "receipt for " << what << " torn up\n"; }
};

int withdraw(int balance, int amount) {
    if (amount > balance) {
        // Throws before subtracting, so the caller's balance is never reduced on this path.
        throw std::runtime_error("not enough money for " + std::to_string(amount));
    }
    return balance - amount;
}

int transfer(int balance, int amount) {
    Receipt receipt{"transfer"};
    int after = withdraw(balance, amount);
    std::cout << "sent " << amount << "\n";
    return after;
}

int payRent(int balance) {
    int left = transfer(balance, 700);
    return left;
}

int checkCode(int code) {
    if (code < 0) throw code;
    return code;
}

int main() {
    int balance = payRent(1000);
    std::cout << "left " << balance << "\n";
    try {
        // With 300 left, withdraw throws because 700 > 300, so "paid twice" is skipped.
        balance = payRent(balance);
        std::cout << "paid twice\n";
    } catch (const std::exception& e) {
        std::cout << "failed: " << e.what() << "\n";
    }
    try {
        // A thrown int reaches only an int handler, not one for std::exception.
        checkCode(-2);
    } catch (int code) {
        std::cout << "code " << code << "\n";
    }
    // This throws again with no handler around it, so std::terminate ends the program here.
    payRent(balance);
    std::cout << "never printed\n";
    return 0;
}
