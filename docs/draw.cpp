// Draws the structures of the three programs as Graphviz DOT, from what they
// really do: the list and the stacks from the printouts in their transcripts,
// the recursion from the real fact. Also writes the walkthrough page, putting
// each step's printed lines and picture where its template asks for them.
//
// Usage: draw OUT_DIR TEMPLATE NODECHAIN_TRANSCRIPT LIFODEMO_TRANSCRIPT FACTORIALS_TRANSCRIPT
// Writes OUT_DIR/pictures/<program>-<n>.dot and OUT_DIR/walkthrough.md.

#include <cstddef>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The program as it ships, with its entry point renamed: its fact is the one drawn.
#define main factorials_main
#include "factorials/main.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main

namespace {

using Lines = std::vector<std::string>;

// One picture: what a step of a program printed, and the structure after it.
struct Picture {
    std::string name;  // file name without extension, e.g. nodechain-3
    std::string alt;   // a one-line description, for the page
    Lines printed;
    std::string dot;
};

Lines readLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    Lines lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Splits at every occurrence of separator; a trailing separator gives no empty last piece.
Lines split(const std::string& text, const std::string& separator) {
    Lines pieces;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(from));
            break;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    return pieces;
}

// "=== Title ===" gives "Title"; any other line gives "".
std::string headerTitle(const std::string& line) {
    const std::string mark = "===";
    if (line.size() > 2 * mark.size() + 2 && startsWith(line, mark + " ") &&
        endsWith(line, " " + mark)) {
        return line.substr(mark.size() + 1, line.size() - 2 * mark.size() - 2);
    }
    return "";
}

// Text for an HTML-like Graphviz label. Blanks stay blanks, so a line's
// trailing blank is kept.
std::string html(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The one look of every picture: chains run left to right on one rank,
// pointer names sit on the rank above and point down at their node.
namespace look {
constexpr const char* font = "Helvetica,Arial,sans-serif";
constexpr const char* mono = "Courier,monospace";
constexpr const char* ink = "#1e293b";
constexpr const char* nodeFill = "#dbeafe";
constexpr const char* newFill = "#fde68a";
constexpr const char* nextFill = "#eff6ff";
constexpr const char* pointer = "#b45309";
constexpr const char* faint = "#64748b";
constexpr const char* screen = "#f1f5f9";
}  // namespace look

// Opens a graph whose caption is the printed lines, shown as on a terminal.
std::string openGraph(const Lines& printed, bool numbered = false) {
    std::ostringstream dot;
    dot << "digraph G {\n"
        << "  graph [rankdir=TB, bgcolor=\"white\", pad=0.25, nodesep=0.35, ranksep=0.45, "
        << "labelloc=t, labeljust=l, fontname=\"" << look::mono << "\", fontsize=13];\n"
        << "  node [shape=plaintext, fontname=\"" << look::font << "\", fontsize=14, fontcolor=\""
        << look::ink << "\"];\n"
        << "  edge [color=\"" << look::ink << "\", arrowsize=0.8, penwidth=1.2, fontname=\""
        << look::font << "\", fontsize=12];\n";
    if (!printed.empty()) {
        dot << R"(  label=<<TABLE BORDER="0" CELLBORDER="0" CELLSPACING="0" CELLPADDING="2" )"
            << "BGCOLOR=\"" << look::screen << "\">";
        int number = 1;
        for (const std::string& line : printed) {
            const std::string shown = numbered ? std::to_string(number++) + "  " + line : line;
            dot << "<TR><TD ALIGN=\"LEFT\">" << html(shown) << "</TD></TR>";
        }
        dot << "</TABLE>>;\n";
    }
    return dot.str();
}

// A node as two boxes, data and next, with the field names above them; a
// badge below, when given, numbers it.
std::string nodeBox(const std::string& id, const std::string& data, bool highlighted,
                    const std::string& badge = "") {
    std::ostringstream dot;
    dot << "  " << id
        << R"( [label=<<TABLE BORDER="0" CELLBORDER="1" CELLSPACING="0" CELLPADDING="6" )"
        << "COLOR=\"" << look::ink << "\">"
        << R"(<TR><TD BORDER="0"><FONT POINT-SIZE="10" COLOR=")" << look::faint
        << R"(">data</FONT></TD><TD BORDER="0"><FONT POINT-SIZE="10" COLOR=")" << look::faint
        << "\">next</FONT></TD></TR>"
        << R"(<TR><TD PORT="data" BGCOLOR=")" << (highlighted ? look::newFill : look::nodeFill)
        << "\">" << html(data) << R"(</TD><TD PORT="next" BGCOLOR=")" << look::nextFill
        << R"(" WIDTH="24"> </TD></TR>)";
    if (!badge.empty()) {
        dot << R"(<TR><TD BORDER="0" COLSPAN="2"><FONT POINT-SIZE="11" COLOR=")" << look::pointer
            << "\">" << html(badge) << "</FONT></TD></TR>";
    }
    dot << "</TABLE>>];\n";
    return dot.str();
}

