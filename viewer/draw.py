#!/usr/bin/env python3
"""Chooses the pictures of the structures from the programs' traces, and
writes the pages that show them.

Every picture is a moment of a real run, read from memory by the tracer, and
drawn by the step-through page's own code (viewer/pictures.js, with
layout.js and scene.js): a pointer is an arrow to where it points, a block
that nothing reaches any more is drawn as lost, and a pointer to a deleted
block as dangling. The pages' quoted output and the counts their prose states
come from the same traces.

Usage: draw.py TRACE_DIR OUT_DIR TEMPLATE...
Reads TRACE_DIR/{nodechain,lifodemo,factorials}.json and writes
OUT_DIR/pictures.json, the plan of the pictures (which step of which trace,
the lines printed above it), which pictures.js draws, and for each template
X.md.in the page OUT_DIR/X.md. In a template:
  {{nodechain-3}}           a line of its own: what that step printed, then its picture
  {{picture:nodechain-3}}   a line of its own: the picture alone
  {{output:lifodemo}}       a line of its own: the program's whole output
  {{count:lifodemo-4.lines}} anywhere: a count, in words (see counts())
  {{step:nodechain-3}}      anywhere: the number of the picture's step in the trace, from 1
  {{title:nodechain-3}}     anywhere: the title of the picture's section, as its header prints it
Every picture must be used by some page, and every name must exist.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tracer"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import reader  # noqa: E402

PROGRAMS = ("nodechain", "lifodemo", "factorials")


class DrawError(Exception):
    pass


def text_of(value):
    """A value as the program would print it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float, str)):
        return str(value)
    return "?"


def is_pointer(value):
    return value is None or (isinstance(value, dict) and
                             ("ref" in value or "dangling" in value or "invalid" in value or
                              "frame" in value))


def lines_of(text):
    return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")


def fields_of(heap, block):
    return heap[block].get("fields") or {}


def reachable(heap, roots):
    """The blocks that the values in roots lead to, by way of any pointer."""
    seen = set()
    todo = list(roots)
    while todo:
        value = todo.pop()
        if isinstance(value, list):
            todo.extend(value)
        elif isinstance(value, dict):
            if "ref" in value:
                block = value["ref"]
                if block in heap and block not in seen:
                    seen.add(block)
                    todo.extend(fields_of(heap, block).values())
            elif not is_pointer(value):
                todo.extend(value.values())
    return seen


def chain_from(heap, start, seen):
    """The blocks from start on, each followed by the first block it points
    at, until a block already in seen; adds them to seen."""
    chain = []
    block = start
    while block in heap and block not in seen:
        seen.add(block)
        chain.append(block)
        block = next((value["ref"] for value in fields_of(heap, block).values()
                      if isinstance(value, dict) and value.get("ref") in heap), None)
    return chain


def printed_lines(text):
    """The lines a step printed, without section headers and empty lines."""
    return [line for line in lines_of(text) if line and not line.startswith("=== ")]


class Trace:
    def __init__(self, data):
        self.data = data
        self.name = data["program"]
        # Every step whole, rebuilt by the tracer's reader.
        self.steps = reader.Trace(data).steps()
        self.code = data["code"].split("\n")

    def code_at(self, line):
        return self.code[line - 1] if 0 < line <= len(self.code) else ""

    def main_steps(self):
        """Indexes of the steps where main alone is running."""
        return [i for i, step in enumerate(self.steps) if len(step["frames"]) == 1]


class Picture:
    def __init__(self, name, program, step, printed, alt, counts=None, title=None, previous=None, numbered=False,
                 notes=None):
        self.name = name
        self.program = program
        self.title = title  # the section's header, where it has one
        self.step = step  # index into the trace's steps
        self.previous = previous  # the step whose memory the yellow marks compare with
        self.printed = printed
        self.numbered = numbered
        self.notes = notes or []  # [frame index, text] written beside a frame
        self.alt = alt
        self.counts = counts or {}

    def plan(self):
        return {"name": self.name, "program": self.program, "step": self.step, "previous": self.previous,
                "printed": self.printed, "numbered": self.numbered, "notes": self.notes, "alt": self.alt}


