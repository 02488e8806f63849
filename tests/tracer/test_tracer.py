#!/usr/bin/env python3
"""Traces the fixture programs in this folder with tracer/trace.py and
checks what the traces show: a lost node, a dangling tail, a crash, endless
loops and recursion, a compile error, values returned, functions called from
library code, a long string's characters, and the same bytes on every run.

    python3 tests/tracer/test_tracer.py

Exits with status 77 (skipped) when gdb or g++ is missing, except under CI
(the environment variable CI set), where that is a failure.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
TRACE = HERE.parent.parent / "tracer" / "trace.py"
# Far above what a fixture takes (a few seconds), far below a hang.
QUICK_SECONDS = 60


def line_of(fixture, text):
    """The 1-based line of the fixture that holds text, so that the tests
    name lines by their code and not by number."""
    lines = (HERE / fixture).read_text(encoding="utf-8").splitlines()
    found = [number for number, line in enumerate(lines, 1) if text in line]
    if len(found) != 1:
        raise AssertionError(f"{fixture}: {text!r} is on {len(found)} lines, not one")
    return found[0]


def node(data, next_block):
    return {"type": "Node", "fields": {"data": data, "next": next_block}}


def ref(block):
    return {"ref": block}


def run_trace(fixture, out_dir, *options, env=None):
    return subprocess.run(
        [sys.executable, str(TRACE), fixture, "-o", str(out_dir), "--json-only", *options],
        cwd=HERE,
        env=env,
        capture_output=True,
        text=True,
        timeout=QUICK_SECONDS * 2,
        check=False,
    )


class TracerFixtures(unittest.TestCase):
    traces: dict = {}

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="tracer-test-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def trace(self, fixture, *options):
        """The fixture's trace as a dict, traced once for all the tests."""
        key = (fixture, options)
        if key not in self.traces:
            out_dir = self.work / f"{Path(fixture).stem}-{len(self.traces)}"
            started = time.monotonic()
            result = run_trace(fixture, out_dir, *options)
            elapsed = time.monotonic() - started
            self.assertEqual(result.returncode, 0, result.stderr)
            path = out_dir / (Path(fixture).stem + ".json")
            self.traces[key] = (json.loads(path.read_text(encoding="utf-8")), path, elapsed)
        return self.traces[key]

    def step_at(self, trace, line, function="main"):
        """The first step at line with function running in the newest frame."""
        for step in trace["steps"]:
            if step["line"] == line and step["frames"][-1]["function"] == function:
                return step
        self.fail(f"no step at line {line} in {function}")

    def test_a_tail_that_never_moves_loses_the_node_between(self):
        trace, _path, _elapsed = self.trace("lost_node.cpp")
        line = line_of("lost_node.cpp", 'std::cout << "inserted"')
        step = self.step_at(trace, line)
        # tail is still on the first node; node 2 is linked from nowhere but
        # still in the heap.
        main_locals = {"list": {"head": ref("b1"), "tail": ref("b1")}}
        self.assertEqual(
            step["frames"], [{"function": "main", "line": line, "locals": main_locals}]
        )
        lost = dict(node(2, None), lost=True)
        self.assertEqual(step["heap"], {"b1": node(1, ref("b3")), "b2": lost, "b3": node(3, None)})
        self.assertEqual(trace["end"], {"kind": "exit", "status": 0, "stdout": "inserted\n"})

    def test_a_long_strings_characters_are_marked_as_the_strings(self):
        trace, _path, _elapsed = self.trace("long_string.cpp")
        step = self.step_at(trace, line_of("long_string.cpp", "std::cout << name"))
        name = "a name of more than fifteen characters"
        self.assertEqual(step["frames"][0]["locals"], {"name": name, "word": ref("b2")})
        # The string's block is marked as its characters; the char array a
        # char* points at is not.
        self.assertEqual(
            step["heap"],
            {
                "b1": {"type": "char[]", "text": name, "string": True},
                "b2": {"type": "char[]", "text": "hello"},
            },
        )

    def test_a_tail_left_on_a_deleted_node_dangles(self):
        trace, _path, _elapsed = self.trace("dangling_tail.cpp")
        main_line = line_of("dangling_tail.cpp", "list.deleteAtEnd();")
        line = line_of("dangling_tail.cpp", "before->next = nullptr;")
        step = self.step_at(trace, line, "List::deleteAtEnd")
        self.assertEqual(
            step["frames"],
            [
                {
                    "function": "main",
                    "line": main_line,
                    "locals": {"list": {"head": ref("b1"), "tail": {"dangling": "b2"}}},
                },
                {
                    "function": "List::deleteAtEnd",
                    "line": line,
                    "locals": {"this": {"frame": 0, "local": "list"}, "before": ref("b1")},
                },
            ],
        )
        self.assertEqual(step["heap"], {"b1": node(1, {"dangling": "b2"})})
        after = self.step_at(trace, line_of("dangling_tail.cpp", 'std::cout << "deleted"'))
        self.assertEqual(
            after["frames"][0]["locals"], {"list": {"head": ref("b1"), "tail": {"dangling": "b2"}}}
        )
        self.assertEqual(after["heap"], {"b1": node(1, None)})

    def test_a_null_dereference_ends_at_its_line_with_a_sentence(self):
        trace, _path, _elapsed = self.trace("null_deref.cpp")
        line = line_of("null_deref.cpp", "second->data")
        self.assertEqual(
            trace["end"],
            {
                "kind": "memory",
                "line": line,
                "message": f"Line {line} reads through a null pointer.",
                "signal": "SIGSEGV",
                "stdout": "7\n",
            },
        )
        self.assertEqual(
            trace["steps"][-1],
            {
                "line": line,
                "stdout": "7\n",
                "frames": [
                    {
                        "function": "main",
                        "line": line,
                        "locals": {"first": ref("b1"), "second": None},
                    }
                ],
                "heap": {"b1": node(7, None)},
            },
        )

    def test_endless_loops_end_at_a_limit_quickly(self):
        body = line_of("endless_loop.cpp", "count = (count + 1) % 10;")
        hang = line_of("one_line_hang.cpp", "while (ready == 0)")
        check = line_of("endless_recursion.cpp", "if (n < 0)")
        call = line_of("endless_recursion.cpp", "return depth(n + 1) + 1;")
        cases = [
            # A loop of one line still stops at each turn, up to --max-steps.
            (
                "endless_loop.cpp",
                ("--max-steps", "25"),
                {
                    "kind": "limit",
                    "steps": 25,
                    "message": "The tracer stopped after 25 steps: the program may never end.",
                    "stdout": "",
                },
                [line_of("endless_loop.cpp", "int count = 0;")] + [body] * 24,
            ),
            # A loop that never reaches the start of a line again.
            (
                "one_line_hang.cpp",
                ("--timeout", "2"),
                {
                    "kind": "limit",
                    "seconds": 2,
                    "line": hang,
                    "message": f"The tracer stopped after 2 seconds in line {hang} without "
                    "reaching the next line: the program may never end.",
                    "stdout": "waiting\n",
                },
                [
                    line_of("one_line_hang.cpp", "volatile int ready"),
                    line_of("one_line_hang.cpp", 'std::cout << "waiting"'),
                    hang,
                ],
            ),
            # A recursion without end stops at --max-depth calls.
            (
                "endless_recursion.cpp",
                ("--max-depth", "4"),
                {
                    "kind": "limit",
                    "depth": 4,
                    "line": check,
                    "message": "The tracer stopped at a call depth of 4: the recursion may never end.",
                    "stdout": "",
                },
                [line_of("endless_recursion.cpp", "return depth(0);")] + [check, call] * 3,
            ),
        ]
        for fixture, options, end, lines in cases:
            with self.subTest(fixture):
                trace, _path, elapsed = self.trace(fixture, *options)
                self.assertEqual(trace["end"], end)
                self.assertEqual([step["line"] for step in trace["steps"]], lines)
                self.assertLess(elapsed, QUICK_SECONDS)
        trace, _path, _elapsed = self.trace("endless_loop.cpp", "--max-steps", "25")
        counts = [step["frames"][0]["locals"]["count"] for step in trace["steps"][1:]]
        self.assertEqual(counts, [turn % 10 for turn in range(24)])

    def test_a_compile_error_shows_the_compilers_message_and_writes_nothing(self):
        out_dir = self.work / "compile-error"
        result = run_trace("compile_error.cpp", out_dir)
        compiler = subprocess.run(
            ["g++", "-std=c++17", "-O0", "-g", "-fsyntax-only", "compile_error.cpp"],
            cwd=HERE,
            capture_output=True,
            text=True,
            check=False,
        )
        self.assertNotEqual(compiler.stderr, "")
        self.assertEqual(
            (result.returncode, result.stdout, result.stderr), (1, "", compiler.stderr)
        )
        self.assertFalse(out_dir.exists() and any(out_dir.iterdir()))

    def test_two_runs_write_the_same_bytes(self):
        trace, path, _elapsed = self.trace("lost_node.cpp")
        again = self.work / "again"
        # The tracer's own environment must not reach the program's memory.
        padded = dict(os.environ, TRACER_TEST_PADDING="x" * 999)
        result = run_trace("lost_node.cpp", again, env=padded)
        self.assertEqual(result.returncode, 0, result.stderr)
        first = path.read_bytes()
        self.assertEqual((again / "lost_node.json").read_bytes(), first)
        # One step a line, and no address anywhere.
        self.assertEqual(len(first.decode().splitlines()), len(trace["steps"]) + 2)
        self.assertNotIn(b"0x", first)
        self.assertNotIn(str(self.work).encode(), first)

    def test_returned_values_and_the_destructors_at_the_end_of_main(self):
        trace, _path, _elapsed = self.trace("calls.cpp")

        def at(text):
            return line_of("calls.cpp", text)

        body = at("return n * 2;")
        first_call, second_call = at("int total = twice(3);"), at("twice(total);")
        end_of_main = at("return 0;") + 1
        in_main, in_twice = ["main"], ["main", "twice"]

        def functions(step):
            return [frame["function"] for frame in step["frames"]]

        self.assertEqual(
            [(step["line"], functions(step), step.get("returned")) for step in trace["steps"]],
            [
                (at("Counter counter;"), in_main, None),
                (first_call, in_main, None),
                (body, in_twice, None),
                (body + 1, in_twice, None),
                (second_call, in_main, {"function": "twice", "value": 6}),
                (body, in_twice, None),
                (body + 1, in_twice, None),
                (second_call, in_main, {"function": "twice", "value": 12}),
                (at("return 0;"), in_main, None),
                (end_of_main, in_main, None),
                (at("~Counter()"), ["main", "Counter::~Counter"], None),
            ],
        )
        # total is hidden on the line that declares it, and shown after.
        self.assertEqual(trace["steps"][1]["frames"][0]["locals"], {"counter": {"count": 0}})
        self.assertEqual(
            trace["steps"][-1]["frames"],
            [
                {
                    "function": "main",
                    "line": end_of_main,
                    "locals": {"counter": {"count": 12}, "total": 6},
                },
                {
                    "function": "Counter::~Counter",
                    "line": at("~Counter()"),
                    "locals": {"this": {"frame": 0, "local": "counter"}},
                },
            ],
        )
        # The destructor's line is the last step; what it writes is in the end.
        self.assertEqual(trace["end"], {"kind": "exit", "status": 0, "stdout": "counted 12\n"})

    def test_functions_called_from_library_code_stop_too(self):
        trace, _path, _elapsed = self.trace("library_calls.cpp")
        sort_line = line_of("library_calls.cpp", "std::sort(")
        counted = line_of("library_calls.cpp", "++comparisons;")
        calls = [step for step in trace["steps"] if step["line"] == counted]
        self.assertGreater(len(calls), 0)
        for step in calls:
            # std::sort's own frames between main and before are left out.
            self.assertEqual(
                [(frame["function"], frame["line"]) for frame in step["frames"]],
                [("main", sort_line), ("before", counted)],
            )
        # Each call's result is on the step after it, whoever called it.
        arguments = [step["frames"][-1]["locals"] for step in calls]
        self.assertEqual(
            [step["returned"] for step in trace["steps"] if "returned" in step],
            [{"function": "before", "value": call["a"] < call["b"]} for call in arguments],
        )
        last = trace["steps"][-1]
        self.assertEqual(last["globals"], {"comparisons": len(calls)})
        self.assertEqual(last["frames"][0]["locals"], {"values": [1, 2, 3]})
        self.assertEqual(trace["end"]["stdout"], f"{len(calls)}\n")


def main():
    missing = [tool for tool in ("gdb", "g++") if shutil.which(tool) is None]
    if missing:
        print(f"tracer.fixtures: missing {' and '.join(missing)} (apt-get install gdb g++)")
        if os.environ.get("CI"):
            return 1
        print("skipped")
        return 77
    program = unittest.main(exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