std::string pointerName(const std::string& id, const std::string& name) {
    return "  " + id + " [label=\"" + name + "\", fontname=\"" + look::mono + "\", fontcolor=\"" +
           look::pointer + "\"];\n";
}

// A chain of nodes from left to right, ending in NULL, with pointer names
// above the nodes they point at. An empty chain has its pointers on NULL.
// prefix keeps the ids of two chains in one graph apart.
struct Chain {
    std::string prefix;
    Lines values;
    std::map<std::size_t, Lines> pointers;  // node index -> pointer names
    std::size_t highlighted = std::string::npos;
    Lines badges;  // one per node, or none
};

std::string drawChain(const Chain& chain) {
    std::ostringstream dot;
    const auto nodeId = [&](std::size_t i) { return chain.prefix + "n" + std::to_string(i); };
    const std::string nullId = chain.prefix + "null";
    std::string rank = "  { rank=same; ";
    for (std::size_t i = 0; i < chain.values.size(); ++i) {
        const std::string id = nodeId(i);
        dot << nodeBox(id, chain.values[i], i == chain.highlighted,
                       chain.badges.empty() ? "" : chain.badges[i]);
        rank += id + "; ";
    }
    // NULL gets empty rows like a node's field names and badge, so that the
    // last arrow runs straight.
    dot << "  " << nullId << R"( [label=<<TABLE BORDER="0" CELLSPACING="0" CELLPADDING="6">)"
        << R"(<TR><TD><FONT POINT-SIZE="10"> </FONT></TD></TR><TR><TD PORT="v"><FONT FACE=")"
        << look::mono << "\" COLOR=\"" << look::faint << "\">NULL</FONT></TD></TR>"
        << (chain.badges.empty() ? "" : R"(<TR><TD><FONT POINT-SIZE="11"> </FONT></TD></TR>)")
        << "</TABLE>>];\n";
    dot << rank << nullId << "; }\n";
    for (std::size_t i = 0; i < chain.values.size(); ++i) {
        const std::string to =
            i + 1 < chain.values.size() ? nodeId(i + 1) + ":data:w" : nullId + ":v:w";
        dot << "  " << nodeId(i) << ":next:c -> " << to << " [tailclip=false];\n";
    }
    for (const auto& [index, names] : chain.pointers) {
        const std::string target = (index < chain.values.size() ? nodeId(index) : nullId) + ":n";
        for (const std::string& name : names) {
            const std::string id = chain.prefix + "p_" + name;
            dot << pointerName(id, name);
            dot << "  " << id << " -> " << target << " [color=\"" << look::pointer << "\"];\n";
        }
    }
    return dot.str();
}

// A picture of one chain under the lines printed before it.
Picture chainPicture(std::string name, std::string alt, const Lines& printed, const Chain& chain) {
    return {std::move(name), std::move(alt), printed,
            openGraph(printed) + drawChain(chain) + "}\n"};
}

// Where a sequence that grew by one element got it, or npos.
std::size_t insertedAt(const Lines& before, const Lines& after) {
    if (after.size() != before.size() + 1) {
        return std::string::npos;
    }
    std::size_t i = 0;
    while (i < before.size() && before[i] == after[i]) {
        ++i;
    }
    return i;
}

std::string arrowText(const Lines& values) {
    std::string text;
    for (const std::string& value : values) {
        text += value + " → ";
    }
    return text + "NULL";
}

