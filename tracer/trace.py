#!/usr/bin/env python3
"""Traces a C++ or C program line by line, for the step-through page.

    python3 tracer/trace.py FILE... [-o OUT_DIR] [--name NAME]
        [--max-steps N] [--max-depth N] [--timeout SECONDS] [--max-size MIB]
        [--stdin FILE] [--source-label LABEL] [--json-only] [--no-sandbox]
        [--fresh] [--keyframe-every N]
    python3 tracer/trace.py --expand TRACE.json

compiles the program's files with heap.cpp (C++ with g++ -std=c++17, C files
with gcc -std=gnu17; -O0 -g), runs it under gdb, stops at every line of the
program's files that runs, from the first line of main until main returns,
and records at each stop the line, the output so far, what it has read, the
program's frames with their locals and every live heap block. Headers that
a file includes with quotes from beside it are the program's files too.

It writes OUT_DIR/NAME.json (docs/trace/FORMAT.md describes it) and, unless
--json-only, OUT_DIR/NAME.html, a page that plays the trace and needs no other
file. NAME is the first file's stem, or its folder's name for a main.cpp.

Where bubblewrap is installed, the program is compiled, run and traced in a
sandbox (sandbox.py says what it allows); --no-sandbox runs it as the caller.

The allocation log is compiled once per compiler, and a program traced
before with the same source, input and options is not traced again: both
come from the cache in the user's cache folder (cache.py); --fresh traces
anew. --expand prints a trace with every step whole, one step a line.

A compile error is shown as the compiler wrote it (exit status 1). Any other
failure is one line on stderr (exit status 2). A program that crashes, loops
forever, hangs inside one line or makes a memory error still gives a trace,
whose "end" says so.
"""

import os
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import bytecode  # noqa: E402  (the modules beside this file)

bytecode.keep(HERE)
from tracing import main  # noqa: E402  pylint: disable=wrong-import-position

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
