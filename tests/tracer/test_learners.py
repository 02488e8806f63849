#!/usr/bin/env python3
"""Traces the learners' programs in tests/tracer/learners with
tracer/trace.py and checks them against the same programs run alone and
under valgrind: the values shown (library types as their elements,
references and pointers named by index and field), no library internals and
no untyped block anywhere, lost blocks exactly where valgrind finds them,
the output and exit status of the run alone, and the memory errors ended at
their line with a sentence.

    python3 tests/tracer/test_learners.py

Exits with status 77 (skipped) when gdb, g++, gcc or valgrind is missing,
except under CI (the environment variable CI set), where that is a failure.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
LEARNERS = HERE / "learners"
TRACE = HERE.parent.parent / "tracer" / "trace.py"
sys.path.insert(0, str(TRACE.parent))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from reader import Trace  # noqa: E402  (every step whole, whatever the format)
QUICK_SECONDS = 120

# The programs that are right: (files, input, whether main returns a
# status). Each must trace to the output (and the status) of the program run
# alone, with no block lost at any step; `void main` returns no status.
CORRECT = [
    (["vector_stack.cpp"], None, True),
    (["word_count.cpp"], None, True),
    (["bst_unique.cpp"], None, True),
    (["shared_list.cpp"], None, True),
    (["c_list.c"], None, False),
    (["hash_chains.cpp"], None, True),
    (["menu.cpp"], "menu.txt", True),
    (["never_given.cpp"], "never_given.txt", True),
    (["playlist.cpp"], None, True),
    (["swap_sort.cpp"], None, True),
    (["with_header/main.cpp", "with_header/counter.cpp"], None, True),
    (["bst_erase.cpp"], None, True),
    (["copy_buffer.cpp"], None, True),
    (["counters.cpp"], None, True),
    (["iterators.cpp"], None, True),
    (["field_pointers.cpp"], None, True),
    (["grade_book.cpp"], None, True),
    (["team_roster.cpp"], None, True),
    (["short_loops.cpp"], None, True),
    (["first_cell.cpp"], None, True),
    (["name_tags.cpp"], None, True),
    (["shout_names.cpp"], None, True),
]

# Programs whose every block is held by a typed pointer from the step it is
# made on: returned by `return new Node{...}` (the function's closing line
# holds it in the return register only), or stored in a field of a local
# whose constructor is still running.
TYPED_AT_ONCE = ["bst_erase.cpp", "copy_buffer.cpp"]


def line_of(program, text):
    lines = (LEARNERS / program).read_text(encoding="utf-8").splitlines()
    found = [number for number, line in enumerate(lines, 1) if text in line]
    if len(found) != 1:
        raise AssertionError(f"{program}: {text!r} is on {len(found)} lines, not one")
    return found[0]


def compile_alone(files, work):
    """The program built as a course builds it, without the tracer."""
    sources = [str(LEARNERS / name) for name in files]
    if files[0].endswith(".c"):
        command = ["gcc", "-std=gnu17", "-O0", "-g", *sources]
    else:
        command = ["g++", "-std=c++17", "-O0", "-g", *sources]
    binary = work / ("alone-" + Path(files[0]).stem)
    subprocess.run([*command, "-o", str(binary)], check=True, capture_output=True)
    return binary


def run_alone(binary, stdin, valgrind=False):
    prefix = ["valgrind", "--leak-check=full", "--error-exitcode=0"] if valgrind else []
    with open(LEARNERS / stdin if stdin else os.devnull, "rb") as source:
        return subprocess.run([*prefix, str(binary)], stdin=source, capture_output=True,
                              timeout=QUICK_SECONDS, check=False)


def valgrind_lost(report):
    """Blocks valgrind counts as lost: "definitely" and "indirectly" (those
    reached only from lost ones); none when it found no leak at all."""
    total = 0
    for kind in ("definitely", "indirectly"):
        found = re.search(kind + r" lost: [\d,]+ bytes in ([\d,]+) blocks", report)
        if found:
            total += int(found.group(1).replace(",", ""))
    return total


def walk(value):
    """Every dict and list inside a value, the value included."""
    yield value
    if isinstance(value, dict):
        for item in value.values():
            yield from walk(item)
    elif isinstance(value, list):
        for item in value:
            yield from walk(item)


class Learners(unittest.TestCase):
    traces: dict = {}

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="learners-test-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def trace(self, files, stdin=None, *more):
        key = (tuple(files), stdin, more)
        if key not in self.traces:
            out = self.work / f"trace-{len(self.traces)}"
            options = (["--stdin", str(LEARNERS / stdin)] if stdin else []) + list(more)
            result = subprocess.run(
                [sys.executable, str(TRACE), *files, "-o", str(out), "--json-only", *options],
                cwd=LEARNERS, capture_output=True, text=True, timeout=QUICK_SECONDS, check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            (path,) = out.glob("*.json")
            self.traces[key] = Trace.load(path).expanded()
        return self.traces[key]

    def step_at(self, trace, line, function="main", file=None):
        """The first step at line in function."""
        for step in trace["steps"]:
            if step["line"] == line and step["frames"][-1]["function"] == function:
                if file is None or step.get("file") == file:
                    return step
        self.fail(f"no step at line {line} in {function}")

    def test_correct_programs_run_as_alone_with_nothing_lost_or_hidden(self):
        for files, stdin, has_status in CORRECT:
            with self.subTest(program=files[0]):
                trace = self.trace(files, stdin)
                alone = run_alone(compile_alone(files, self.work), stdin, valgrind=True)
                end = trace["end"]
                self.assertEqual(end["kind"], "exit")
                if has_status:
                    self.assertEqual(end["status"], alone.returncode)
                self.assertEqual(end["stdout"], alone.stdout.decode())
                self.assertEqual(valgrind_lost(alone.stderr.decode()), 0, "the program leaks")
                self.assertNotIn("unfreed", end)
                text = json.dumps(trace)
                for internal in ("_M_", "__cxx11", "abi:cxx11", "__gnu_cxx", "_Sp_",
                                 '"container": "_'):
                    self.assertNotIn(internal, text)
                steps = trace["steps"]
                for index, step in enumerate(steps):
                    for block, shown in step["heap"].items():
                        self.assertNotIn("lost", shown, f"{block} lost at {step['line']}")
                        # A block that `new Entry{...}` is still filling in has
                        # no typed pointer yet; it must be typed once stored.
                        later = [after["heap"][block]["type"] for after in steps[index:]
                                 if block in after["heap"]]
                        self.assertTrue(any(later), f"{block} untyped at {step['line']}")
                    for value in walk(step):
                        if isinstance(value, dict):
                            self.assertNotIn("offset", value, f"a byte offset at {step['line']}")

    def test_blocks_are_typed_from_the_step_they_are_held(self):
        for program in TYPED_AT_ONCE:
            with self.subTest(program=program):
                untyped = [(step["line"], block) for step in self.trace([program])["steps"]
                           for block, shown in step["heap"].items() if shown["type"] is None]
                self.assertEqual(untyped, [])
        bst = self.trace(["bst_erase.cpp"])
        made = self.step_at(bst, line_of("bst_erase.cpp", "Node* minNode(") - 2,
                            "insert")
        self.assertEqual(made["heap"]["b1"],
                         {"type": "Node", "fields": {"key": 50, "left": None, "right": None}})
        buffer = self.trace(["copy_buffer.cpp"])
        filling = self.step_at(buffer, line_of("copy_buffer.cpp", "data[i] = i;"), "Buffer::Buffer")
        self.assertEqual(filling["frames"][0]["locals"], {})
        # new int[3] without an initialiser, before the loop fills it.
        self.assertEqual(filling["heap"], {"b1": {"type": "int[]", "items": [{"unset": True}] * 3, "made": "new[]"}})

    def test_lost_blocks_are_the_ones_valgrind_finds_lost(self):
        # At the last step main's locals still hold what they point at, so
        # the program leaks only through what main no longer names. In
        # global_head.cpp a block is lost when a global stops pointing at it.
        for program in ("leaks.cpp", "pass_leaks.cpp", "global_head.cpp"):
            with self.subTest(program=program):
                trace = self.trace([program])
                alone = run_alone(compile_alone([program], self.work), None, valgrind=True)
                lost = [block for block, shown in trace["steps"][-1]["heap"].items()
                        if shown.get("lost")]
                self.assertGreater(len(lost), 0)
                self.assertEqual(len(lost), valgrind_lost(alone.stderr.decode()))

    def test_blocks_nothing_released_by_the_exit_are_the_ones_valgrind_finds_leaked(self):
        # Past the last step main's locals go: a list without a destructor
        # and shared_ptrs that hold each other leak then, and a vector's
        # storage does not. A long string's characters are its string's.
        for program, leaked in (("exit_leaks.cpp", {"Node", "Person"}), ("pass_leaks.cpp", None),
                                ("leaks.cpp", None)):
            with self.subTest(program=program):
                trace = self.trace([program])
                heap = trace["steps"][-1]["heap"]
                unfreed = trace["end"].get("unfreed", [])
                shown = {block for block, drawn in heap.items() if not drawn.get("string")}
                self.assertLessEqual({block for block in shown if heap[block].get("lost")}, set(unfreed))
                if leaked is None:
                    continue
                self.assertEqual(set(unfreed), {block for block in shown if heap[block]["type"] in leaked})
                alone = run_alone(compile_alone([program], self.work), None, valgrind=True)
                self.assertEqual(len(unfreed), valgrind_lost(alone.stderr.decode()))

    def test_an_exit_called_in_a_helper_names_what_main_still_held(self):
        # exit(1) never returns to main, whose locals keep their blocks:
        # those leak, and the run ends as it does alone. What the atexit
        # handler and an earlier free released does not.
        program = "exit_early.c"
        trace = self.trace([program])
        end = trace["end"]
        alone = run_alone(compile_alone([program], self.work), None)
        self.assertEqual((end["kind"], end["status"]), ("exit", alone.returncode))
        self.assertEqual(end["stderr"], alone.stderr.decode())
        held = trace["steps"][-1]["frames"][0]["locals"]
        self.assertEqual(sorted(end.get("unfreed", [])), sorted([held["name"]["ref"], held["ages"]["ref"]]))

    def test_a_destructor_on_an_object_no_variable_names_shows_that_object(self):
        # The copy a by-value parameter was is destroyed by the caller once
        # the call is over: its `this` is the copy as it is, holding the
        # block the caller's object holds too; on a named object, the name.
        program = "by_value.cpp"
        trace = self.trace([program])
        destroying = [step["frames"][-1]["locals"]["this"] for step in trace["steps"]
                      if step["frames"][-1]["function"] == "Buffer::~Buffer"]
        self.assertEqual(destroying, [{"data": {"ref": "b1", "path": "[0]"}, "size": 3},
                                      {"frame": 0, "local": "kept"}])

    def test_locals_live_in_their_block_and_a_lost_block_stays_lost(self):
        program = "pass_leaks.cpp"
        trace = self.trace([program])
        steps = trace["steps"]
        # (declaration, its variable, the lines of its block after it)
        rest = ("if (day % 2", "today->next = kept", "kept = today", "std::cout << doubled")
        cases = [
            ("Reading* today = new", "today", ("int doubled",) + rest),
            ("int doubled =", "doubled", rest),
            ("int* ticket = new", "ticket", ("left--;", "if (left == 0)", "delete ticket")),
        ]
        for declaration, name, inside in cases:
            with self.subTest(local=name):
                declared_at = line_of(program, declaration)
                inside_lines = {line_of(program, text) for text in inside}
                shown_at = [step["line"] for step in steps if name in step["frames"][0]["locals"]]
                self.assertTrue(set(shown_at) <= inside_lines, shown_at)
                # Every pass: not on its declaration's line, nor at the loop's head.
                self.assertNotIn(declared_at, shown_at)
                passes = sum(1 for step in steps if step["line"] == declared_at)
                self.assertEqual(shown_at.count(min(inside_lines)), passes)
        # Days 1 and 3 leak their readings; two of the three tickets leak.
        # Each is lost from the loop's next pass on, to the end.
        second_pass = [index for index, step in enumerate(steps)
                       if step["line"] == line_of(program, "Reading* today = new")][1]
        self.assertTrue(steps[second_pass]["heap"]["b1"].get("lost"))
        for program in ("pass_leaks.cpp", "leaks.cpp"):
            with self.subTest(program=program):
                lost_since = {}
                for index, step in enumerate(self.trace([program])["steps"]):
                    for block, shown in step["heap"].items():
                        if shown.get("lost"):
                            lost_since.setdefault(block, index)
                        elif block in lost_since:
                            self.fail(f"{block}, lost at step {lost_since[block] + 1}, "
                                      f"is not at step {index + 1}")
                self.assertGreater(len(lost_since), 0)

    def test_a_throw_is_no_return_and_the_catch_says_what_it_caught(self):
        program = "rent_throw.cpp"
        steps = self.trace([program])["steps"]
        threw = [index for index, step in enumerate(steps) if "threw" in step]
        thrown_at = line_of(program, "throw std::runtime_error")
        caught_at = line_of(program, "catch (const std::exception& e)")
        self.assertEqual(steps[threw[0]]["threw"], {
            "function": "withdraw", "line": thrown_at, "type": "std::runtime_error",
            "what": "not enough money for 700", "caught": {"function": "main", "line": caught_at}})
        self.assertEqual(steps[threw[1]]["threw"], {
            "function": "checkCode", "line": line_of(program, "throw code"), "type": "int",
            "value": -2, "caught": {"function": "main", "line": line_of(program, "catch (int code)")}})
        # The first step of each handler, after the destructor the leaving ran.
        self.assertEqual([steps[index]["line"] for index in threw],
                         [caught_at + 1, line_of(program, 'std::cout << "code "')])
        self.assertEqual(steps[threw[0] - 1]["frames"][-1]["function"], "Receipt::~Receipt")
        self.assertEqual(steps[threw[0] - 1]["frames"][-2]["line"],
                         line_of(program, "int after = withdraw"))
        self.assertEqual(steps[threw[0]]["frames"][0]["locals"]["e"],
                         {"container": "runtime_error", "what": "not enough money for 700"})
        # No function the exceptions left returned anything, then or later.
        returned = {step["returned"]["function"] for step in steps[threw[0] - 3:] if "returned" in step}
        self.assertFalse(returned & {"withdraw", "transfer", "payRent", "checkCode"}, returned)
        self.assertNotIn("after", steps[threw[0] - 1]["frames"][-2]["locals"])
        end = self.trace([program])["end"]
        self.assertEqual((end["kind"], end["signal"], end["line"]), ("signal", "SIGABRT", thrown_at))
        self.assertEqual(end["message"], '`withdraw` threw `std::runtime_error`: '
                         '"not enough money for 700"; nothing caught it.')

    def test_a_run_past_the_step_limit_goes_on_to_its_end(self):
        # About 50,000 steps, of which 1,000 are recorded.
        program = "long_tally.cpp"
        cut = self.trace([program], None, "--max-steps", "1000")
        alone = run_alone(compile_alone([program], self.work), None)
        end = cut["end"]
        self.assertEqual((end["kind"], end["status"], end["stdout"]), ("exit", 0, alone.stdout.decode()))
        self.assertEqual(end["recorded"]["steps"], 1000)
        self.assertIn("the steps after those were not recorded", end["recorded"]["message"])
        self.assertEqual(len(cut["steps"]), 1001)
        self.assertEqual(cut["steps"][999]["stdout"], "")
        # One more step: main's closing line, as the run ends, the memory final.
        last = cut["steps"][-1]
        best = int(re.search(r"digit sum: (\d+)", end["stdout"]).group(1))
        self.assertEqual(last["line"], line_of(program, "return 0;") + 1)
        self.assertEqual(last["frames"], [{"function": "main", "line": last["line"], "locals": {
            "counts": {"dangling": "b1", "path": "[0]"}, "best": best}}])
        self.assertEqual(last["heap"], {})

    def test_values_as_the_program_writes_them(self):
        program = "grade_book.cpp"
        steps = self.trace([program])["steps"]
        end = self.step_at(self.trace([program]), line_of(program, "return 0;"))
        shown = end["frames"][0]["locals"]
        # A float as the shortest number that reads back as it, not as the
        # double it widens to; a char apart from a string of one character.
        self.assertEqual(shown["marks"], [21.56, 55.5, 80.25])
        self.assertEqual(shown["letters"], {"container": "vector", "items": [
            {"char": "F"}, {"char": "C"}, {"char": "A"}]})
        self.assertEqual(shown["last"], {"char": "\0"})
        # Every global that can change, an array of pointers to text too.
        self.assertEqual(end["globals"], {
            "subjects": [{"text": "maths"}, {"text": "art"}, {"text": "music"}],
            "separator": {"char": "\n"}})
        levels = [step["returned"]["value"] for step in steps
                  if step.get("returned", {}).get("function") == "levelOf"]
        self.assertEqual(levels, [{"enum": "FAIL"}, {"enum": "PASS"}, {"enum": "MERIT"}])
        lambdas = {step["frames"][-1]["function"] for step in steps
                   if step["line"] == line_of(program, "return letter != 'F'")}
        self.assertEqual(lambdas, {"lambda in main"})

    def test_a_value_never_given_one_is_shown_as_such(self):
        program = "never_given.cpp"
        trace = self.trace([program], "never_given.txt")
        unset = {"unset": True}

        def block(step, type_name):
            (found,) = [each for each in step["heap"].values() if each["type"] == type_name]
            return found

        # Before the line that reads input, nothing of these was written.
        before = self.step_at(trace, line_of(program, "std::cin >> count;"))["frames"][0]["locals"]
        for name in ("count", "scanned", "viaPointer", "word"):
            self.assertEqual(before[name], unset, name)
        self.assertEqual(before["copied"], [unset] * 3)
        step = self.step_at(trace, line_of(program, "std::cout << count + scanned"))
        shown = step["frames"][0]["locals"]
        cases = [
            # (what, as shown, whether it was ever written)
            ("a member the constructor did not set", shown["acct"]["balance"], False),
            ("a member the constructor's body set", shown["acct"]["open"], True),
            ("a field of a block from new without an initialiser", block(step, "Cell")["fields"]["col"], False),
            ("elements malloc gave and nothing wrote", block(step, "int[]")["items"][1:], False),
            ("read by cin >>", shown["count"], True),
            ("read by scanf", shown["scanned"], True),
            ("set through a pointer in a call", shown["viaPointer"], True),
            ("set by memset", shown["copied"], True),
            ("set by strcpy", shown["word"], True),
            ("set through a block's pointer", block(step, "Cell")["fields"]["row"], True),
        ]
        for what, value, written in cases:
            with self.subTest(what):
                self.assertEqual(unset in list(walk(value)), not written, value)
        self.assertEqual((shown["count"], shown["scanned"], shown["viaPointer"]), (4, 5, 9))

    def test_a_line_that_reads_a_value_never_set_says_so_and_the_run_goes_on(self):
        program = "unset_reads.cpp"
        trace = self.trace([program], "unset_reads.txt")
        cases = [
            # (the line, the variable it reads never given a value, or None)
            ("std::cin >> n;", None),
            ("if (best < n)", "best"),
            ("setTo(viaRef, 4);", None),
            ("copied = n;", None),
            ("count += copied;", "count"),
            ("std::cout << best + viaRef + copied", None),
        ]
        for text, name in cases:
            with self.subTest(text):
                step = self.step_at(trace, line_of(program, text))
                said = step.get("never_set")
                self.assertEqual(said and said["name"], name)
                if name is not None:
                    self.assertTrue(said["message"].startswith(
                        f"Line {step['line']} reads `{name}`, which was never given a value"), said)
        self.assertEqual(trace["end"]["kind"], "exit")
        self.assertEqual(trace["end"]["stdout"], "16\n-842150451\n")
        # Through a pointer into a block: an element, a field.
        program = "unset_heap.c"
        steps = self.trace([program])["steps"]
        cases = [
            # (the line, what each of its steps says was never set)
            ("counts[2] = 3;", [None]),
            ("sum += counts[i];", [None, "counts[i]", None, "counts[i]"]),
            ("int *third = &counts[3];", [None]),
            ("int last = counts[3];", [None]),
            ("p->x = 2;", [None]),
            ("int both = p->x + p->y;", ["p->y"]),
        ]
        for text, names in cases:
            with self.subTest(program=program, line=text):
                line = line_of(program, text)
                said = [step.get("never_set") for step in steps if step["line"] == line]
                self.assertEqual([note and note["name"] for note in said], names)

    def test_blocks_are_numbered_in_the_order_the_program_made_them(self):
        # Vectors' buffers and long strings' characters are made between the
        # songs; only the songs count, 1, 2, 3.
        program = "playlist.cpp"
        trace = self.trace([program])
        step = self.step_at(trace, line_of(program, "std::cout << titles.size()"))
        songs = {name: block["fields"]["track"] for name, block in step["heap"].items() if block["type"] == "Song"}
        self.assertEqual(songs, {"b1": 1, "b2": 2, "b3": 3})
        others = {name for each in trace["steps"] for name, block in each["heap"].items() if not block.get("string")}
        self.assertEqual(others, {"b1", "b2", "b3"})

    def test_library_values_show_their_elements_only(self):
        cases = [
            # Three pushed (capacity 4), one popped: two elements, no spare ones.
            ("vector_stack.cpp", "while (!stack.empty())", "main", {
                "stack": {"items": {"container": "vector", "items": [10, 20]}}}),
            ("word_count.cpp", 'std::cout << "the: "', "main", {
                "counts": {"container": "map", "entries": [
                    ["and", 2], ["bird", 1], ["cat", 1], ["dog", 1], ["the", 3]]},
                "the": {"frame": 0, "local": "counts", "path": '["the"]'}}),
            ("bst_unique.cpp", 'std::cout << "\\n"', "main", {"root": {"ref": "b1"}}),
            ("shared_list.cpp", "second.use_count()", "main", {
                "first": {"ref": "b1"}, "second": {"ref": "b2"}}),
        ]
        for program, text, function, expected in cases:
            with self.subTest(program=program):
                step = self.step_at(self.trace([program]), line_of(program, text), function)
                shown = step["frames"][-1]["locals"]
                self.assertEqual({name: shown[name] for name in expected}, expected)

    def test_iterators_are_the_elements_they_refer_to(self):
        step = self.step_at(self.trace(["iterators.cpp"]), line_of("iterators.cpp", "return 0"))
        shown = step["frames"][0]["locals"]

        def element(container, path):
            return {"frame": 0, "local": container, "path": path}

        end = {"container": "iterator"}
        self.assertEqual({name: shown[name] for name in shown if name.endswith("i")}, {
            "vi": element("v", "[1]"), "li": element("names", "[1]"),
            "mi": element("ages", '["bob"]'), "si": element("seen", "[1]"),
            "ui": element("squares", "[2]"), "ci": element("v", "[0]")})
        self.assertEqual([shown["ve"], shown["le"], shown["me"]], [end, end, end])

    def test_a_pointer_of_the_elements_type_names_element_0_and_a_block_says_what_made_it(self):
        # The start of an array block is its element [0] to an int* or an
        # int& (as [2] is its third), and the whole block to a void*; a
        # block of one Node is the Node. What made a block other than new
        # is marked on it: free gives back malloc's, delete[] new[]'s.
        step = self.step_at(self.trace(["first_cell.cpp"]), line_of("first_cell.cpp", "first += "))
        self.assertEqual(step["frames"][0]["locals"], {
            "readings": {"ref": "b1", "path": "[0]"}, "first": {"ref": "b1", "path": "[0]"},
            "third": {"ref": "b1", "path": "[2]"}, "start": {"ref": "b1", "path": "[0]"},
            "raw": {"ref": "b1"}, "head": {"ref": "b2"}, "row": {"ref": "b3", "path": "[0]"}})
        cases = [
            ("first_cell.cpp", "first += ", {"b1": "new[]", "b2": None, "b3": "new[]"}),
            ("grow_marks.c", "marks[2] = 17", {"b2": "malloc"}),
            ("c_list.c", "free(counts)", None),
            ("bst_unique.cpp", 'std::cout << "\\n"', None),
        ]
        for program, text, made in cases:
            with self.subTest(program=program):
                heap = self.step_at(self.trace([program]), line_of(program, text))["heap"]
                self.assertTrue(heap)
                if made is None:
                    # Every block of the program was made alike: malloc's in C, new's in C++.
                    made = dict.fromkeys(heap, "malloc" if program.endswith(".c") else None)
                self.assertEqual({name: block.get("made") for name, block in heap.items()}, made)

    def test_blocks_are_typed_by_what_they_hold(self):
        bst = self.step_at(self.trace(["bst_unique.cpp"]),
                           line_of("bst_unique.cpp", 'std::cout << "\\n"'))
        self.assertEqual(bst["heap"], {
            "b1": {"type": "Node", "fields": {"key": 50, "left": {"ref": "b2"},
                                              "right": {"ref": "b3"}}},
            "b2": {"type": "Node", "fields": {"key": 30, "left": {"ref": "b4"}, "right": None}},
            "b3": {"type": "Node", "fields": {"key": 70, "left": None, "right": None}},
            "b4": {"type": "Node", "fields": {"key": 20, "left": None, "right": None}},
        })
        shared = self.step_at(self.trace(["shared_list.cpp"]),
                              line_of("shared_list.cpp", "second.use_count()"))
        name = "a rather long name for pears"
        self.assertEqual(shared["heap"], {
            "b1": {"type": "Item", "fields": {"name": "apples", "next": {"ref": "b2"}},
                   "uses": 1},
            "b2": {"type": "Item", "fields": {"name": name, "next": None}, "uses": 2},
            "b3": {"type": "char[]", "text": name, "string": True},
        })

    def test_pointers_into_arrays_are_named_by_element(self):
        # new[] keeps the count before the elements and hands out [0]'s address;
        # an array of one is an array still. A pointer of the elements' type
        # at the start is at element [0], as one further on is at [1].
        trace = self.trace(["counters.cpp"])
        printing = self.step_at(trace, line_of("counters.cpp", "std::cout << second"))
        self.assertEqual(printing["frames"][0]["locals"], {
            "counters": {"ref": "b1", "path": "[0]"}, "second": {"ref": "b1", "path": "[1]"},
            "one": {"ref": "b2", "path": "[0]"}})
        self.assertEqual(printing["heap"], {
            "b1": {"type": "Counter[]", "items": [{"value": 0}, {"value": 5}, {"value": 0}], "made": "new[]"},
            "b2": {"type": "Counter[]", "items": [{"value": 0}], "made": "new[]"}})
        building = [step["frames"][-1]["locals"]["this"] for step in trace["steps"]
                    if step["frames"][-1]["function"] == "Counter::Counter"
                    and step["line"] == line_of("counters.cpp", "value = 0;")]
        self.assertEqual(building, [{"ref": "b1", "path": "[0]"}, {"ref": "b1", "path": "[1]"},
                                    {"ref": "b1", "path": "[2]"}, {"ref": "b2", "path": "[0]"}])
        # &ps[0] is at element [0], and a pointer to its field at the field; a
        # pointer to a local array's start is at the array.
        fields = self.step_at(self.trace(["field_pointers.cpp"]),
                              line_of("field_pointers.cpp", "std::cout"))
        shown = fields["frames"][0]["locals"]
        self.assertEqual([shown[name] for name in ("firstA", "firstB", "localA", "whole", "start")],
                         [{"ref": "b1", "path": "[0].a"}, {"ref": "b1", "path": "[0].b"},
                          {"frame": 0, "local": "local", "path": "[0].a"}, {"ref": "b1", "path": "[0]"},
                          {"frame": 0, "local": "numbers"}])
        freed = self.step_at(trace, line_of("counters.cpp", "return 0;"))
        self.assertEqual(freed["frames"][0]["locals"]["second"],
                         {"dangling": "b1", "path": "[1]"})

    def test_c_blocks_from_malloc_calloc_and_realloc(self):
        trace = self.trace(["c_list.c"])
        before = self.step_at(trace, line_of("c_list.c", "counts = realloc"))
        node = {"type": "struct node", "fields": {"value": 10, "next": None}, "made": "malloc"}
        self.assertEqual(before["heap"]["b1"], {"type": "int[]", "items": [0, 1, 2, 3], "made": "malloc"})
        self.assertEqual(before["heap"]["b2"], node)
        after = self.step_at(trace, line_of("c_list.c", "for (struct node *p"))
        self.assertNotIn("b1", after["heap"])
        # realloc copies what there was and leaves the rest never set.
        self.assertEqual(after["heap"]["b5"],
                         {"type": "int[]", "items": [0, 1, 2, 3, {"unset": True}, {"unset": True}], "made": "malloc"})
        self.assertEqual(after["frames"][0]["locals"]["counts"], {"ref": "b5", "path": "[0]"})
        freeing = self.step_at(trace, line_of("c_list.c", "head = next;"))
        self.assertEqual(freeing["frames"][0]["locals"]["head"], {"dangling": "b4"})

    def test_references_and_pointers_are_named_as_the_program_names_them(self):
        trace = self.trace(["swap_sort.cpp"])
        bump = self.step_at(trace, line_of("swap_sort.cpp", "value++"), "bump")
        self.assertEqual(bump["frames"][-1]["locals"],
                         {"value": {"frame": 0, "local": "p", "path": ".b"}})
        greet = self.step_at(trace, line_of("swap_sort.cpp", 'return "hi "'), "greet")
        self.assertEqual(greet["frames"][-1]["locals"], {"name": "Ada"})
        end = self.step_at(trace, line_of("swap_sort.cpp", "return 0"))
        shown = end["frames"][0]["locals"]
        self.assertEqual(shown["a"], [1, 2, 3, 4])
        self.assertEqual(shown["third"], {"frame": 0, "local": "a", "path": "[2]"})
        self.assertEqual(shown["field"], {"frame": 0, "local": "p", "path": ".b"})
        chains = self.trace(["hash_chains.cpp"])
        slot = self.step_at(chains, line_of("hash_chains.cpp", "std::cout << (*slot)"))
        self.assertEqual(slot["frames"][0]["locals"]["slot"],
                         {"frame": 0, "local": "table", "path": "[3]"})

    def test_names_as_written_and_no_stop_in_compiler_made_members(self):
        trace = self.trace(["swap_sort.cpp"])
        functions = {frame["function"] for step in trace["steps"] for frame in step["frames"]}
        self.assertEqual(functions, {"main", "bump", "greet"})
        chains = self.trace(["hash_chains.cpp"])
        head = line_of("hash_chains.cpp", "struct Entry {")
        self.assertNotIn(head, [step["line"] for step in chains["steps"]])
        # g++ puts some of `new Entry{keys[i], ...}`'s code on main's closing
        # line: that is no stop, and main reaches its closing line once, last.
        closing = line_of("hash_chains.cpp", "return 0;") + 1
        in_main = [step["line"] for step in chains["steps"] if len(step["frames"]) == 1]
        self.assertEqual([index for index, line in enumerate(in_main) if line == closing],
                         [len(in_main) - 1])

    def test_memory_errors_end_at_their_line_with_a_sentence(self):
        cases = [
            ("use_after_delete.cpp", "return old->value", "SIGSEGV",
             "Line {line} reads `value` of block #1, which line {other} deleted.", "delete old"),
            ("double_free.c", "free(numbers);\n    return", "SIGABRT",
             "Line {line} frees block #1 a second time: line {other} did already.",
             "free(numbers);\n    printf"),
            ("wrong_delete.cpp", "delete scores", "SIGABRT",
             "Line {line} releases block #1 with delete, but new[] made it: it needs delete[].",
             None),
            # new[] of strings hands out the address after their count.
            ("names_delete.cpp", "delete names", "SIGABRT",
             "Line {line} releases block #1 with delete, but new[] made it: it needs delete[].",
             None),
            ("past_the_end.cpp", "squares[i] = i * i", "SIGSEGV",
             "Line {line} writes element [5] of block #1, past its end: the block holds "
             "5 elements of type int, [0] to [4].", None),
            ("through_null.cpp", "second->value", "SIGSEGV",
             "Line {line} reads `value` through `second`, which is null.", None),
            ("null_next.cpp", "p->next->data", "SIGSEGV",
             "Line {line} reads `data` through `p->next`, which is null.", None),
            # A pointer never given a value faults where it is first used,
            # whatever the stack held before.
            ("never_set.cpp", "p->data = n", "SIGSEGV",
             "Line {line} writes `data` through `p`, which was never given a value.", None),
            ("count_unset.cpp", "p = p->next", "SIGSEGV",
             "Line {line} reads `next` through `p`, which was never given a value.", None),
            ("walker_unset.cpp", "std::cout << walker->data << \"\\n\";\n        walker",
             "SIGSEGV", "Line {line} reads `data` through `walker`, which was never given a value.",
             None),
            # A new block's pointer never written holds the fill bytes, which
            # fault as no address at all; that says it was never set, not null.
            ("next_never_set.cpp", "count += p->data", "SIGSEGV",
             "Line {line} reads `data` through `p`, which was never given a value.", None),
            # The buffer a vector keeps is not shown: the vector is named.
            ("vector_past.cpp", "sum += v[i]", "SIGSEGV",
             "Line {line} reads `v[4]`, past the end of `v`: it holds 4 elements, [0] to [3].",
             None),
            # Faults inside the C library: named by the function the line calls.
            ("short_copy.c", "strcpy(copy, name)", "SIGSEGV",
             "Line {line}, in strcpy, goes past the end of block #1, which is 9 bytes long.",
             None),
            ("freed_text.c", 'printf("%s\\n", copy)', "SIGSEGV",
             "Line {line}, in printf, uses block #1, which line {other} freed.", "free(copy)"),
            # A write past a local array faults nowhere: stopped before its line.
            ("stack_overrun.cpp", "a[i] = 10", "SIGKILL",
             "Line {line} writes `a[4]`, past the end of `a`: it holds 4 elements, [0] to [3].",
             None),
            # A vector's erase or insert releases nothing, yet leaves every
            # iterator, pointer and reference from its position on invalid:
            # stopped before the line that uses one, as nothing faults.
            ("erase_shift.cpp", "*best <<", "SIGKILL",
             "Line {line} uses `best`, which refers to an element of `marks` that line {other} erased: "
             "an iterator, pointer or reference to it is no longer valid.", "marks.erase(best)"),
            ("drop_odd.cpp", "for (auto it", "SIGKILL",
             "Line {line} uses `it`, which refers to an element of `numbers` that line {other} erased: "
             "an iterator, pointer or reference to it is no longer valid.", "numbers.erase(it)"),
            ("insert_shift.cpp", "*next", "SIGKILL",
             "Line {line} uses `next`, which referred to `queue[1]` before line {other} inserted into `queue` "
             "at or ahead of it: the elements from there on moved, and an iterator, pointer or reference to "
             "any of them is no longer valid.", "queue.insert"),
            ("free_not_malloc.c", "free(best)", "SIGABRT",
             "Line {line} calls free on a pointer that malloc never returned.", None),
            # The cause, not only the symptom: the second release names both
            # pointers, or both objects whose destructors released the block
            # (the first one's string member fails before the release does).
            ("pet_twice.cpp", "delete yours", "SIGSEGV",
             "Line {line} deletes block #1 a second time, through `yours`: line {other} did already, "
             "through `mine`, which held the same block.", "delete mine"),
            ("shallow_stack.cpp", "delete[] items", "SIGABRT",
             "Line {line} deletes block #1 a second time, in the destructor of `first`: the destructor "
             "of `second` did already, at line {line}. `first` and `second` hold the same block: a copy "
             "of one took its pointer, not a block of its own.", None),
            # The caller destroys the copy a parameter passed by value was.
            ("by_value.cpp", "delete[] data", "SIGABRT",
             "Line {line} deletes block #1 a second time, in the destructor of `kept`: the destructor of "
             "an object no variable names (a parameter passed by value, or a temporary) did already, at "
             "line {line}. `kept` and that object hold the same block: a copy of one took its pointer, "
             "not a block of its own.", None),
            ("erase_odd.cpp", "++pos;\n    std::cout", "SIGSEGV",
             "Line {line} uses `pos`, which refers to an element of `ages` that line {other} erased: "
             "an iterator, pointer or reference to it is no longer valid.", "ages.erase(pos)"),
            ("grow_scores.cpp", "std::cout", "SIGSEGV",
             "Line {line} uses `best`, which refers to `scores`'s old storage, which line {other} moved "
             "when `scores` grew: a pointer, reference or iterator into it from before then is no "
             "longer valid.", "push_back"),
            ("grow_marks.c", "printf", "SIGSEGV",
             "Line {line} reads block #1, which line {other} moved to block #2 with realloc: `first` "
             "still points at the old block.", "marks = realloc"),
            ("local_square.cpp", "std::cout", "SIGSEGV",
             "Line {line} reads through `kept`, which is null. `squareOf` returned the address of its "
             "local `answer` at line {other}, which ended with its call: g++ warns \"address of local "
             "variable 'answer' returned\" and returns null in its place.", "return &answer"),
        ]
        for program, text, signal_name, sentence, other in cases:
            with self.subTest(program=program):
                trace = self.trace([program])
                code = (LEARNERS / program).read_text(encoding="utf-8")
                line = code[: code.index(text)].count("\n") + 1
                other_line = code[: code.index(other)].count("\n") + 1 if other else None
                end = trace["end"]
                self.assertEqual(end["kind"], "memory")
                self.assertEqual(end["line"], line)
                self.assertEqual(end["signal"], signal_name)
                self.assertEqual(end["message"], sentence.format(line=line, other=other_line))
                self.assertEqual(trace["steps"][-1]["line"], line)
                # Run alone, the program misbehaves there too, under valgrind,
                # which sees no write past a local array.
                if signal_name == "SIGKILL":
                    continue
                alone = run_alone(compile_alone([program], self.work), None, valgrind=True)
                self.assertRegex(alone.stderr.decode(),
                                 r"Invalid (read|write|free)|Mismatched|Process terminating"
                                 r"|uninitialised value")
        # The step at a fault in library code shows what the library wrote
        # before it, not the block as the step before read it.
        last = self.trace(["short_copy.c"])["steps"][-1]
        self.assertTrue(last["heap"]["b1"]["text"].startswith("Alex"), last["heap"])

    def test_a_frame_past_its_closing_brace_steps_no_more(self):
        # The array of strings is destroyed at the closing brace by a loop that
        # g++ puts on the array's declaration: main goes there once, last.
        program = "team_roster.cpp"
        lines = [step["line"] for step in self.trace([program])["steps"]]
        returned = lines.index(line_of(program, "return 0;"))
        self.assertEqual(lines[returned:], [line_of(program, "return 0;"), line_of(program, "return 0;") + 1])

    def test_a_function_ends_at_its_closing_brace_not_back_at_its_arrays(self):
        # g++ starts the loop that destroys a local array's elements on the
        # array's declaration line, after the function's last statement: the
        # step after that statement is the closing brace all the same, with
        # or without a return, for strings and for structs holding one.
        cases = [
            ("name_tags.cpp", "main", ["std::string words[2]", "Person crew[2]"]),
            ("name_tags.cpp", "greet", ["std::string names[3]"]),
            ("name_tags.cpp", "oldest", ["Person group[3]"]),
            ("shout_names.cpp", "main", ["std::string names[3]"]),
        ]
        for program, function, declarations in cases:
            with self.subTest(program=program, function=function):
                trace = self.trace([program])
                source = trace["code"].splitlines()
                lines = [step["line"] for step in trace["steps"] if step["frames"][-1]["function"] == function]
                for declaration in declarations:
                    self.assertEqual(lines.count(line_of(program, declaration)), 1, lines)
                self.assertEqual(source[lines[-1] - 1], "}")
                self.assertEqual(lines.index(lines[-1]), len(lines) - 1, lines)
                self.assertEqual(max(lines), lines[-1], lines)

    def test_a_reference_names_the_element_it_is_bound_to(self):
        program = "team_roster.cpp"
        steps = self.trace([program])["steps"]

        def bound(text, name):
            return [step["frames"][0]["locals"][name] for step in steps
                    if step["line"] == line_of(program, text) and name in step["frames"][0]["locals"]]

        players = {"frame": 0, "local": "players"}
        goals = {"frame": 0, "local": "goals"}
        self.assertEqual(bound("letters += name.size()", "name"),
                         [dict(players, path=f"[{index}]") for index in range(3)])
        # A map's entry, by its key, as its iterator is: not its key alone.
        self.assertEqual(bound("total += entry.second", "entry"),
                         [dict(goals, path='["ines"]'), dict(goals, path='["wen"]')])

    def test_a_range_for_on_one_line_is_a_step_per_pass_with_its_variable(self):
        program = "short_loops.cpp"
        steps = self.trace([program])["steps"]

        def element(container, path):
            return {"frame": 0, "local": container, "path": path}

        cases = [
            ("for (int item : queue)", {"item": [4, 8, 15]}),
            ("for (const int& value : seen)", {"value": [element("seen", "[0]"), element("seen", "[1]")]}),
            ("for (auto& [letter, count] : tally)", {
                "letter": [element("tally", "['x'].first"), element("tally", "['y'].first")],
                "count": [element("tally", "['x']"), element("tally", "['y']")]}),
            ("for (int last : recent)", {"last": [42]}),
        ]
        for text, expected in cases:
            with self.subTest(loop=text):
                at = [step["frames"][0]["locals"] for step in steps if step["line"] == line_of(program, text)]
                # The loop's head, then every pass, the first included, each
                # before its body runs: the sum is the one before that pass.
                for name, values in expected.items():
                    self.assertNotIn(name, at[0])
                    self.assertEqual([shown.get(name) for shown in at[1:]], values)
                sums = [shown["sum"] for shown in at]
                self.assertEqual(sums[0], sums[1])
                self.assertEqual(len(sums), len(next(iter(expected.values()))) + 1)

    def test_what_an_erase_or_a_move_leaves_dangles_and_nothing_else(self):
        # An iterator given erase's answer is valid at every step; the one
        # left on an erased element, and a reference into a vector's old
        # storage, dangle from the line that left them.
        erase = self.trace(["erase_odd.cpp"])["steps"]
        loop = [step["frames"][0]["locals"]["it"] for step in erase if "it" in step["frames"][0]["locals"]]
        self.assertGreater(len(loop), 5)
        self.assertFalse([shown for shown in loop if "dangling" in shown], loop)
        after = self.step_at(self.trace(["erase_odd.cpp"]), line_of("erase_odd.cpp", "ages.erase(pos)") + 1)
        self.assertIn("dangling", after["frames"][0]["locals"]["pos"])
        before = [step for step in erase if "pos" in step["frames"][0]["locals"]][:-1]
        self.assertTrue(all("dangling" not in step["frames"][0]["locals"]["pos"] for step in before))
        grown = self.step_at(self.trace(["grow_scores.cpp"]), line_of("grow_scores.cpp", "std::cout"))
        self.assertIn("dangling", grown["frames"][0]["locals"]["best"])
        # A vector's erase keeps its storage: what it leaves invalid is
        # everything from the erased element on, and nothing before it.
        shifted = self.trace(["erase_shift.cpp"])["steps"]
        loop = [step["frames"][0]["locals"]["it"] for step in shifted if "it" in step["frames"][0]["locals"]]
        self.assertGreater(len(loop), 5)
        self.assertFalse([shown for shown in loop if "stale" in shown], loop)
        # Each is shown where it points, the vector's storage, but stale.
        last = shifted[-1]["frames"][0]["locals"]
        self.assertEqual([last["best"], last["last"]], [{"frame": 0, "local": "marks", "path": "[1]", "stale": True},
                                                        {"frame": 0, "local": "marks", "path": "[2]", "stale": True}])
        # `spare` is given a new value at the same place: valid again.
        erased = line_of("erase_shift.cpp", "marks.erase(best)")
        dangling = {step["line"]: [name for name, shown in step["frames"][0]["locals"].items() if "stale" in shown]
                    for step in shifted if step["line"] >= erased}
        self.assertEqual(dangling, {erased: [], erased + 1: ["best", "last", "spare"], erased + 2: ["best", "last"],
                                    erased + 3: ["best", "last"]})

    def test_a_block_realloc_moves_is_said_to_move(self):
        trace = self.trace(["grow_marks.c"])
        moved = [(step["line"], step["moved"]) for step in trace["steps"] if "moved" in step]
        self.assertEqual(moved, [(line_of("grow_marks.c", "marks[2] = 17"), {"b1": "b2"})])
        # A call that gave back its local's address says so where it returns.
        square = self.trace(["local_square.cpp"])
        returned = [step["returned"] for step in square["steps"] if "returned" in step]
        self.assertEqual(returned, [{"function": "squareOf", "value": None, "local": "answer"}])

    def test_input_is_shown_where_it_was_read(self):
        trace = self.trace(["menu.cpp"], "menu.txt")
        inputs = trace["steps"][-1]["input"]
        output = trace["end"]["stdout"]
        console, done = "", 0
        for position, text in inputs:
            console += output[done:position] + text
            done = position
        console += output[done:]
        self.assertEqual(console, (
            "1. Add  2. Show  0. Quit\nEnter your choice : 1\nAmount : 5\n"
            "1. Add  2. Show  0. Quit\nEnter your choice : 2\nTotal = 5\n"
            "1. Add  2. Show  0. Quit\nEnter your choice : 0\n"))
        self.assertEqual(trace["end"]["input"], inputs)

    def test_a_program_of_several_files_is_stepped_through_all_of_them(self):
        trace = self.trace(["with_header/main.cpp", "with_header/counter.cpp"])
        self.assertEqual(trace["source"], "main.cpp")
        self.assertEqual([file["name"] for file in trace["files"]],
                         ["main.cpp", "counter.cpp", "counter.h"])
        visited = {(step["file"], step["frames"][-1]["function"]) for step in trace["steps"]}
        self.assertEqual(visited, {("main.cpp", "main"), ("counter.cpp", "Counter::add"),
                                   ("counter.h", "Counter::twice")})
        self.assertNotIn(str(LEARNERS), json.dumps(trace))


def main():
    missing = [tool for tool in ("gdb", "g++", "gcc", "valgrind") if shutil.which(tool) is None]
    if missing:
        print("not installed: " + ", ".join(missing), file=sys.stderr)
        return 1 if os.environ.get("CI") else 77
    program = unittest.main(exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