// nodechain: one picture per section, the list as its last printout shows it
// (a section without one, the search, leaves the list as it was).
std::vector<Picture> listPictures(const Lines& transcript) {
    std::vector<Picture> pictures;
    std::vector<std::pair<std::string, Lines>> sections;
    for (const std::string& line : transcript) {
        const std::string title = headerTitle(line);
        if (!title.empty()) {
            sections.push_back({title, {}});
        } else if (!line.empty()) {
            if (sections.empty()) {
                throw std::runtime_error("nodechain: a line before the first section: " + line);
            }
            sections.back().second.push_back(line);
        }
    }

    Lines list;
    for (const auto& [title, printed] : sections) {
        const Lines before = list;
        for (const std::string& line : printed) {
            if (line == "List is empty.") {
                list.clear();
            } else if (startsWith(line, "List: ") && endsWith(line, " -> NULL")) {
                list = split(line.substr(6, line.size() - 6 - 4), " -> ");
            }
        }
        Chain chain{"", list, {}, insertedAt(before, list), {}};
        const std::size_t last = list.empty() ? 0 : list.size() - 1;
        chain.pointers[0].push_back("head");
        chain.pointers[last].push_back("tail");

        pictures.push_back(chainPicture("nodechain-" + std::to_string(pictures.size() + 1),
                                        title + ": head → " + arrowText(list), printed, chain));
    }
    return pictures;
}

// lifodemo: a picture after each display, with what was printed since the
// last one; then the drain, when the stacks pop what is left as they are
// destroyed, the last made first.
std::vector<Picture> stackPictures(const Lines& transcript) {
    const std::string displayPrefix = "Stack elements (top to bottom): ";
    const std::string poppedSuffix = " popped from stack.";
    std::vector<Picture> pictures;
    std::vector<std::pair<std::string, Lines>> stacks;  // title, values top first
    Lines printed;
    for (const std::string& line : transcript) {
        const std::string title = headerTitle(line);
        if (!title.empty()) {
            stacks.push_back({title, {}});
            continue;
        }
        if (line.empty()) {
            continue;
        }
        printed.push_back(line);
        if (!startsWith(line, displayPrefix)) {
            continue;
        }
        if (stacks.empty()) {
            throw std::runtime_error("lifodemo: a display before the first section");
        }
        auto& [name, values] = stacks.back();
        values = split(line.substr(displayPrefix.size()), " ");
        Chain chain{"", values, {}, std::string::npos, {}};
        chain.pointers[0].push_back("top");

        pictures.push_back(chainPicture("lifodemo-" + std::to_string(pictures.size() + 1),
                                        name + ": top → " + arrowText(values), printed, chain));
        printed.clear();
    }

    // What is printed after the last display must be the drain: every stack
    // popped empty, top first, the last made first.
    Lines expected;
    for (auto it = stacks.rbegin(); it != stacks.rend(); ++it) {
        for (const std::string& value : it->second) {
            expected.push_back(value + poppedSuffix);
        }
    }
    if (printed != expected) {
        throw std::runtime_error("lifodemo: the last lines are not the drain of its stacks");
    }

    std::ostringstream dot;
    std::ostringstream alt;
    dot << openGraph(printed, true);
    alt << "The stacks drain:";
    int pop = 1;
    int order = 1;
    for (auto it = stacks.rbegin(); it != stacks.rend(); ++it, ++order) {
        const auto& [name, values] = *it;
        const std::string prefix = "s" + std::to_string(order) + "_";
        Chain chain{prefix, values, {}, std::string::npos, {}};
        chain.pointers[0].push_back("top");
        for (std::size_t i = 0; i < values.size(); ++i) {
            chain.badges.push_back("pop " + std::to_string(pop++));
        }
        dot << "  subgraph cluster_" << prefix << " {\n  label=\"" << name << ", "
            << (order == 1 ? "destroyed first" : "destroyed after it")
            << "\"; labeljust=l; fontname=\"" << look::font << "\"; fontsize=13; color=\""
            << look::faint << "\"; style=rounded;\n"
            << drawChain(chain) << "  }\n";
        alt << (order == 1 ? " " : ", then ") << name << " top → " << arrowText(values);
    }
    dot << "}\n";
    pictures.push_back(
        {"lifodemo-" + std::to_string(pictures.size() + 1), alt.str(), printed, dot.str()});
    return pictures;
}

