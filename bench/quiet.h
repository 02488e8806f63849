#pragma once

#include <iostream>
#include <streambuf>

namespace benchsupport {

// Swallows whatever reaches it, so that the structure is measured and not
// the terminal.
class DiscardingBuf : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char* /*s*/, std::streamsize n) override { return n; }
};

// Sends std::cout to a DiscardingBuf while it lives.
class QuietCout {
public:
    QuietCout() : previous(std::cout.rdbuf(&sink)) {}
    ~QuietCout() { std::cout.rdbuf(previous); }
    QuietCout(const QuietCout&) = delete;
    QuietCout& operator=(const QuietCout&) = delete;
    QuietCout(QuietCout&&) = delete;
    QuietCout& operator=(QuietCout&&) = delete;

private:
    DiscardingBuf sink;
    std::streambuf* previous;
};

}  // namespace benchsupport
