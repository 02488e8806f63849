"""Writes the steps of a trace in format 5 (docs/trace/FORMAT.md): a whole
state every `every` steps (a keyframe), and between keyframes only what
changed since the step before; of a large value that changed in a few
places (an array's element, a block's field), only those cells.

    encoder = StepEncoder(every=100)
    text = encoder.encode(step)   # a whole step in, its encoded JSON out

Every change is checked by rebuilding the step with the reader: a step
whose change would not rebuild it byte for byte becomes a keyframe, so the
reader always gives back exactly the steps that went in.
"""

from __future__ import annotations

import json
import operator

from reader import CARRIED_KEYS, STATE_KEYS, apply, from_keyframe, whole_step

KEYFRAME_EVERY = 100


_ENCODER = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def dump(value: object) -> str:
    return _ENCODER.encode(value)


def same_value(a: object, b: object) -> bool:
    """Whether two values are written as the same bytes: at once where they
    are one object (the tracer keeps a value's object while it stays the
    same), or are equal numbers or strings of one type, or lists or objects
    of the same objects (a list rebuilt from a few cells holds the step's
    own elements); else by writing both out. Values of two types are never
    written alike (1, 1.0 and true differ); equal floats may be (0.0, -0.0)."""
    if a is b:
        return True
    kind = type(a)
    if kind is not type(b):
        return False
    if kind is int or kind is str:
        return a == b
    if kind is list:
        assert isinstance(a, list) and isinstance(b, list)
        if len(a) == len(b) and all(map(operator.is_, a, b)):
            return True
    elif kind is dict:
        assert isinstance(a, dict) and isinstance(b, dict)
        if list(a) == list(b) and all(map(operator.is_, a.values(), b.values())):
            return True
    return dump(a) == dump(b)


def same_mapping(a: dict, b: dict) -> bool:
    """same_value for mappings (locals, globals, blocks), name by name."""
    if a is b:
        return True
    return list(a) == list(b) and all(map(same_value, a.values(), b.values()))


def same(rebuilt: dict, step: dict) -> bool:
    """Whether two steps are written as the same bytes, keys in order. The
    output so far is compared as a string; the frames, the globals and the
    heap value by value, skipping a value that is one object in both, as
    most are: a large array written out twice at every step would cost
    more than reading it."""
    if list(rebuilt) != list(step) or rebuilt["stdout"] != step["stdout"]:
        return False
    for key, value in step.items():
        before = rebuilt[key]
        if key in ("heap", "globals"):
            if not same_mapping(before, value):
                return False
        elif key == "frames":
            if len(before) != len(value):
                return False
            for old, new in zip(before, value):
                if old is new:
                    continue
                if list(old) != list(new):
                    return False
                for name, part in new.items():
                    if not (same_mapping(old[name], part) if name == "locals" else same_value(old[name], part)):
                        return False
        elif key != "stdout" and not same_value(before, value):
            return False
    return True


# The object forms of a value that stand for one thing (a pointer, a char,
# an enumerator, a value never given one): a change gives them whole, never
# their keys one by one, so a cell never holds a bare block id.
VALUE_FORMS = frozenset(("ref", "dangling", "frame", "global", "text", "function", "unset", "invalid",
                         "char", "enum", "more"))
# Cells a change gives of one value, at most; past them it gives the value whole.
CELLS_MOST = 16


def cells_between(old: object, new: object) -> list | None:
    """The cells that turn the value old into new, each [path, value], the
    path the list indices and object keys down to the cell: [] where nothing
    differs, None where new is better given whole (its own shape changed,
    more than CELLS_MOST cells did, or the cells would be no shorter).
    Parts that compare equal count as the same, as for a whole value: where
    only their JSON differs (1 and true), the rebuilt step does, and the
    encoder writes a keyframe instead."""
    found: list = []
    if not _cells(old, new, [], found) or (found and not found[0][0]):
        return None
    if found:
        size = len(dump(found))
        if size >= least_size(new) and size >= len(dump(new)):
            return None
    return found


def least_size(value: object) -> int:
    """A length that value's JSON is at least: a list's brackets, an element
    and a comma each; an object's braces, a key with its quotes and colon,
    a value and a comma each. Spares writing a large value out to learn
    that a few cells are shorter."""
    if isinstance(value, list):
        return 2 * len(value) + 1
    if isinstance(value, dict):
        return sum(len(key) + 4 for key in value) + 1
    return 1


def first_differing(old, new) -> int:
    """The first index where two sequences of one length differ (they do),
    found by comparing halves, each comparison done by the sequence (for
    bytes, one memcmp)."""
    low, high = 0, len(new)  # old[:low] == new[:low], old[:high] != new[:high]
    while high - low > 1:
        middle = (low + high) // 2
        if old[:middle] == new[:middle]:
            low = middle
        else:
            high = middle
    return low


def last_differing(old, new) -> int:
    """The last index where two sequences of one length differ (they do)."""
    low, high = 0, len(new)  # old[high:] == new[high:], old[low:] != new[low:]
    while high - low > 1:
        middle = (low + high) // 2
        if old[middle:] == new[middle:]:
            high = middle
        else:
            low = middle
    return low


def differing(old: list, new: list) -> range:
    """The indices from the first to the last where two lists of one length
    differ."""
    if old == new:
        return range(0)
    return range(first_differing(old, new), last_differing(old, new) + 1)


