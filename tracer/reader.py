"""Reads traces of format 5, 4, 3 and 2 (docs/trace/FORMAT.md): rebuilds any step's whole
state from the keyframe before it and the changes after that keyframe.

    from reader import Trace
    trace = Trace.load("docs/trace/nodechain.json")
    trace.step(57)         # {"line": ..., "stdout": ..., "frames": ..., "heap": ...}
    for step in trace.steps(): ...

A rebuilt step has the keys, in this order, of a whole step: line, stdout,
frames, globals (when the program has any), heap, then those that hold for
that step alone (returned). Rebuilt steps share the values they did not
change with the steps before them: read them, never change them.
"""

from __future__ import annotations

import bisect
import json
from pathlib import Path

FORMAT = 5
# Format 3 only added keys to 2, 4 keys and input carried over, and 5 a
# block's maker: all read alike.
READABLE = (2, 3, 4, 5)
# The keys of a step that carry over to the next step unless a change says
# otherwise; every other key of a step holds for that step alone.
STATE_KEYS = ("frames", "globals", "heap")
# Kept from step to step like the state, from format 4 on: a change holds
# `input` only where the program has read more.
CARRIED_KEYS = ("input",)


class TraceFormatError(ValueError):
    """A file that is not a trace this reader can read."""


def is_keyframe(encoded: dict) -> bool:
    return "frames" in encoded


def from_keyframe(encoded: dict) -> dict:
    """A keyframe's state, and what the program has read, without its output."""
    return {key: encoded[key] for key in CARRIED_KEYS + STATE_KEYS if key in encoded}


def apply(state: dict, change: dict) -> dict:
    """The state after one change: frames popped, changed and pushed, globals
    set, heap blocks made, changed and deleted. state is left as it was."""
    frames = list(state["frames"])
    popped = change.get("pop", 0)
    if popped:
        del frames[len(frames) - popped:]
    for frame_change in change.get("changed", ()):
        index = frame_change["frame"]
        frame = dict(frames[index])
        for key, value in frame_change.items():
            if key not in ("frame", "locals", "gone"):
                frame[key] = value
        if "locals" in frame_change or "gone" in frame_change:
            gone = set(frame_change.get("gone", ()))
            local_values = {name: value for name, value in frame["locals"].items() if name not in gone}
            local_values.update(frame_change.get("locals", {}))
            frame["locals"] = local_values
        frames[index] = frame
    frames.extend(change.get("push", ()))
    result: dict = {}
    for key in CARRIED_KEYS:
        if key in change or key in state:
            result[key] = change.get(key, state.get(key))
    result["frames"] = frames
    if "globals" in state or "globals" in change:
        result["globals"] = dict(state.get("globals", {}), **change.get("globals", {}))
    heap = state["heap"]
    if "blocks" in change or "deleted" in change:
        deleted = set(change.get("deleted", ()))
        heap = {name: block for name, block in heap.items() if name not in deleted}
        heap.update(change.get("blocks", {}))
    result["heap"] = heap
    return result


DELTA_KEYS = ("line", "out", "pop", "changed", "push", "globals", "blocks", "deleted")


def whole_step(line: int, stdout: str, state: dict, encoded: dict) -> dict:
    """A step as a whole, its keys in the order of the format: its line, its
    file, its output so far, its input, the state, then the keys of the
    encoded step that hold for it alone."""
    step: dict = {"line": line}
    if "file" in encoded:
        step["file"] = encoded["file"]
    step["stdout"] = stdout
    for key in CARRIED_KEYS + STATE_KEYS:
        if key in state:
            step[key] = state[key]
    skip = STATE_KEYS + ("line", "out") if is_keyframe(encoded) else DELTA_KEYS
    for key, value in encoded.items():
        if key not in skip and key not in CARRIED_KEYS and key != "file":
            step[key] = value
    return step


class Trace:
    """A trace of format 5, 4, 3 or 2, its steps rebuilt on demand."""

    def __init__(self, data: dict):
        if not isinstance(data, dict) or data.get("format") not in READABLE:
            raise TraceFormatError(f"not a trace of format {FORMAT}")
        encoded = data.get("steps")
        if not isinstance(encoded, list) or not encoded or not is_keyframe(encoded[0]):
            raise TraceFormatError("a trace's steps must start with a keyframe")
        self.data = data
        self.header = {key: value for key, value in data.items() if key != "steps"}
        self.encoded = encoded
        self.output = "".join(step.get("out", "") for step in encoded)
        self.output_ends = []
        end = 0
        for step in encoded:
            end += len(step.get("out", ""))
            self.output_ends.append(end)
        self.keyframes = [index for index, step in enumerate(encoded) if is_keyframe(step)]
        self._last: tuple[int, dict] | None = None

    @classmethod
    def load(cls, path: str | Path) -> "Trace":
        with open(path, encoding="utf-8") as file:
            try:
                data = json.load(file)
            except ValueError as error:
                raise TraceFormatError(f"{path}: not JSON: {error}") from None
        return cls(data)

    def __len__(self) -> int:
        return len(self.encoded)

    def _state(self, index: int) -> dict:
        """The state at step index: from the step last rebuilt when no
        keyframe lies between, else from the nearest keyframe before it."""
        keyframe = self.keyframes[bisect.bisect_right(self.keyframes, index) - 1]
        last = self._last
        if last is not None and keyframe <= last[0] <= index:
            start, state = last
        else:
            start, state = keyframe, from_keyframe(self.encoded[keyframe])
        for position in range(start + 1, index + 1):
            state = apply(state, self.encoded[position])
        self._last = (index, state)
        return state

    def step(self, index: int) -> dict:
        """Step index (from 0) as a whole."""
        if not 0 <= index < len(self.encoded):
            raise IndexError(f"step {index} of a trace of {len(self.encoded)} steps")
        state = self._state(index)
        encoded = self.encoded[index]
        stdout = self.output[: self.output_ends[index]]
        return whole_step(encoded["line"], stdout, state, encoded)

    def steps(self) -> list[dict]:
        return [self.step(index) for index in range(len(self.encoded))]

    def expanded(self) -> dict:
        """The whole trace, every step as a whole."""
        return dict(self.header, steps=self.steps())


def expanded_text(trace: Trace) -> str:
    """The trace with every step as a whole, one step a line, as
    `trace.py --expand` prints it."""
    head = json.dumps(trace.header, ensure_ascii=False, separators=(",", ":"))
    lines = [json.dumps(step, ensure_ascii=False, separators=(",", ":")) for step in trace.steps()]
    return head[:-1] + ',"steps":[\n' + ",\n".join(lines) + "\n]}\n"
