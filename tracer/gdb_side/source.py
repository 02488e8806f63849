"""The program's source text, read once per file: its lines, a line without
comments and literals, and whether a line begins a statement. Only reads
the files; what a line means for stepping or faults is decided elsewhere."""

import functools
import re


QUOTED = re.compile(r"\"(?:\\.|[^\"\\])*\"|'(?:\\.|[^'\\])*'")


# A line that ends a statement, or opens or closes a block (not a braced
# initialiser: `new Node{` goes on with the same statement).
STATEMENT_END = re.compile(
    r"(?:[;}]|(?:^|\)|\belse|\bdo|\btry|\b(?:struct|class|union|enum|namespace)\b[^=]*)\s*\{)\s*$")


def begins_statement(path, line):
    """Whether a line starts a statement: the code before it ends one (or
    opens or closes a block), so no temporary of an earlier line is live."""
    for number in range(line - 1, 0, -1):
        text = code_of(source_line(path, number)).strip()
        if text.startswith("#"):
            continue
        if text:
            return STATEMENT_END.search(text) is not None
    return True


def code_of(text):
    """A line without its comment and the text of its literals."""
    return QUOTED.sub('""', text).split("//")[0]


@functools.lru_cache(maxsize=None)
def source_lines(path):
    """A program's file as lines, read once: it is looked at every step."""
    try:
        with open(path, encoding="utf-8", errors="replace") as source:
            return source.read().splitlines()
    except OSError:
        return []


def source_line(path, line):
    lines = source_lines(path)
    return lines[line - 1] if 0 < line <= len(lines) else ""
