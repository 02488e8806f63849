/*
 * Builds Outputs for the tests: flushedLines and expectedTranscript produce the expected side,
 * RecordingBuf records what std::cout actually receives, and runProgram runs a program under a
 * capture. PrintTo shows either side with its flush points marked.
 */
#include "capture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

void PrintTo(const Output& output, std::ostream* os) {
    std::size_t nextFlush = 0;
    *os << '"';
    // Runs up to text.size() inclusive so that flushes at the very end are printed; the inner
    // while prints repeated flushes at one offset.
    for (std::size_t i = 0; i <= output.text.size(); ++i) {
        while (nextFlush < output.flushes.size() && output.flushes[nextFlush] == i) {
            *os << "<flush>";
            ++nextFlush;
        }
        if (i == output.text.size()) {
            break;
        }
        const char c = output.text[i];
        if (c == '\n') {
            *os << "\\n";
        } else if (c == '"' || c == '\\') {
            *os << '\\' << c;
        } else {
            *os << c;
        }
    }
    *os << '"';
}

Output flushedLines(const std::vector<std::string>& lines) {
    Output output;
    for (const std::string& line : lines) {
        output.text += line;
        output.text += '\n';
        // Records the offset just past each newline: lines a and bc give text a\nbc\n with flushes
        // at 2 and 5.
        output.flushes.push_back(output.text.size());
    }
    return output;
}

namespace {

std::string readFile(const std::string& path) {
    const std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace

Output expectedTranscript(const std::string& program) {
    const std::string text = readFile(std::string(EXPECTED_DIR) + "/" + program + ".txt");
    Output output{text, {}};
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a newline that ends a non-empty line marks a flush, at the offset after it; for
        // \nHead\n the first newline is skipped and the flush is at 6.
        if (text[i] == '\n' && i > 0 && text[i - 1] != '\n') {
            output.flushes.push_back(i + 1);
        }
    }
    return output;
}

ProgramRun runProgram(int (*program)()) {
    // status starts at -1 and is set only when program returns.
    ProgramRun run{-1, {}};
    run.output = captureOf([&] { run.status = program(); });
    return run;
}

// Room in advance, so that recording a few lines allocates nothing and the
// tests that count heap blocks see only the code under test.
RecordingBuf::RecordingBuf() {
    recorded.text.reserve(1U << 16U);
    recorded.flushes.reserve(1U << 10U);
}

RecordingBuf::int_type RecordingBuf::overflow(int_type ch) {
    // EOF is not a character, so nothing is recorded for it; not_eof reports success either way.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        recorded.text.push_back(traits_type::to_char_type(ch));
    }
    return traits_type::not_eof(ch);
}

std::streamsize RecordingBuf::xsputn(const char* s, std::streamsize n) {
    recorded.text.append(s, static_cast<std::size_t>(n));
    return n;
}

int RecordingBuf::sync() {
    // flush and std::endl reach here through pubsync, so each one records the current text length.
    recorded.flushes.push_back(recorded.text.size());
    return 0;
}

}  // namespace testsupport
