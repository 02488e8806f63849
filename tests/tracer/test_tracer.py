#!/usr/bin/env python3
"""Traces the fixture programs in this folder with tracer/trace.py and
checks what the traces show: a lost node, a dangling tail, a crash, endless
loops and recursion, a trace cut at its size limit, a compile error, values
returned, functions called from library code, a long string's characters, a
thread_local global, the same bytes on every run; that the reader rebuilds
every step as a trace with the whole state at every step has it; what the
cache reuses, and that a trace's key follows every file of the tracer.

    python3 tests/tracer/test_tracer.py

Exits with status 77 (skipped) when gdb or g++ is missing, except under CI
(the environment variable CI set), where that is a failure.
"""

import json
import os
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
TRACE = ROOT / "tracer" / "trace.py"
sys.path.insert(0, str(ROOT / "tracer"))
sys.dont_write_bytecode = True

import cache  # noqa: E402
from reader import Trace  # noqa: E402
from steps import StepEncoder  # noqa: E402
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
        # A cache of the tests' own, empty at the start.
        cls.saved_cache = os.environ.get("LINKDEMOS_TRACE_CACHE")
        os.environ["LINKDEMOS_TRACE_CACHE"] = str(cls.work / "cache")

    @classmethod
    def tearDownClass(cls):
        if cls.saved_cache is None:
            os.environ.pop("LINKDEMOS_TRACE_CACHE", None)
        else:
            os.environ["LINKDEMOS_TRACE_CACHE"] = cls.saved_cache
        shutil.rmtree(cls.work)

    def trace(self, fixture, *options):
        """The fixture's trace with every step whole, as the reader rebuilds
        it, traced once for all the tests."""
        key = (fixture, options)
        if key not in self.traces:
            out_dir = self.work / f"{Path(fixture).stem}-{len(self.traces)}"
            started = time.monotonic()
            result = run_trace(fixture, out_dir, *options)
            elapsed = time.monotonic() - started
            self.assertEqual(result.returncode, 0, result.stderr)
            path = out_dir / (Path(fixture).stem + ".json")
            self.traces[key] = (Trace.load(path).expanded(), path, elapsed)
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
        # Nothing deletes the list: every block leaks once main's locals go.
        self.assertEqual(trace["end"], {"kind": "exit", "status": 0, "unfreed": ["b1", "b2", "b3"],
                                        "stdout": "inserted\n"})

    def test_a_chain_cut_from_its_head_is_lost_at_once(self):
        trace, _path, _elapsed = self.trace("leak_at_once.cpp")
        cut = line_of("leak_at_once.cpp", "head->next = nullptr;")
        lost = {
            step["line"]: sorted(block for block, shown in step["heap"].items() if shown.get("lost"))
            for step in trace["steps"]
        }
        # Lost from the line after the cut to the end, though the addresses
        # stay in dead slots and registers; never before it.
        self.assertEqual(
            lost,
            {
                cut - 1: [],
                cut: [],
                cut + 1: ["b2", "b3"],
                cut + 2: ["b2", "b3"],
                cut + 3: ["b2", "b3"],
                cut + 4: ["b2", "b3"],
            },
        )

    def test_blocks_read_from_their_bytes_show_what_gdb_shows(self):
        # The tracer decodes a block of plain types from its bytes; read
        # through gdb's values instead, every step must come out the same.
        trace, path, _elapsed = self.trace("block_kinds.cpp", "--no-sandbox", "--fresh")
        by_gdb = self.work / "block_kinds_by_gdb"
        result = run_trace("block_kinds.cpp", by_gdb, "--no-sandbox", "--fresh",
                           env=dict(os.environ, LINKDEMOS_TRACE_GDB_VALUES="1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((by_gdb / "block_kinds.json").read_text(encoding="utf-8"),
                         path.read_text(encoding="utf-8"))
        # An array of one made by new[] is an array, as one of three is, and
        # a pointer to its start is at its element [0].
        step = self.step_at(trace, line_of("block_kinds.cpp", "delete[] points;"))
        heap, local = step["heap"], step["frames"][0]["locals"]
        self.assertEqual([local["one"].get("path"), local["lone"].get("path")], ["[0]", "[0]"])
        self.assertEqual(heap[local["one"]["ref"]], {"type": "int[]", "items": [9], "made": "new[]"})
        self.assertEqual(heap[local["lone"]["ref"]], {"type": "Point[]", "items": [{"x": 7, "y": 8}], "made": "new[]"})

    def test_variables_read_from_their_bytes_show_what_gdb_shows(self):
        # Arrays, plain structs, the library's containers, strings, pairs
        # and unique_ptrs are read from their bytes, and kept while those
        # stay the same; through gdb's values and the library's printers
        # instead, every step must come out the same.
        for fixture in ("variable_kinds.cpp", "keyed_kinds.cpp", "library_kinds.cpp"):
            with self.subTest(fixture=fixture):
                _trace, path, _elapsed = self.trace(fixture, "--no-sandbox", "--fresh")
                by_gdb = self.work / f"{Path(fixture).stem}_by_gdb"
                result = run_trace(fixture, by_gdb, "--no-sandbox", "--fresh",
                                   env=dict(os.environ, LINKDEMOS_TRACE_GDB_VALUES="1"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((by_gdb / path.name).read_text(encoding="utf-8"), path.read_text(encoding="utf-8"))
        trace, _path, _elapsed = self.trace("variable_kinds.cpp", "--no-sandbox", "--fresh")
        # What the bytes gave, where a wrong offset, order or cut would show.
        step = self.step_at(trace, line_of("variable_kinds.cpp", "values.clear();"))
        local, world = step["frames"][0]["locals"], step["globals"]
        self.assertEqual(local["a"][:3] + local["a"][-1:], [300, 298, 299, {"more": 44}])
        self.assertEqual(local["values"]["items"][:5], [2, 2, 2, 8, 2])
        self.assertEqual(local["values"]["items"][-1], {"more": 44})
        self.assertEqual(local["into"], {"frame": 0, "local": "values", "path": "[3]"})
        self.assertEqual(local["row"], {"container": "vector", "items": [1.5, -0.0, 2.25, 3.0]})
        self.assertEqual(local["cards"]["items"][1],
                         {"suit": {"enum": "hearts"}, "rank": {"char": "Q"}, "face": True, "weight": 0.1})
        self.assertEqual(local["pairs"]["items"], [{"low": -3, "high": 9}] * 2)
        self.assertEqual(local["word"], "tree")
        self.assertEqual(world["grid"][1], [0, 0, 7, 0])
        self.assertEqual(world["totals"]["items"], [2, 3, 4])
        # A variable-length array is as long as each call makes it, and no
        # index inside it is taken for one past the end of an earlier call's.
        self.assertEqual(trace["end"]["kind"], "exit")
        returns = [step for step in trace["steps"] if step["line"] == line_of("variable_kinds.cpp", "return square")]
        self.assertEqual([step["frames"][-1]["locals"]["square"] for step in returns], [[0, 1], [0, 1, 4]])
        keyed, _path, _elapsed = self.trace("keyed_kinds.cpp", "--no-sandbox", "--fresh")
        step = self.step_at(keyed, line_of("keyed_kinds.cpp", "std::cout <<"))
        local, world = step["frames"][0]["locals"], step["globals"]
        self.assertEqual(local["text"], "a" * 299 + "z")
        self.assertEqual(local["counts"], {"container": "map", "entries": [
            ["a key longer than fifteen", 2], ["heap", 40], ["stack", 4], ["tree", 0]]})
        self.assertEqual(local["found"], {"frame": 0, "local": "counts", "path": '["heap"]'})
        self.assertEqual(local["spelled"]["entries"][0], [{"char": "a"}, "a long name for the letter a"])
        self.assertEqual(local["repeated"]["entries"], [[1, 1.5], [2, 0.5], [2, 2.5]])
        self.assertEqual(local["many"]["entries"][255:], [[255, -255], {"more": 4}])
        self.assertEqual(world["table"]["entries"], [[7, {"suit": {"enum": "hearts"}, "rank": {"char": "Q"}}]])
        library, _path, _elapsed = self.trace("library_kinds.cpp", "--no-sandbox", "--fresh")
        step = self.step_at(library, line_of("library_kinds.cpp", 'words.insert("c");'))
        local, heap = step["frames"][0]["locals"], step["heap"]
        self.assertEqual(local["later"], {"container": "array", "items": [1, {"unset": True}, {"unset": True}]})
        self.assertEqual(local["cells"]["items"][1], {"marks": {"container": "array", "items": [0, 0, 12]},
                                                      "tag": {"first": {"char": "x"}, "second": 0.5}})
        self.assertEqual(local["letters"], {"container": "array", "items": "heap"})
        self.assertEqual(local["steps"]["items"][1], {"first": 2, "second": {"char": "b"}})
        self.assertEqual([local["empty"], local["head"]], [None, None])
        self.assertEqual(heap[heap[local["moved"]["ref"]]["fields"]["next"]["ref"]]["fields"],
                         {"value": 2, "next": None})
        self.assertEqual(heap[local["row"]["ref"]], {"type": "int[]", "items": [1, 2, 3], "made": "new[]"})
        self.assertEqual(local["found"], {"frame": 0, "local": "seen", "path": "[1]"})
        self.assertEqual(local["words"]["items"], ["a", "a long word for a set", "b", "b"])
        self.assertEqual(local["many"]["items"][255:], [255, {"more": 4}])
        # Kept while unchanged, and read again once a node or a buffer changed.
        self.assertEqual(local["counts"]["entries"], [["x", 9], ["y", 2]])
        self.assertEqual(local["notes"]["entries"], [[1, "A note longer than fifteen"]])
        self.assertEqual(local["text"], "Kept and now longer than fifteen")
        # A global's name as written, without the ABI tag of its type's mangling.
        self.assertEqual(step["globals"]["named"], {"first": 1, "second": "one"})
        # Shared and weak pointers with their blocks' users, lists, and
        # iterators named by the element they refer to.
        step = self.step_at(library, line_of("library_kinds.cpp", "std::cout << (nobody == nullptr)"))
        local, heap = step["frames"][0]["locals"], step["heap"]
        self.assertEqual([local["nobody"], local["unwatched"], local["apart"]], [None, None, None])
        self.assertEqual([heap[local[name]["ref"]] for name in ("watcher", "taken", "expired")],
                         [{"type": "int", "value": 5, "uses": 1}, {"type": "int", "value": 6, "uses": 1},
                          {"type": "int", "value": 1, "uses": 0}])
        twin = heap[local["first"]["ref"]]
        self.assertEqual(heap[twin["fields"]["next"]["ref"]]["fields"]["back"], local["first"])
        self.assertEqual([twin["uses"], heap[local["boxed"]["ref"]]["fields"]["share"]], [1, local["watcher"]])
        self.assertEqual([local["chain"]["items"], local["moved_chain"]["items"], local["one_listed"]["items"]],
                         [[], [0, 4, 1, 2], [1.5]])
        self.assertEqual(local["titles"]["items"], ["a", "a title longer than fifteen!"])
        self.assertEqual([local["queue"]["items"], local["no_queue"]["items"]],
                         [["ada", "dee", "A name longer than fifteen"], []])
        self.assertEqual([local["link_at"]["path"], local["step_at"]["path"], local["count_at"]["path"],
                          local["holder"]["at"]["path"]], ["[1]", "[1]", '["y"]', ".row[0]"])
        self.assertEqual(local["no_count"], {"container": "iterator"})

    def test_the_shortcuts_at_a_stop_change_no_trace(self):
        # Steps recorded inside gdb's breakpoint callback, entries without a
        # breakpoint where the line only runs on into them, and a heap taken
        # whole from the step before: with all three off, every step must
        # come out the same.
        for fixture, *options in (("stop_kinds.cpp",), ("block_kinds.cpp",),
                                  ("endless_output.cpp", "--max-size", "1")):
            with self.subTest(fixture=fixture):
                _trace, path, _elapsed = self.trace(fixture, "--no-sandbox", "--fresh", *options)
                plain = self.work / f"{Path(fixture).stem}_plain"
                result = run_trace(fixture, plain, "--no-sandbox", "--fresh", *options,
                                   env=dict(os.environ, LINKDEMOS_TRACE_PLAIN="1"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((plain / path.name).read_text(encoding="utf-8"),
                                 path.read_text(encoding="utf-8"))

    def test_a_call_right_after_a_return_from_the_same_place_is_a_new_call(self):
        # gdb gives both calls' frames the same id; each must still start
        # with its locals undeclared and end with its own returned value.
        trace, _path, _elapsed = self.trace("stop_kinds.cpp", "--no-sandbox", "--fresh")
        steps = trace["steps"]
        calls = line_of("stop_kinds.cpp", "name(count + 4)")
        after = next(step for step in steps if step["line"] == calls + 1)
        self.assertEqual(after.get("returned"), {"function": "name", "value": {"text": "many"}})
        declared = line_of("stop_kinds.cpp", "int twice")
        starts = [step["frames"][-1]["locals"] for step in steps
                  if step["frames"][-1]["function"] == "note" and step["line"] == declared]
        self.assertEqual(starts, [{"n": 1}, {"n": 2}])

    def test_a_thread_local_global_is_read(self):
        trace, _path, _elapsed = self.trace("thread_local.cpp", "--fresh")
        shown = [(step["line"], step.get("globals")) for step in trace["steps"]]
        self.assertEqual(shown[:2], [(line_of("thread_local.cpp", "calls += 2"), {"calls": 0}),
                                     (line_of("thread_local.cpp", "std::cout"), {"calls": 2})])

    def test_a_block_whose_bytes_stay_the_same_still_becomes_lost_or_dangles(self):
        trace, _path, _elapsed = self.trace("block_kinds.cpp", "--no-sandbox", "--fresh")
        kept = {"type": "Base", "fields": {"id": 9, "tag": {"char": "k"}}}
        before = self.step_at(trace, line_of("block_kinds.cpp", "kept = nullptr;"))
        after = self.step_at(trace, line_of("block_kinds.cpp", "std::cout"))
        # Neither block's bytes changed in between: the only pointer to b6
        # was overwritten, and b3, which b2 points at, was deleted.
        self.assertEqual((before["heap"]["b6"], after["heap"]["b6"]), (kept, dict(kept, lost=True)))
        self.assertEqual(before["heap"]["b2"]["fields"]["partner"], ref("b3"))
        record = after["heap"]["b2"]["fields"]
        self.assertEqual(before["heap"]["b2"]["fields"], dict(record, partner=ref("b3"), ratio="nan"))
        self.assertEqual(record, {
            "id": -40, "tag": {"char": "q"}, "flag": True, "count": 65535, "small": {"char": "\u00fd"},
            "byte": {"char": "\u00fa"}, "colour": {"enum": "blue"}, "size": {"enum": "wee"}, "name": "hi",
            "scores": [0, -9, 0],
            "where": {"x": 1.5, "y": -0.25}, "self": ref("b2"), "inside": {"ref": "b2", "path": ".scores[2]"},
            "function": {"function": "twice"}, "label": {"text": "a literal"},
            "local": {"frame": 0, "local": "on_stack"}, "partner": {"dangling": "b3"}, "ratio": "inf",
        })

    def test_a_long_strings_characters_are_marked_as_the_strings(self):
        trace, _path, _elapsed = self.trace("long_string.cpp")
        step = self.step_at(trace, line_of("long_string.cpp", "std::cout << name"))
        name = "a name of more than fifteen characters"
        self.assertEqual(step["frames"][0]["locals"], {"name": name, "word": ref("b1")})
        # The string's block is marked as its characters, and numbered after
        # the program's own blocks; the char array a char* points at is not.
        self.assertEqual(
            list(step["heap"].items()),
            [
                ("b2", {"type": "char[]", "text": name, "string": True}),
                ("b1", {"type": "char[]", "text": "hello", "made": "new[]"}),
            ],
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
                "message": f"Line {line} reads `data` through `second`, which is null.",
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
            # A loop of one line still stops at each turn, up to --max-steps;
            # then it runs on without steps until the time limit.
            (
                "endless_loop.cpp",
                ("--max-steps", "25", "--timeout", "2"),
                {
                    "kind": "limit",
                    "steps": 25,
                    "seconds": 2,
                    "message": "The tracer recorded the first 25 steps and let the program run on: "
                    "it was still running 2 seconds later, so it may never end.",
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
        trace, _path, _elapsed = self.trace("endless_loop.cpp", "--max-steps", "25", "--timeout", "2")
        counts = [step["frames"][0]["locals"]["count"] for step in trace["steps"][1:]]
        self.assertEqual(counts, [turn % 10 for turn in range(24)])

    def test_a_trace_cut_at_its_size_says_so_and_not_that_the_program_never_ends(self):
        trace, path, _elapsed = self.trace("endless_output.cpp", "--max-size", "1")
        steps = len(trace["steps"])
        end = trace["end"]
        self.assertEqual(
            {key: value for key, value in end.items() if key != "stdout"},
            {
                "kind": "limit",
                "mebibytes": 1,
                "message": f"The tracer stopped after {steps:,} steps, when the trace reached its "
                "largest size, 1 MiB.",
            },
        )
        # The steps stop just past the size; the end holds the output again.
        self.assertGreater(path.stat().st_size, 2 * (1 << 20) - 50000)
        self.assertLess(path.stat().st_size, 3 << 20)
        printed = trace["steps"][-1]["stdout"]
        self.assertEqual(printed, ("x" * 2000 + "\n") * (len(printed) // 2001))
        self.assertGreater(len(printed), 1 << 19)

    def test_the_reader_rebuilds_the_steps_a_whole_state_recording_has(self):
        # Every step written whole (a keyframe each) against keyframes every
        # 3 steps, read back in an order that crosses keyframes both ways.
        fixtures = [
            ("lost_node.cpp",), ("dangling_tail.cpp",), ("null_deref.cpp",), ("calls.cpp",),
            ("library_calls.cpp",), ("long_string.cpp",), ("endless_loop.cpp", "--max-steps", "40"),
            ("endless_recursion.cpp", "--max-depth", "6"),
            (str(ROOT / "nodechain" / "main.cpp"), "--name", "nodechain"),
            (str(ROOT / "lifodemo" / "main.cpp"), "--name", "lifodemo"),
            (str(ROOT / "factorials" / "main.cpp"), "--name", "factorials"),
            # What the program has read carries over: the steps after a read are changes too.
            (str(HERE / "learners" / "menu.cpp"), "--stdin", str(HERE / "learners" / "menu.txt")),
            # Locals, globals and blocks that change in a few places: given as their cells.
            ("variable_kinds.cpp",), ("block_kinds.cpp",),
        ]
        cells = set()
        for fixture, *options in fixtures:
            name = options[options.index("--name") + 1] if "--name" in options else Path(fixture).stem
            with self.subTest(name):
                whole = self.work / f"whole-{name}"
                changes = self.work / f"changes-{name}"
                for out_dir, every in ((whole, "1"), (changes, "3")):
                    result = run_trace(fixture, out_dir, *options, "--keyframe-every", every)
                    self.assertEqual(result.returncode, 0, result.stderr)
                recorded = json.loads((whole / f"{name}.json").read_text(encoding="utf-8"))
                expected, stdout = [], ""
                for step in recorded["steps"]:
                    self.assertIn("frames", step)
                    stdout += step.get("out", "")
                    expected.append(dict({"line": step["line"], "stdout": stdout},
                                         **{k: v for k, v in step.items() if k not in ("line", "out")}))
                trace = Trace.load(changes / f"{name}.json")
                cells.update(key for step in trace.encoded for key in ("global_cells", "block_cells") if key in step)
                cells.update("cells" for step in trace.encoded for frame in step.get("changed", ()) if "cells" in frame)
                # Every change rebuilt its step: no keyframe beyond the set ones.
                self.assertEqual(trace.keyframes, list(range(0, len(trace), 3)))
                backwards = [trace.step(index) for index in reversed(range(len(trace)))]
                forwards = [trace.step(index) for index in range(len(trace))]
                wanted = [json.dumps(step) for step in expected]
                self.assertEqual([json.dumps(step) for step in forwards], wanted)
                self.assertEqual([json.dumps(step) for step in reversed(backwards)], wanted)
                self.assertEqual(trace.header["end"], recorded["end"])
        self.assertEqual(cells, {"cells", "global_cells", "block_cells"})

    def test_the_cache_reuses_a_trace_only_for_the_same_source_options_and_input(self):
        work = self.work / "cached"
        work.mkdir()
        source = work / "loop.cpp"
        # A run that ends by itself, past the steps recorded: a trace that
        # ends at the time limit depends on time and is never kept.
        source.write_text("int main() {\n    int count = 0;\n    for (int i = 0; i < 20; i++) {\n"
                          "        count = (count + 1) % 10;\n    }\n    return count;\n}\n", encoding="utf-8")
        (work / "input.txt").write_text("1\n", encoding="utf-8")

        def traced(*options):
            result = run_trace(str(source), work / "out", "--max-steps", "5", *options)
            self.assertEqual(result.returncode, 0, result.stderr)
            return "reused from the cache" in result.stdout, (work / "out" / "loop.json").read_bytes()

        first_reused, first = traced()
        self.assertEqual(traced(), (True, first))
        self.assertEqual(traced("--fresh"), (False, first))
        self.assertEqual(traced("--max-steps", "6")[0], False)
        self.assertEqual(traced("--stdin", str(work / "input.txt"))[0], False)
        self.assertEqual(traced("--stdin", str(work / "input.txt"))[0], True)
        source.write_text(source.read_text(encoding="utf-8") + "\n", encoding="utf-8")
        self.assertEqual(traced()[0], False)
        self.assertFalse(first_reused)
        # The allocation log was compiled once, for every trace above.
        cache = Path(os.environ["LINKDEMOS_TRACE_CACHE"])
        self.assertEqual(len(list(cache.glob("heap-*.o"))), 1)
        # gdb's modules, the tracer's and libstdc++'s printers, are kept
        # compiled in the cache, and nothing is written beside their source.
        kept = [path.name.split(".")[0] for path in cache.glob("python/**/*.pyc")]
        self.assertLessEqual({"stepping", "recording", "steps", "printers"}, set(kept))
        self.assertFalse((TRACE.parent / "__pycache__").exists())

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
        result = run_trace("lost_node.cpp", again, "--fresh", env=padded)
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

    def test_a_loop_on_one_line_is_a_step_each_pass_with_its_counter(self):
        trace, _path, _elapsed = self.trace("one_line_loops.cpp")

        def at(text):
            return line_of("one_line_loops.cpp", text)

        def seen(step):
            frame = step["frames"][-1]
            names = ("i", "name", "total", "p")
            return (step["line"], frame["function"], {k: v for k, v in frame["locals"].items() if k in names})

        counted, ranged, walk = at("int i = 0"), at("for (const std"), at("while (p->next")
        body = at("return n * 2;")
        name = {"frame": 0, "local": "names", "path": "[0]"}
        self.assertEqual(
            [seen(step) for step in trace["steps"]],
            [
                # The braced list's strings are made on the closing brace's
                # line by g++: no step stops there before the program starts.
                (at("names{"), "main", {}),
                (at("int total"), "main", {}),
                (counted, "main", {"total": 0}),
                (counted, "main", {"total": 0, "i": 0}),
                (body, "twice", {}),
                (counted, "main", {"total": 0, "i": 1}),
                (body, "twice", {}),
                (counted, "main", {"total": 2, "i": 2}),
                (body, "twice", {}),
                (ranged, "main", {"total": 8}),
                # Each pass shows the element it runs with, not the last one.
                (ranged, "main", {"total": 8, "name": name}),
                (ranged, "main", {"total": 11, "name": dict(name, path="[1]")}),
                (at("Node last"), "main", {"total": 15}),
                (at("Node* p"), "main", {"total": 15}),
                (walk, "main", {"total": 15, "p": {"frame": 0, "local": "first"}}),
                (walk, "main", {"total": 15, "p": {"frame": 0, "local": "middle"}}),
                (at("std::cout"), "main", {"total": 15, "p": {"frame": 0, "local": "last"}}),
                (at("return 0;"), "main", {"total": 15, "p": {"frame": 0, "local": "last"}}),
                (at("return 0;") + 1, "main", {"total": 15, "p": {"frame": 0, "local": "last"}}),
            ],
        )
        self.assertEqual(trace["end"], {"kind": "exit", "status": 0, "stdout": "15 3\n"})


class StepEncoding(unittest.TestCase):
    """The encoder checks each change by rebuilding its step: one that would
    rebuild other bytes (true for 1, 1.0 for 1, which compare equal in
    Python) becomes a keyframe. A value that changed in a few places is given
    as those cells."""

    def test_a_change_that_would_rebuild_other_bytes_becomes_a_keyframe(self):
        block = {"type": "int", "value": 1}
        first = {"line": 1, "stdout": "1", "frames": [{"function": "main", "line": 1, "locals": {"x": 1}}],
                 "heap": {"b1": block}}
        cases = [
            ("a local from 1 to true", [{"function": "main", "line": 2, "locals": {"x": True}}], first["heap"],
             True),
            ("a block from 1 to 1.0", first["frames"], {"b1": {"type": "int", "value": 1.0}}, True),
            ("a block made, the other kept", first["frames"], {"b1": block, "b2": {"type": "int", "value": 2}},
             False),
            ("an element of a block's array from 1 to true", first["frames"],
             {"b1": {"type": "int[]", "items": [True] + list(range(2, 40))}}, True),
        ]
        for name, frames, heap, keyframe in cases:
            with self.subTest(name):
                if "items" in heap["b1"]:
                    first = dict(first, heap={"b1": {"type": "int[]", "items": list(range(1, 40))}})
                second = {"line": 2, "stdout": "12", "frames": frames, "heap": heap}
                encoder = StepEncoder(every=100)
                encoded = [json.loads(encoder.encode(step)) for step in (first, second)]
                trace = Trace({"format": 3, "steps": encoded})
                self.assertEqual([json.dumps(step) for step in trace.steps()],
                                 [json.dumps(step) for step in (first, second)])
                self.assertEqual(trace.keyframes, [0, 1] if keyframe else [0])

    def test_a_value_changed_in_a_few_places_is_given_as_its_cells(self):
        row = list(range(100, 140))
        swapped = row[:12] + [113, 112] + row[14:]
        vector = {"container": "vector", "items": row}
        # (what changed, a local's value before and after, the cells the
        # change gives it, or None where it gives the value whole)
        cases = [
            ("two elements of an array swapped", row, swapped, [[[12], 113], [[13], 112]]),
            ("an element of a vector", vector, dict(vector, items=row[:5] + [7] + row[6:]), [[["items", 5], 7]]),
            ("an element of a 2-D array", [row, row], [row, swapped[:13] + row[13:]], [[[1, 12], 113]]),
            ("a pointer beside an array, whole", {"p": {"ref": "b1"}, "rows": row}, {"p": {"ref": "b2"}, "rows": row},
             [[["p"], {"ref": "b2"}]]),
            ("a vector that grew", vector, dict(vector, items=row + [1]), [[["items"], row + [1]]]),
            ("a struct that gained a field", {"x": row}, {"x": row, "y": 1}, None),
            ("a small array, shorter whole", [1, 2], [1, 3], None),
            ("most of an array", row, row[::-1], None),
        ]
        for name, before, after, cells in cases:
            with self.subTest(name):
                # The same change in a local, a global and a block's array.
                steps = [{"line": line, "stdout": "", "frames": [{"function": "main", "line": line,
                                                                  "locals": {"i": 0, "a": value, "n": 2}}],
                          "globals": {"g": value, "h": 1}, "heap": {"b1": {"type": "T[]", "items": [value]}}}
                         for line, value in ((1, before), (2, after))]
                encoder = StepEncoder(every=100)
                encoded = [json.loads(encoder.encode(step)) for step in steps]
                trace = Trace({"format": 5, "steps": encoded})
                self.assertEqual([json.dumps(step) for step in trace.steps()], [json.dumps(step) for step in steps])
                self.assertEqual(trace.keyframes, [0])
                change = encoded[1]
                if cells is None:
                    self.assertEqual(change["changed"][0]["locals"], {"a": after})
                    self.assertEqual(change["globals"], {"g": after})
                else:
                    self.assertEqual(change["changed"][0]["cells"], {"a": cells})
                    self.assertEqual(change["global_cells"], {"g": cells})
                    self.assertEqual(change["block_cells"],
                                     {"b1": [[["items", 0] + path, cell] for path, cell in cells]})
                    self.assertNotIn("locals", change["changed"][0])


class WordScan(unittest.TestCase):
    """The search for words that point into the heap, against the plain
    loop over every word it replaces: a word missed would call a reached
    block lost."""

    def test_the_words_in_a_range_are_those_a_loop_finds(self):
        # The module alone, without its package, which needs gdb.
        words_between = runpy.run_path(str(ROOT / "tracer" / "gdb_side" / "scan.py"))["words_between"]
        low, high = 0x7FFFF7A00000, 0x7FFFF7B00000
        inside = [low, high - 1, low + 0x1234]
        outside = [0, low - 1, high, 0x7FFFF6A00000 + 0x1234, 0x7FFFF7A0 << 32, 0x00007FFFF7A00000 << 8]
        words = inside + [outside[0]] * 40 + outside + [outside[0]] * 40 + inside[::-1]
        data = struct.pack(f"<{len(words)}Q", *words)
        for name, memory in (("aligned", data), ("a word's high bytes across a word", b"\0" * 3 + data + b"\0" * 5),
                             ("a short range", struct.pack("<3Q", low, 5, high - 1))):
            with self.subTest(name):
                whole = len(memory) // 8 * 8
                plain = [word for word in struct.unpack(f"<{whole // 8}Q", memory[:whole]) if low <= word < high]
                self.assertEqual(words_between(memory, low, high), plain)
                self.assertTrue(plain or name != "aligned")


class TraceKey(unittest.TestCase):
    """A trace's key follows the tracer's source files as found, so that a
    module added to it, in a package too, changes the key without a list
    to update."""

    def test_any_source_file_of_the_tracer_changes_the_key(self):
        def add_module(root):
            (root / "gdb_side" / "another_concern.py").write_text("HELD = 1\n", encoding="utf-8")

        def change_module(root):
            with open(root / "gdb_side" / "stepping.py", "a", encoding="utf-8") as module:
                module.write("\n")

        def rename_module(root):
            (root / "gdb_side" / "naming.py").rename(root / "gdb_side" / "names.py")

        def add_header(root):
            (root / "heap_layout.h").write_text("#pragma once\n", encoding="utf-8")

        def add_compiled_form(root):
            (root / "gdb_side" / "__pycache__").mkdir()
            (root / "gdb_side" / "__pycache__" / "stepping.pyc").write_bytes(b"compiled")

        cases = [
            ("a new module in the package", add_module, True),
            ("a module changed", change_module, True),
            ("a module renamed", rename_module, True),
            ("a new header", add_header, True),
            ("a compiled form beside the source", add_compiled_form, False),
        ]
        for name, change, changes_key in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = Path(folder) / "tracer"
                shutil.copytree(ROOT / "tracer", root, ignore=shutil.ignore_patterns("__pycache__"))
                before = cache.tracer_digest(root)
                self.assertEqual(before, cache.tracer_digest(ROOT / "tracer"))
                change(root)
                self.assertEqual(cache.tracer_digest(root) != before, changes_key)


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
