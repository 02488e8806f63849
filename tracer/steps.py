"""Writes the steps of a trace in format 4 (docs/trace/FORMAT.md): a whole
state every `every` steps (a keyframe), and between keyframes only what
changed since the step before.

    encoder = StepEncoder(every=100)
    text = encoder.encode(step)   # a whole step in, its encoded JSON out

Every change is checked by rebuilding the step with the reader: a step
whose change would not rebuild it byte for byte becomes a keyframe, so the
reader always gives back exactly the steps that went in.
"""

from __future__ import annotations

import json

from reader import CARRIED_KEYS, STATE_KEYS, apply, from_keyframe, whole_step

KEYFRAME_EVERY = 100


_ENCODER = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def dump(value: object) -> str:
    return _ENCODER.encode(value)


def same(rebuilt: dict, step: dict) -> bool:
    """Whether two steps are written as the same bytes. The output so far
    is compared as a string, and the heap block by block, skipping a block
    that is one object in both (the tracer keeps a block's object while it
    stays the same): both would otherwise be written out at every step."""
    if list(rebuilt) != list(step) or rebuilt["stdout"] != step["stdout"]:
        return False
    old, new = rebuilt.get("heap", {}), step.get("heap", {})
    if old is not new:
        if list(old) != list(new):
            return False
        if not all(a is b or dump(a) == dump(b) for a, b in zip(old.values(), new.values())):
            return False
    return dump(dict(rebuilt, stdout=None, heap=None)) == dump(dict(step, stdout=None, heap=None))


def frame_change(index: int, before: dict, after: dict) -> dict | None:
    """How frame index changed, or None when it did not."""
    change: dict = {"frame": index}
    for key, value in after.items():
        if key != "locals" and before.get(key) != value:
            change[key] = value
    old, new = before.get("locals", {}), after.get("locals", {})
    gone = [name for name in old if name not in new]
    changed = {name: value for name, value in new.items() if name not in old or old[name] != value}
    # A new local lands after the others; where the order would come out
    # otherwise (an inner block's variable hides an outer one), all are set anew.
    kept = [name for name in old if name in new]
    if list(new) != kept + [name for name in new if name not in old]:
        gone, changed = list(old), dict(new)
    if gone:
        change["gone"] = gone
    if changed:
        change["locals"] = changed
    return change if len(change) > 1 else None


def keyed_changes(old: dict, new: dict) -> tuple[dict, list]:
    """(set, deleted) that turn the mapping old into new, order included."""
    deleted = [name for name in old if name not in new]
    changed = {name: value for name, value in new.items() if name not in old or old[name] != value}
    kept = [name for name in old if name in new]
    if list(new) != kept + [name for name in new if name not in old]:
        deleted, changed = list(old), dict(new)
    return changed, deleted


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
        set_globals, gone = keyed_changes(before.get("globals", {}), after["globals"])
        if gone:
            return None
        if set_globals:
            change["globals"] = set_globals
    elif "globals" in before:
        return None
    blocks, deleted = ({}, []) if before["heap"] is after["heap"] else keyed_changes(before["heap"], after["heap"])
    if blocks:
        change["blocks"] = blocks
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
    """Encodes whole steps, one after another, as format 4's steps."""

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
                    # The step's own heap, equal to the rebuilt one: the next
                    # step that keeps it then compares it by identity alone.
                    state["heap"] = step["heap"]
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
