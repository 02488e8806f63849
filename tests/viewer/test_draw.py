#!/usr/bin/env python3
"""The pictures draw what memory holds: every pointer as an arrow to the
block it really points at, a block that nothing reaches as lost, and a
pointer to a released block as dangling. Each case is one step of a list
as the tracer records it, and the test compares the whole set of arrows."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "viewer"))
sys.dont_write_bytecode = True  # leaves no cache in the source tree
import draw  # noqa: E402


def node(data, following):
    return {"type": "Node", "fields": {"data": data, "next": following}}


def step(head, tail, heap):
    return {"line": 1, "stdout": "", "heap": heap,
            "frames": [{"function": "main", "line": 1, "locals": {"list": {"head": head, "tail": tail}}}]}


def arrows(dot):
    """The drawn arrows as (from, to, colour) without ports; layout-only
    edges left out."""
    found = set()
    for line in dot:
        match = re.match(r"\s*(\w+)(?::\w+)*(?::\w)? -> (\w+)(?::\w+)*\s*\[(.*)\];", line)
        if match and "invis" not in match.group(3):
            colour = re.search(r'color="([^"]+)"', match.group(3))
            found.add((match.group(1), match.group(2), colour.group(1) if colour else "default"))
    return found


def draw_list(memory):
    drawing = draw.HeapDrawing(memory, set())
    lines = drawing.draw("list", memory["frames"][0]["locals"]["list"])
    return drawing, lines


P, RED, INK = draw.POINTER, draw.FAULT, "default"
ref = lambda block: {"ref": block}  # noqa: E731


class Pictures(unittest.TestCase):
    def test_arrows_follow_memory(self):
        cases = {
            "a sound list": (
                step(ref("b1"), ref("b2"), {"b1": node(10, ref("b2")), "b2": node(20, None)}),
                {("p_head", "b1", P), ("p_tail", "b2", P), ("b1", "b2", INK), ("b2", "null", INK)},
                set()),
            # insertAtEnd linked 20 and then 30 after tail but never moved
            # tail: the second link overwrote the first, so 20 is lost.
            "tail never moved": (
                step(ref("b1"), ref("b1"), {"b1": node(10, ref("b3")), "b2": node(20, None),
                                            "b3": node(30, None)}),
                {("p_head", "b1", P), ("p_tail", "b1", P), ("b1", "b3", INK), ("b3", "null", INK),
                 ("b2", "lostnull_b2", INK), ("lost", "b2", RED)},
                {"b2"}),
            # deleteAtEnd released the last node and left tail on it.
            "dangling tail": (
                step(ref("b1"), {"dangling": "b2"}, {"b1": node(10, None)}),
                {("p_head", "b1", P), ("p_tail", "freed_b2", RED), ("b1", "null", INK)},
                set()),
            "empty list": (
                step(None, None, {}),
                {("p_head", "null", P), ("p_tail", "null", P)},
                set()),
        }
        for name, (memory, expected, lost) in cases.items():
            with self.subTest(name):
                drawing, lines = draw_list(memory)
                self.assertEqual(arrows(lines), expected)
                self.assertEqual(drawing.lost, lost)

    def test_lost_block_is_drawn_red_and_others_are_not(self):
        memory = step(ref("b1"), ref("b1"), {"b1": node(10, None), "b2": node(20, None)})
        _, lines = draw_list(memory)
        boxes = {re.match(r"\s*(\w+) \[label=<<TABLE", line).group(1): line
                 for line in lines if re.match(r"\s*\w+ \[label=<<TABLE BORDER=\"0\" CELLBORDER=\"1\"", line)}
        self.assertEqual(set(boxes), {"b1", "b2"})
        self.assertIn(f'COLOR="{draw.FAULT}"', boxes["b2"])
        self.assertNotIn(draw.FAULT, boxes["b1"])


if __name__ == "__main__":
    unittest.main()