// factorials: the recursion of the last factorial the program prints, each
// call with the value the real fact returns for it.
std::vector<Picture> recursionPictures(const Lines& transcript) {
    if (transcript.empty()) {
        throw std::runtime_error("factorials: no output");
    }
    const std::string& line = transcript.back();
    const std::size_t bang = line.find("! = ");
    if (bang == std::string::npos) {
        throw std::runtime_error("factorials: not a factorial: " + line);
    }
    const int top = std::stoi(line.substr(0, bang));
    if (std::to_string(fact(top)) != line.substr(bang + 4)) {
        throw std::runtime_error("factorials: the printed value is not fact's: " + line);
    }

    std::ostringstream dot;
    dot << openGraph({line}) << "  graph [ranksep=0.3];\n";
    dot << R"(  main [label="main", fontname=")" << look::mono << "\", fontcolor=\""
        << look::pointer << "\"];\n";
    for (int num = top; num >= 0; --num) {
        const std::string how =
            num == 0 ? "base case"
                     : "fact(" + std::to_string(num - 1) + ") * " + std::to_string(num);
        dot << "  f" << num
            << R"( [label=<<TABLE BORDER="0" CELLBORDER="1" CELLSPACING="0" CELLPADDING="6" )"
            << "COLOR=\"" << look::ink << "\"><TR><TD BGCOLOR=\"" << look::nodeFill
            << "\"><FONT FACE=\"" << look::mono << "\">fact(" << num << ")</FONT></TD>"
            << "<TD BGCOLOR=\"" << look::nextFill << R"("><FONT POINT-SIZE="11" COLOR=")"
            << look::faint << "\">" << how << "</FONT></TD></TR></TABLE>>];\n";
    }
    // Calls go down the middle, the first one named; results come back up on the right.
    std::string caller = "main";
    for (int num = top; num >= 0; --num) {
        const std::string callee = "f" + std::to_string(num);
        dot << "  " << caller << " -> " << callee << " [label=\"" << (num == top ? " calls" : "")
            << "\", fontcolor=\"" << look::faint << "\", tailport=s, headport=n];\n";
        dot << "  " << callee << " -> " << caller << " [label=<<B>" << fact(num)
            << "</B>>, color=\"" << look::pointer << "\", fontcolor=\"" << look::pointer
            << "\", style=dashed, tailport=e, headport=e];\n";
        caller = callee;
    }
    dot << "}\n";
    std::string alt = "fact(" + std::to_string(top) + ") calls down to fact(0); the results";
    for (int num = 0; num <= top; ++num) {
        alt += (num == 0 ? " " : ", ") + std::to_string(fact(num));
    }
    return {{"factorials-1", alt + " come back up", {line}, dot.str()}};
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The template's lines of the form {{<picture name>}} become the picture's
// printed lines and the picture itself; every picture must be used once.
std::string walkthrough(const Lines& page, const std::vector<Picture>& pictures) {
    std::map<std::string, const Picture*> byName;
    for (const Picture& picture : pictures) {
        byName[picture.name] = &picture;
    }
    std::string out =
        "<!-- Written by `cmake --workflow --preset docs` from walkthrough.md.in: "
        "edit that file. -->\n";
    for (const std::string& line : page) {
        if (!(startsWith(line, "{{") && endsWith(line, "}}"))) {
            out += line + "\n";
            continue;
        }
        const std::string name = line.substr(2, line.size() - 4);
        const auto found = byName.find(name);
        if (found == byName.end()) {
            throw std::runtime_error("walkthrough: no picture " + name);
        }
        const Picture& picture = *found->second;
        out += "```text\n";
        for (const std::string& printed : picture.printed) {
            out += printed + "\n";
        }
        out += "```\n\n![" + picture.alt + "](pictures/" + name + ".svg)\n";
        byName.erase(found);
    }
    if (!byName.empty()) {
        throw std::runtime_error("walkthrough: picture " + byName.begin()->first +
                                 " is not on the page");
    }
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() != 6) {
        std::cerr << "usage: draw OUT_DIR TEMPLATE NODECHAIN_TRANSCRIPT LIFODEMO_TRANSCRIPT "
                     "FACTORIALS_TRANSCRIPT\n";
        return 2;
    }
    try {
        std::vector<Picture> pictures;
        const auto add = [&](std::vector<Picture> more) {
            for (Picture& picture : more) {
                pictures.push_back(std::move(picture));
            }
        };
        add(listPictures(readLines(args[3])));
        add(stackPictures(readLines(args[4])));
        add(recursionPictures(readLines(args[5])));
        const std::string& out = args[1];
        for (const Picture& picture : pictures) {
            writeFile(out + "/pictures/" + picture.name + ".dot", picture.dot);
        }
        writeFile(out + "/walkthrough.md", walkthrough(readLines(args[2]), pictures));
    } catch (const std::exception& error) {
        std::cerr << "draw: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