def _cells(old: object, new: object, path: list, found: list) -> bool:
    """Adds to found the cells under path that turn old into new; False once
    there are too many."""
    if old is new:
        return True
    if type(old) is type(new):
        if isinstance(new, list):
            assert isinstance(old, list)
            if len(old) == len(new):
                for index in differing(old, new):
                    before, after = old[index], new[index]
                    if before is not after and before != after and not _cells(before, after, path + [index], found):
                        return False
                return True
        elif isinstance(new, dict):
            assert isinstance(old, dict)
            if list(old) == list(new) and VALUE_FORMS.isdisjoint(new):
                for key, after in new.items():
                    before = old[key]
                    if before is not after and before != after and not _cells(before, after, path + [key], found):
                        return False
                return True
        elif old == new:
            return True
    found.append([path, new])
    return len(found) <= CELLS_MOST


def value_changes(old: dict, new: dict) -> tuple[dict, dict, list]:
    """(set, cells, dropped) that turn the mapping old (of locals, globals or
    blocks) into new, order included: the values new or given whole, the
    cells of the others that changed in a few places, and the names gone."""
    dropped = [name for name in old if name not in new]
    changed: dict = {}
    cells: dict = {}
    for name, value in new.items():
        if name not in old:
            changed[name] = value
        elif old[name] is not value and old[name] != value:
            found = cells_between(old[name], value)
            if found is None:
                changed[name] = value
            elif found:
                cells[name] = found
    # A new name lands after the others; where the order would come out
    # otherwise (an inner block's variable hides an outer one), all are set anew.
    kept = [name for name in old if name in new]
    if list(new) != kept + [name for name in new if name not in old]:
        return dict(new), {}, list(old)
    return changed, cells, dropped


def frame_change(index: int, before: dict, after: dict) -> dict | None:
    """How frame index changed, or None when it did not."""
    change: dict = {"frame": index}
    for key, value in after.items():
        if key != "locals" and before.get(key) != value:
            change[key] = value
    changed, cells, gone = value_changes(before.get("locals", {}), after.get("locals", {}))
    if gone:
        change["gone"] = gone
    if changed:
        change["locals"] = changed
    if cells:
        change["cells"] = cells
    return change if len(change) > 1 else None


def change_between(before: dict, after: dict) -> dict | None:
    """The change from one whole step to the next, or None where a change
    cannot say it (then the step becomes a keyframe)."""
    if not after["stdout"].startswith(before["stdout"]):
        return None
    change: dict = {"line": after["line"]}
    if len(after["stdout"]) > len(before["stdout"]):
        change["out"] = after["stdout"][len(before["stdout"]):]
    old_frames, new_frames = before["frames"], after["frames"]
    kept = 0
    while (kept < min(len(old_frames), len(new_frames))
           and old_frames[kept].get("function") == new_frames[kept].get("function")):
        kept += 1
    if len(old_frames) > kept:
        change["pop"] = len(old_frames) - kept
    changed = [c for c in (frame_change(i, old_frames[i], new_frames[i]) for i in range(kept)) if c]
    if changed:
        change["changed"] = changed
    if len(new_frames) > kept:
        change["push"] = new_frames[kept:]
    if "globals" in after:
        set_globals, global_cells, gone = value_changes(before.get("globals", {}), after["globals"])
        if gone:
            return None
        if set_globals:
            change["globals"] = set_globals
        if global_cells:
            change["global_cells"] = global_cells
    elif "globals" in before:
        return None
    blocks, block_cells, deleted = ({}, {}, []) if before["heap"] is after["heap"] else \
        value_changes(before["heap"], after["heap"])
    if blocks:
        change["blocks"] = blocks
    if block_cells:
        change["block_cells"] = block_cells
    if deleted:
        change["deleted"] = deleted
    for key in CARRIED_KEYS:
        if key in before and key not in after:
            return None
        if key in after and before.get(key) != after[key]:
            change[key] = after[key]
    for key, value in after.items():
        if key not in ("line", "stdout") + STATE_KEYS + CARRIED_KEYS:
            change[key] = value
    return change


class StepEncoder:
    """Encodes whole steps, one after another, as format 5's steps."""

    def __init__(self, every: int = KEYFRAME_EVERY):
        self.every = max(1, every)
        self.count = 0
        self.since_keyframe = 0
        self.before: dict | None = None
        self.state: dict | None = None

    def encode(self, step: dict) -> str:
        """The step's line of the trace: a change, or a keyframe every
        `every` steps and wherever a change would not rebuild the step."""
        text = None
        if self.before is not None and self.state is not None and self.since_keyframe + 1 < self.every:
            change = change_between(self.before, step)
            if change is not None:
                state = apply(self.state, change)
                rebuilt = whole_step(step["line"], step["stdout"], state, change)
                if same(rebuilt, step):
                    text = dump(change)
                    # The step's own state, written as the rebuilt one: what
                    # the next step keeps of it is then compared by identity.
                    for key in STATE_KEYS:
                        if key in step:
                            state[key] = step[key]
                    self.state = state
                    self.since_keyframe += 1
        if text is None:
            before = self.before["stdout"] if self.before is not None else ""
            if not step["stdout"].startswith(before):
                raise ValueError("a step's output must go on from the output of the step before")
            keyframe = {"line": step["line"]}
            if len(step["stdout"]) > len(before):
                keyframe["out"] = step["stdout"][len(before):]
            keyframe.update((key, value) for key, value in step.items() if key not in ("line", "stdout"))
            text = dump(keyframe)
            self.state = from_keyframe(step)
            self.since_keyframe = 0
        self.before = step
        self.count += 1
        return text