def lost_blocks(step):
    """The blocks no variable leads to any more."""
    every_local = [local for frame in step["frames"] for local in frame["locals"].values()]
    every_local += list(step.get("globals", {}).values())
    return set(step["heap"]) - reachable(step["heap"], every_local)


def structures(step):
    """main's locals that hold pointers, in declaration order: the lists and stacks."""
    main = step["frames"][0]["locals"]
    return [(name, value) for name, value in main.items()
            if isinstance(value, dict) and not is_pointer(value) and
            any(is_pointer(field) for field in value.values())]


def chain_values(step, root):
    """The values of the chain a structure's first pointer leads to."""
    pointer = next(value for value in root.values() if is_pointer(value))
    start = pointer.get("ref") if isinstance(pointer, dict) else None
    heap = step["heap"]
    return [text_of(fields_of(heap, block).get("data")) for block in chain_from(heap, start, set())]


def single_picture(trace, name, call, printed, previous, alt_title):
    """The structure that main's call at step index call works on, as in
    `list.traverse();`, drawn at the step after the call, once its lines are
    printed."""
    index = next(i for i in trace.main_steps() if i > call)
    step = trace.steps[index]
    found = dict(structures(step))
    used = re.match(r"\s*(\w+)\.", trace.code_at(trace.steps[call]["line"]))
    if used and used.group(1) in found:
        root_name = used.group(1)
    elif len(found) == 1:
        root_name = next(iter(found))
    else:
        raise DrawError(f"{name}: cannot tell which structure step {call + 1} shows")
    root = found[root_name]
    previous_heap = trace.steps[previous]["heap"] if previous is not None else {}
    new_blocks = set(step["heap"]) - set(previous_heap)
    pointers = ", ".join(f"{p} → {describe(step, v)}" for p, v in root.items() if is_pointer(v))
    values = chain_values(step, root)
    alt = f"{alt_title or root_name}: {' → '.join(values + ['NULL'])}; {pointers}"
    lost = lost_blocks(step)
    if lost:
        alt += f"; {len(lost)} lost block(s)"
    return Picture(name, trace.name, index, printed, alt,
                   {"new": len(new_blocks), "lines": len(printed), "nodes": len(step["heap"])}, previous=previous)


def describe(step, value):
    if value is None:
        return "NULL"
    if "ref" in value and value["ref"] in step["heap"]:
        return text_of(fields_of(step["heap"], value["ref"]).get("data"))
    if "dangling" in value:
        return "a deleted block"
    return "?"


def list_pictures(trace):
    """nodechain: one picture per section, once its last call has run,
    which prints the list (or, in the search, the last search)."""
    mains = trace.main_steps()
    starts = [i for i in mains if '"' in trace.code_at(trace.steps[i]["line"]) and
              "===" in trace.code_at(trace.steps[i]["line"])]
    if not starts:
        raise DrawError("nodechain: no section header in main")
    ends = starts[1:] + [next(i for i in reversed(mains))]
    pictures = []
    previous = None
    for n, (start, end) in enumerate(zip(starts, ends), 1):
        calls = [i for i in mains if start < i < end and
                 re.match(r"\s*\w+\.\w+\(", trace.code_at(trace.steps[i]["line"]))]
        last = calls[-1] if calls else start
        before = trace.steps[start]["stdout"]
        after = trace.steps[end]["stdout"]
        section = after[len(before):]
        title = next((line[4:-4] for line in lines_of(section) if line.startswith("=== ")), "")
        picture = single_picture(trace, f"nodechain-{n}", last, printed_lines(section), previous, title)
        picture.title = title
        previous = picture.step
        pictures.append(picture)
    return pictures


