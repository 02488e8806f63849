#!/usr/bin/env python3
"""The pictures draw what memory holds: every pointer as an arrow to the
block it really points at, a block that nothing reaches as lost, and a
pointer to a deleted block as dangling. Each case is one step of a list as
the tracer records it, drawn by viewer/pictures.js with the page's own
layout; the test compares the whole set of arrows. It also checks that
draw.py plans a picture for each section of the three programs."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "viewer"))
sys.dont_write_bytecode = True  # leaves no cache in the source tree
import draw  # noqa: E402


def node(data, following):
    return {"type": "Node", "fields": {"data": data, "next": following}}


def step(head, tail, heap):
    return {"line": 1, "stdout": "", "heap": heap,
            "frames": [{"function": "main", "line": 1, "locals": {"list": {"head": head, "tail": tail}}}]}


def ref(block):
    return {"ref": block}


def picture(memory):
    """The SVG that pictures.js draws of one step."""
    with tempfile.TemporaryDirectory() as work:
        trace = {"format": 1, "program": "list", "source": "list.cpp", "code": "", "end": {"kind": "exit", "status": 0},
                 "steps": [memory]}
        with open(os.path.join(work, "list.json"), "w", encoding="utf-8") as f:
            json.dump(trace, f)
        plan = [{"name": "p", "program": "list", "step": 0, "previous": None, "printed": ["List: <b>&"],
                 "numbered": False, "alt": "a list"}]
        with open(os.path.join(work, "plan.json"), "w", encoding="utf-8") as f:
            json.dump(plan, f)
        subprocess.run(["node", os.path.join(ROOT, "viewer", "pictures.js"), os.path.join(work, "plan.json"), work,
                        work], check=True)
        with open(os.path.join(work, "p.svg"), encoding="utf-8") as f:
            return f.read()


def arrows(svg):
    return sorted(re.findall(r'<path d="[^"]*" class="arrow (\w+)"[^>]*data-from="([^"]+)" data-to="([^"]+)"', svg))


@unittest.skipUnless(shutil.which("node"), "node is not installed")
class Pictures(unittest.TestCase):
    def test_arrows_follow_memory(self):
        cases = {
            "a sound list": (
                step(ref("b1"), ref("b2"), {"b1": node(10, ref("b2")), "b2": node(20, None)}),
                [("link", "b1", "b2"), ("main", "frame:0", "b1"), ("main", "frame:0", "b2")],
                [], []),
            # insertAtEnd linked 20 and then 30 after tail but never moved
            # tail: the second link overwrote the first, so 20 is lost (the
            # tracer marks it so).
            "tail never moved": (
                step(ref("b1"), ref("b1"), {"b1": node(10, ref("b3")), "b2": dict(node(20, None), lost=True),
                                            "b3": node(30, None)}),
                [("link", "b1", "b3"), ("main", "frame:0", "b1"), ("main", "frame:0", "b1")],
                ["b2"], []),
            # deleteAtEnd deleted the last node and left tail on it.
            "dangling tail": (
                step(ref("b1"), {"dangling": "b2"}, {"b1": node(10, None)}),
                [("dangling", "frame:0", "ghost:b2"), ("main", "frame:0", "b1")],
                [], ["b2"]),
            "empty list": (step(None, None, {}), [], [], []),
        }
        for name, (memory, expected, lost, deleted) in cases.items():
            with self.subTest(name):
                svg = picture(memory)
                self.assertEqual(arrows(svg), expected)
                self.assertEqual(re.findall(r'<g class="block[^"]* lost" data-block="(\w+)"', svg), lost)
                self.assertEqual(re.findall(r'<g class="freed" data-freed="(\w+)"', svg), deleted)

    def test_containers_and_pointers_into_them(self):
        # The pictures use the page's layout: a vector as cells, a map as a
        # table, and a pointer into an element ending on that element.
        memory = {"line": 1, "stdout": "", "heap": {"b1": {"type": "Bag", "fields": {"items": [7, 8, 9]}}},
                  "frames": [{"function": "main", "line": 1, "locals": {
                      "v": {"container": "vector", "items": [10, 20]},
                      "m": {"container": "map", "entries": [["a", 1]]},
                      "p": {"frame": 0, "local": "v", "path": "[1]"},
                      "r": {"ref": "b1", "path": ".items[2]"}}}]}
        svg = picture(memory)
        self.assertEqual(re.findall(r'class="cell-box" data-path="([^"]+)"', svg),
                         ["frame:0/v[0]", "frame:0/v[1]", "frame:0/m[&quot;a&quot;]",
                          ".items[0]", ".items[1]", ".items[2]"])
        self.assertEqual(re.findall(r'class="caption">([^<]+)<', svg), ["vector of 2", "map of 1"])
        self.assertEqual(re.findall(r'data-from="([^"]+)" data-to="([^"]+)" data-to-path="([^"]+)"', svg),
                         [("frame:0", "frame:0", "[1]"), ("frame:0", "b1", ".items[2]")])

    def test_printed_text_is_escaped_and_the_look_is_the_pages(self):
        svg = picture(step(ref("b1"), ref("b1"), {"b1": node("<i>", None)}))
        self.assertIn(">List: &lt;b&gt;&amp;</text>", svg)
        self.assertIn("&quot;&lt;i&gt;&quot;</text>", svg)
        self.assertNotIn("<i>", svg)
        self.assertIn(".drawing .arrow.dangling {", svg)
        self.assertIn("--dangling: #b91c1c;", svg)


class Plan(unittest.TestCase):
    def test_a_picture_per_section_at_main(self):
        traces = {}
        for name in draw.PROGRAMS:
            with open(os.path.join(ROOT, "docs", "trace", f"{name}.json"), encoding="utf-8") as f:
                traces[name] = draw.Trace(json.load(f))
        pictures = draw.list_pictures(traces["nodechain"])
        self.assertEqual([p.title for p in pictures], ["Insert at End", "Insert at Beginning", "Insert at Position 3",
                                                       "Search", "Delete from Beginning", "Delete from End",
                                                       "Delete from Position 2"])
        for picture in pictures + draw.stack_pictures(traces["lifodemo"]):
            self.assertEqual(len(traces[picture.program].steps[picture.step]["frames"]), 1, picture.name)
        [fact] = draw.recursion_pictures(traces["factorials"])
        self.assertEqual(fact.notes, [[n, f"returns {v}"] for n, v in enumerate([720, 120, 24, 6, 2, 1, 1], 1)])


if __name__ == "__main__":
    unittest.main()
