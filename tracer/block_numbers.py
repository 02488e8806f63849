"""Block numbers as a learner counts them: the blocks a trace shows are
numbered 1, 2, 3 in the order the program made them, whatever the library
made in between (a stream's buffer, a vector's elements), which the
allocation log numbers too but no step shows. A long string's characters,
which a step holds as a block but the page shows as the string's text, are
numbered after all of those.

Runs once over a finished run's steps and its end, after gdb is done: the
blocks shown are only known then."""

from __future__ import annotations

import json
import re

# Where a block's id stands in a step's JSON: a pointer to it, a block of
# the heap (every block starts with its type), a deleted block, an end's block.
SHOWN = re.compile(r'"(?:ref|dangling|block)":"b(\d+)"|"b(\d+)":\{"type":|"deleted":\[([^\]]*)\]')
MENTIONED = re.compile(r"\bblock #(\d+)")
# A heap block that holds a std::string's characters, and nothing else.
STRING_BLOCK = re.compile(r'"b\d+":\{"type":"char\[\]","text":"(?:[^"\\]|\\.)*","string":true\}')

_DUMP = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), allow_nan=False).encode


def shown_serials(steps: list[str]) -> tuple[set[int], set[int]]:
    """The allocation numbers of every block the steps show or point at, and
    of those among them shown only as a string's characters."""
    found: set[int] = set()
    blocks: set[int] = set()
    strings: set[int] = set()
    for text in steps:
        for match in SHOWN.finditer(text):
            pointed, block, deleted = match.groups()
            if block:
                (strings if STRING_BLOCK.match(text, match.start()) else blocks).add(int(block))
            if pointed or block:
                found.add(int(pointed or block))
            elif deleted:
                found.update(int(each) for each in re.findall(r'"b(\d+)"', deleted))
    return found, strings - blocks


def renamed_value(value, names: dict[str, str]):
    """The value with every pointer's block renamed."""
    if isinstance(value, dict):
        out = {}
        for key, item in value.items():
            if key in ("ref", "dangling") and isinstance(item, str):
                out[key] = names.get(item, item)
            else:
                out[key] = renamed_value(item, names)
        return out
    if isinstance(value, list):
        return [renamed_value(item, names) for item in value]
    return value


def renamed_step(step: dict, names: dict[str, str]) -> dict:
    """An encoded step (a keyframe or a change) with its blocks renamed."""
    out: dict = {}
    for key, value in step.items():
        if key in ("heap", "blocks", "block_cells"):
            out[key] = {names.get(name, name): renamed_value(block, names) for name, block in value.items()}
        elif key == "deleted":
            out[key] = [names.get(name, name) for name in value]
        elif key in ("line", "out", "file", "input"):
            out[key] = value
        else:
            out[key] = renamed_value(value, names)
    return out


def renumbered(end: dict, steps: list[str]) -> tuple[dict, list[str]]:
    """The end and the steps (each encoded as JSON text) with the blocks
    numbered in the order they were made, counting only those the steps
    show; a block the end names that no step showed comes after them."""
    serials, strings = shown_serials(steps)
    extra = [int(end["block"][1:])] if isinstance(end.get("block"), str) and end["block"][1:].isdigit() else []
    extra += [int(number) for number in MENTIONED.findall(str(end.get("message", "")))]
    order = sorted(serials - strings) + sorted(set(extra) - serials) + sorted(strings)
    numbers = {serial: index for index, serial in enumerate(order, 1)}
    if all(serial == number for serial, number in numbers.items()):
        return end, steps
    names = {f"b{serial}": f"b{number}" for serial, number in numbers.items()}
    steps = [_DUMP(renamed_step(json.loads(text), names)) for text in steps]
    end = dict(end)
    if "block" in end:
        end["block"] = names.get(end["block"], end["block"])
    if "unfreed" in end:
        end["unfreed"] = [names.get(name, name) for name in end["unfreed"]]
    if isinstance(end.get("message"), str):
        end["message"] = MENTIONED.sub(lambda found: f"block #{numbers.get(int(found.group(1)), found.group(1))}",
                                       end["message"])
    return end, steps
