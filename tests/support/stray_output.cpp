#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include "capture.h"

// Every line the code under test writes belongs to some capture. While a test
// runs, std::cout points at a recorder of its own, so a line that escapes the
// captures fails that test instead of reaching the terminal.
namespace {

class StrayOutputGuard : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& /*test*/) override {
        stray = std::make_unique<testsupport::RecordingBuf>();
        previous = std::cout.rdbuf(stray.get());
    }

    // End events reach this listener before GoogleTest's printer, so a
    // failure added here is reported as part of the test.
    void OnTestEnd(const ::testing::TestInfo& /*test*/) override {
        std::cout.rdbuf(previous);
        const std::string text = stray->output().text;
        if (!text.empty()) {
            ADD_FAILURE() << "the test let this reach std::cout outside a capture:\n" << text;
        }
        stray.reset();
    }

    std::unique_ptr<testsupport::RecordingBuf> stray;
    std::streambuf* previous = nullptr;
};

// The listener list owns the guard. Registered before main, so no test runs
// without it; should registering throw, ending the program is right.
const bool registered = [] {  // NOLINT(cert-err58-cpp)
    ::testing::UnitTest::GetInstance()->listeners().Append(new StrayOutputGuard);
    return true;
}();

}  // namespace