def stack_pictures(trace):
    """lifodemo: a picture once each display has run, then the drain at
    main's closing brace, whose printed lines are numbered in the order the pops come."""
    mains = trace.main_steps()
    displays = [i for i in mains if ".display()" in trace.code_at(trace.steps[i]["line"])]
    pictures = []
    previous = None
    mark = ""
    for n, index in enumerate(displays, 1):
        # What was printed since the last picture, the display included.
        following = next(i for i in mains if i > index)
        after = trace.steps[following]["stdout"]
        printed = printed_lines(after[len(mark):])
        mark = after
        picture = single_picture(trace, f"lifodemo-{n}", index, printed, previous, None)
        previous = picture.step
        pictures.append(picture)

    # The drain: main at its closing brace, before its locals are destroyed.
    brace = next((i for i in mains if trace.code_at(trace.steps[i]["line"]).strip() == "}"), None)
    if brace is None:
        raise DrawError("lifodemo: the trace never reaches main's closing brace")
    step = trace.steps[brace]
    drain_text = trace.steps[-1]["stdout"][len(step["stdout"]):]
    printed = printed_lines(drain_text)
    # Destroyed in the reverse order of their construction.
    alts = [f"{root_name} top → {' → '.join(chain_values(step, root) + ['NULL'])}"
            for root_name, root in reversed(structures(step))]
    alt = "The stacks drain: " + ", then ".join(alts)
    pictures.append(Picture(f"lifodemo-{len(displays) + 1}", trace.name, brace, printed, alt,
                            {"lines": len(printed), "new": 0, "nodes": len(step["heap"])}, previous=brace,
                            numbered=True))
    return pictures


def recursion_pictures(trace):
    """factorials: the calls of the last factorial printed, at the deepest
    point of its recursion, and the values they returned."""
    depth = [sum(1 for f in s["frames"] if f["function"] != "main") for s in trace.steps]
    deepest = max(depth)
    if deepest == 0:
        raise DrawError("factorials: no call below main")
    index = max(i for i, d in enumerate(depth) if d == deepest)
    frames = trace.steps[index]["frames"][1:]
    # Values returned by those calls, innermost first, as they come back.
    returns = []
    for step in trace.steps[index + 1:]:
        if "returned" in step:
            returns.append(step["returned"]["value"])
        if len(returns) == len(frames):
            break
    if len(returns) != len(frames):
        raise DrawError("factorials: the calls at the deepest point did not all return")
    returns.reverse()  # outermost first, like frames
    last_line = lines_of(trace.steps[-1]["stdout"])[-1]
    calls = [f"{frame['function']}({text_of(next(iter(frame['locals'].values()), ''))})" for frame in frames]
    alt = (f"{calls[0]} calls down to {calls[-1]}; the values "
           f"{', '.join(text_of(v) for v in reversed(returns))} come back up")
    notes = [[n + 1, f"returns {text_of(value)}"] for n, value in enumerate(returns)]
    return [Picture("factorials-1", trace.name, index, [last_line], alt, {"frames": deepest, "lines": 1},
                    previous=index, notes=notes)]


NUMBER_WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                "eleven", "twelve"]


def counts(traces, pictures):
    """The numbers a page may state: {{count:<program>.lines}} (lines of its
    output), {{count:<picture>.new}} (nodes new since the picture before),
    {{count:<picture>.lines}} (lines the picture's step printed),
    {{count:<picture>.nodes}} (nodes on the heap), {{count:factorials-1.frames}}
    (calls of fact on the call stack at the deepest point)."""
    found = {}
    for trace in traces.values():
        found[f"{trace.name}.lines"] = len(lines_of(trace.steps[-1]["stdout"]))
        found[f"{trace.name}.steps"] = len(trace.steps)
    for picture in pictures.values():
        for key, value in picture.counts.items():
            found[f"{picture.name}.{key}"] = value
    return found


