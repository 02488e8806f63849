/*
 * Tests the factorials program: runs its renamed entry point and compares the exit status and
 * output with a stored transcript, checks fact against the exact values 0! to 12! while capturing
 * its output, and checks that arguments outside 0 to 12 throw out_of_range with the expected
 * message.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <stdexcept>

#include "support/capture.h"

// The program as it ships, with its entry point renamed so that it can be
// driven from here.
#define main factorials_main
#include "factorials/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using testsupport::captureOf;
using testsupport::Output;

TEST(FactorialsProgram, WritesItsTranscriptLineByLineAndReturnsZero) {
    const testsupport::ProgramRun run = testsupport::runProgram(factorials_main);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, testsupport::expectedTranscript("factorials"));
}

TEST(Fact, IsExactFromZeroToTwelveAndWritesNothing) {
    const std::array<int, 13> expected = {1,    1,     2,      6,       24,       120,      720,
                                          5040, 40320, 362880, 3628800, 39916800, 479001600};
    int num = 0;
    for (const int value : expected) {
        SCOPED_TRACE("fact(" + std::to_string(num) + ")");
        int result = 0;
        // The result is read only after capture, and an Output equal to Output{} means fact wrote
        // nothing.
        EXPECT_EQ(captureOf([&] { result = fact(num); }), Output{});
        EXPECT_EQ(result, value);
        ++num;
    }
}

TEST(Fact, RefusesArgumentsOutsideZeroToTwelve) {
    // INT_MIN and INT_MAX check that the range test rejects the extremes before any recursion or
    // num - 1 could run.
    for (const int num : {-1, 13, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("fact(" + std::to_string(num) + ")");
        try {
            static_cast<void>(fact(num));
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "fact: num must be between 0 and 12");
        }
    }
}

}  // namespace
