"""The settings trace.py passes to gdb in TRACER_CONFIG (JSON), the
switch a test sets to turn every shortcut off, and the benchmark's switch
that keeps the stops and drops the steps. Read once, when gdb imports
the package; nothing here changes them."""

import json
import os


CONFIG = json.loads(os.environ["TRACER_CONFIG"])


# Set by the test that checks that the shortcuts change no trace: then every
# stop goes through gdb's stop and continue, every entry has a breakpoint,
# and every block is decoded anew at every step.
PLAIN = os.environ.get("LINKDEMOS_TRACE_PLAIN") == "1"


# Set by the benchmark to measure gdb's own cost of the tracer's stops: the
# same breakpoints, each stop() returning at once, and no step recorded.
BARE = os.environ.get("LINKDEMOS_TRACE_BARE") == "1"