def in_words(number):
    return NUMBER_WORDS[number] if 0 <= number < len(NUMBER_WORDS) else f"{number:,}"


def render_page(template_path, traces, pictures, pictures_url):
    with open(template_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    numbers = counts(traces, pictures)
    used = set()
    source = os.path.basename(template_path)

    def inline(match, lineno):
        kind, name = match.group(1), match.group(2)
        if kind == "count":
            if name not in numbers:
                raise DrawError(f"{source}:{lineno}: no count {name}; known: {', '.join(sorted(numbers))}")
            return in_words(numbers[name])
        if kind == "title":
            if name not in pictures or pictures[name].title is None:
                raise DrawError(f"{source}:{lineno}: no section title for {name}")
            return pictures[name].title
        if kind == "step":
            if name not in pictures:
                raise DrawError(f"{source}:{lineno}: no picture {name}")
            return str(pictures[name].step + 1)
        raise DrawError(f"{source}:{lineno}: unknown {{{{{kind}:...}}}}")

    out = [f"<!-- Written by `cmake --workflow --preset docs` from docs/{source}: edit that file. -->"]
    for lineno, line in enumerate(lines, 1):
        whole = re.fullmatch(r"\{\{(?:(picture|output):)?([A-Za-z0-9-]+)\}\}", line)
        if whole:
            kind, name = whole.group(1), whole.group(2)
            if kind == "output":
                if name not in traces:
                    raise DrawError(f"{source}:{lineno}: no program {name}")
                out += ["```text", *lines_of(traces[name].steps[-1]["stdout"]), "```"]
                continue
            if name not in pictures:
                raise DrawError(f"{source}:{lineno}: no picture {name}; pictures: {', '.join(pictures)}")
            picture = pictures[name]
            used.add(name)
            if kind is None:
                out += ["```text", *picture.printed, "```", ""]
            out.append(f"![{picture.alt}]({pictures_url}{name}.svg)")
            continue
        line = re.sub(r"\{\{(count|step|title):([A-Za-z0-9.-]+)\}\}", lambda m: inline(m, lineno), line)
        if "{{" in line:
            raise DrawError(f"{source}:{lineno}: a {{{{...}}}} that is not a line of its own or not known: {line}")
        out.append(line)
    return "\n".join(out), used


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    trace_dir, out_dir, templates = argv[1], argv[2], argv[3:]
    try:
        traces = {}
        for name in PROGRAMS:
            path = os.path.join(trace_dir, f"{name}.json")
            try:
                traces[name] = Trace(reader.Trace.load(path).data)
            except (OSError, ValueError, KeyError) as error:
                raise DrawError(f"cannot read the trace {path}: {error}") from error
            end = traces[name].data.get("end", {})
            if end.get("kind") != "exit" or end.get("status") != 0:
                raise DrawError(f"{name}: the traced run did not end normally: {end}")
        pictures = {}
        for picture in (list_pictures(traces["nodechain"]) + stack_pictures(traces["lifodemo"]) +
                        recursion_pictures(traces["factorials"])):
            pictures[picture.name] = picture
        pages = {}
        used = set()
        for template in templates:
            page = os.path.basename(template)[:-len(".in")]
            url = "pictures/" if page != "README.md" else "docs/pictures/"
            pages[page], page_used = render_page(template, traces, pictures, url)
            used |= page_used
        unused = [name for name in pictures if name not in used]
        if unused:
            raise DrawError(f"picture {unused[0]} is on no page: add a line {{{{{unused[0]}}}}} to a template")
        with open(os.path.join(out_dir, "pictures.json"), "w", encoding="utf-8") as f:
            json.dump([picture.plan() for picture in pictures.values()], f, ensure_ascii=False, indent=1)
            f.write("\n")
        for page, text in pages.items():
            with open(os.path.join(out_dir, page), "w", encoding="utf-8") as f:
                f.write(text)
    except DrawError as error:
        print(f"draw.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
