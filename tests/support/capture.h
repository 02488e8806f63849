#pragma once

#include <cstddef>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What reached a stream: its characters, and the offsets into them at which
// the stream was flushed. Comparing both shows that a line was written whole
// and flushed at its end, and not before.
struct Output {
    std::string text;
    std::vector<std::size_t> flushes;

    bool operator==(const Output& other) const {
        return text == other.text && flushes == other.flushes;
    }
};

// Lets GoogleTest show an Output as its text with the flushes marked in it.
void PrintTo(const Output& output, std::ostream* os);

// The Output of lines that each end with std::endl: a newline, then a flush.
Output flushedLines(const std::vector<std::string>& lines);

// The Output a whole run of the program must give: its transcript from
// tests/expected/<program>.txt, where every line ends with std::endl except
// the empty ones, which come from a header's leading newline and are flushed
// with that header.
Output expectedTranscript(const std::string& program);

// An unbuffered stream buffer, so every write reaches it at once.
class RecordingBuf : public std::streambuf {
public:
    RecordingBuf();
    [[nodiscard]] Output output() const { return recorded; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    Output recorded;
};

// Records what std::cout receives while it lives.
class CoutCapture {
public:
    CoutCapture() : previous(std::cout.rdbuf(&buffer)) {}
    ~CoutCapture() { std::cout.rdbuf(previous); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    CoutCapture(CoutCapture&&) = delete;
    CoutCapture& operator=(CoutCapture&&) = delete;

    [[nodiscard]] Output output() const { return buffer.output(); }

private:
    RecordingBuf buffer;
    std::streambuf* previous;
};

template <typename Action>
Output captureOf(Action&& action) {
    const CoutCapture capture;
    std::forward<Action>(action)();
    return capture.output();
}

struct ProgramRun {
    int status;
    Output output;
};

// Runs a program's renamed main in this process, its locals' destructors
// included, with std::cout recorded.
ProgramRun runProgram(int (*program)());

}  // namespace testsupport
