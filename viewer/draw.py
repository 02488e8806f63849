#!/usr/bin/env python3
"""Draws the pictures of the structures from the programs' traces, and writes
the pages that show them.

Every picture is a moment of a real run, read from memory by the tracer: a
pointer is drawn where it points, a node that nothing reaches any more is
drawn as lost, and a pointer to a released node as dangling. The pages'
quoted output and the counts their prose states come from the same traces.

Usage: draw.py TRACE_DIR OUT_DIR TEMPLATE...
Reads TRACE_DIR/{nodechain,lifodemo,factorials}.json and writes
OUT_DIR/pictures/<program>-<n>.dot, and for each template X.md.in the page
OUT_DIR/X.md. In a template:
  {{nodechain-3}}           a line of its own: what that step printed, then its picture
  {{picture:nodechain-3}}   a line of its own: the picture alone
  {{output:lifodemo}}       a line of its own: the program's whole output
  {{count:lifodemo-4.lines}} anywhere: a count, in words (see counts())
  {{step:nodechain-3}}      anywhere: the number of the picture's step in the trace, from 1
  {{title:nodechain-3}}     anywhere: the title of the picture's section, as its header prints it
Every picture must be used by some page, and every name must exist.
"""

import html
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tracer"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import reader  # noqa: E402

PROGRAMS = ("nodechain", "lifodemo", "factorials")


class DrawError(Exception):
    pass


# The one look of every picture. Graphviz measures the text in the first
# font, from Debian's fonts-dejavu-core, so the SVG is the same on every
# machine that has it; a browser without it falls back to a font of about
# the same width.
FONT = "DejaVu Sans,Verdana,sans-serif"
MONO = "DejaVu Sans Mono,Menlo,Consolas,monospace"
INK = "#1e293b"
NODE_FILL = "#dbeafe"
NEW_FILL = "#fde68a"
NEXT_FILL = "#eff6ff"
POINTER = "#b45309"
FAINT = "#64748b"
SCREEN = "#f1f5f9"
FAULT = "#dc2626"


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


def port_of(fields, name):
    """The DOT port of a field's cell. Arrows come in at the first cell."""
    return "first" if name == next(iter(fields)) else f"f_{name}"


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
    def __init__(self, name, step, printed, dot, alt, counts=None, title=None):
        self.name = name
        self.title = title  # the section's header, where it has one
        self.step = step  # index into the trace's steps
        self.printed = printed
        self.dot = dot
        self.alt = alt
        self.counts = counts or {}


def open_graph(printed, numbered=False):
    out = [
        "digraph G {",
        '  graph [rankdir=TB, bgcolor="white", pad=0.25, nodesep=0.35, ranksep=0.45, '
        f'labelloc=t, labeljust=l, fontname="{MONO}", fontsize=13];',
        f'  node [shape=plaintext, fontname="{FONT}", fontsize=14, fontcolor="{INK}"];',
        f'  edge [color="{INK}", arrowsize=0.8, penwidth=1.2, fontname="{FONT}", fontsize=12];',
    ]
    if printed:
        rows = "".join(
            f'<TR><TD ALIGN="LEFT">{html.escape((f"{n}  " if numbered else "") + line)}</TD></TR>'
            for n, line in enumerate(printed, 1))
        out.append(f'  label=<<TABLE BORDER="0" CELLBORDER="0" CELLSPACING="0" CELLPADDING="2" '
                   f'BGCOLOR="{SCREEN}">{rows}</TABLE>>;')
    return out


class HeapDrawing:
    """The heap of one step as chains of boxes, the pointers held by the
    roots (the locals of main) drawn above the node they point at."""

    def __init__(self, step, new_blocks, prefix="", badges=None):
        self.heap = step["heap"]
        self.new_blocks = new_blocks
        self.prefix = prefix
        self.badges = badges or {}
        self.lines = []
        self.freed = set()
        every_local = [local for frame in step["frames"] for local in frame["locals"].values()]
        self.lost = set(self.heap) - reachable(self.heap, every_local)

    def block_id(self, block):
        return f"{self.prefix}{block}"

    def target(self, value, side="w"):
        """The DOT end of an arrow for a pointer value, on the given side of
        what it points at."""
        if value is None:
            return None
        if "ref" in value and value["ref"] in self.heap:
            return f"{self.block_id(value['ref'])}:first:{side}"
        if "dangling" in value:
            node = f"{self.prefix}freed_{value['dangling']}"
            if node not in self.freed:
                self.freed.add(node)
                self.lines.append(
                    f'  {node} [label=<<FONT FACE="{MONO}" COLOR="{FAULT}">released: dangling</FONT>>];')
            return f"{node}:{side}"
        return None

    def block(self, block, badge_rows):
        info = self.heap[block]
        fields = fields_of(self.heap, block)
        fill = NEW_FILL if block in self.new_blocks else NODE_FILL
        heads = "".join(f'<TD BORDER="0"><FONT POINT-SIZE="10" COLOR="{FAULT if block in self.lost else FAINT}">'
                        f'{html.escape(name)}</FONT></TD>' for name in fields)
        cells = []
        for name, value in fields.items():
            port = port_of(fields, name)
            if is_pointer(value):
                cells.append(f'<TD PORT="{html.escape(port)}" BGCOLOR="{NEXT_FILL}" WIDTH="24"> </TD>')
            else:
                cells.append(f'<TD PORT="{html.escape(port)}" BGCOLOR="{fill}">{html.escape(text_of(value))}</TD>')
        if not fields:
            heads = (f'<TD BORDER="0"><FONT POINT-SIZE="10" COLOR="{FAINT}">'
                     f'{html.escape(str(info.get("type")))}</FONT></TD>')
            cells = [f'<TD PORT="first" BGCOLOR="{fill}">{html.escape(info.get("text", ""))}</TD>']
        rows = f"<TR>{heads}</TR><TR>{''.join(cells)}</TR>"
        if badge_rows:
            badge = self.badges.get(block, " ")
            rows += (f'<TR><TD BORDER="0" COLSPAN="{max(len(fields), 1)}"><FONT POINT-SIZE="11" '
                     f'COLOR="{POINTER}">{html.escape(badge)}</FONT></TD></TR>')
        colour = FAULT if block in self.lost else INK
        self.lines.append(f'  {self.block_id(block)} [label=<<TABLE BORDER="0" CELLBORDER="1" '
                          f'CELLSPACING="0" CELLPADDING="6" COLOR="{colour}">{rows}</TABLE>>];')

    def draw(self, root_name, root):
        """Draws the structure held by the local root_name (an object of
        pointer fields) and what it reaches; returns the DOT lines."""
        pointers = {name: value for name, value in root.items() if is_pointer(value)}
        seen = set()
        chains = []
        for value in pointers.values():
            if isinstance(value, dict) and value.get("ref") in self.heap and value["ref"] not in seen:
                chains.append(chain_from(self.heap, value["ref"], seen))
        lost_chains = []
        for block in sorted(self.lost, key=lambda b: int(b[1:])):
            if block not in seen:
                lost_chains.append(chain_from(self.heap, block, seen))
        badge_rows = bool(self.badges)
        null = f"{self.prefix}null"
        ranked = []
        for chain in chains:
            for block in chain:
                self.block(block, badge_rows)
            ranked.extend(chain)
        # NULL gets empty rows like a node's field names and badge, so that
        # the last arrow runs straight.
        badge_row = '<TR><TD><FONT POINT-SIZE="11"> </FONT></TD></TR>' if badge_rows else ""
        self.lines.append(
            f'  {null} [label=<<TABLE BORDER="0" CELLSPACING="0" CELLPADDING="6"><TR><TD><FONT '
            f'POINT-SIZE="10"> </FONT></TD></TR><TR><TD PORT="v"><FONT FACE="{MONO}" COLOR="{FAINT}">'
            f'NULL</FONT></TD></TR>{badge_row}</TABLE>>];')
        self.lines.append(f"  {{ rank=same; {' '.join(self.block_id(b) + ';' for b in ranked)} {null}; }}")
        for chain in lost_chains:
            for block in chain:
                self.block(block, badge_rows)
            self.lines.append(f"  {{ rank=same; {' '.join(self.block_id(b) + ';' for b in chain)} }}")
        if lost_chains:
            first = lost_chains[0][0]
            self.lines.append(f'  {self.prefix}lost [label="lost: nothing points here", fontcolor="{FAULT}"];')
            self.lines.append(f"  {self.prefix}lost -> {self.block_id(first)}:n [color=\"{FAULT}\", style=dashed];")
            if ranked:
                self.lines.append(f"  {self.block_id(ranked[0])} -> {self.prefix}lost [style=invis];")
        for block in ranked + [b for chain in lost_chains for b in chain]:
            fields = fields_of(self.heap, block)
            for name, value in fields.items():
                if not is_pointer(value):
                    continue
                end = self.target(value)
                port = f"{self.block_id(block)}:{port_of(fields, name)}:c"
                if value is None:
                    if block in ranked:
                        self.lines.append(f"  {port} -> {null}:v:w [tailclip=false];")
                    else:
                        self.lines.append(f"  {self.prefix}lostnull_{block} [label=<<FONT FACE=\"{MONO}\" "
                                          f"COLOR=\"{FAINT}\">NULL</FONT>>];")
                        self.lines.append(f"  {{ rank=same; {self.block_id(block)}; {self.prefix}lostnull_{block}; }}")
                        self.lines.append(f"  {port} -> {self.prefix}lostnull_{block}:w [tailclip=false];")
                elif end is not None:
                    colour = f', color="{FAULT}"' if "dangling" in value else ""
                    self.lines.append(f"  {port} -> {end} [tailclip=false{colour}];")
        for name, value in pointers.items():
            node = f"{self.prefix}p_{name}"
            self.lines.append(f'  {node} [label="{name}", fontname="{MONO}", fontcolor="{POINTER}"];')
            if value is None:
                end = f"{null}:n"
            elif "ref" in value and value["ref"] in self.heap:
                end = f"{self.block_id(value['ref'])}:n"
            else:
                end = self.target(value, "n")
            if end is None:
                self.lines.append(f'  {node}_bad [label="?", fontcolor="{FAULT}"];')
                end = f"{node}_bad"
            colour = FAULT if isinstance(value, dict) and "dangling" in value else POINTER
            self.lines.append(f'  {node} -> {end} [color="{colour}"];')
        return self.lines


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


def single_picture(trace, name, call, printed, previous_heap, alt_title):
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
    new_blocks = set(step["heap"]) - set(previous_heap)
    dot = open_graph(printed)
    drawing = HeapDrawing(step, new_blocks)
    dot += drawing.draw(root_name, root)
    dot.append("}")
    pointers = ", ".join(f"{p} → {describe(step, v)}" for p, v in root.items() if is_pointer(v))
    values = chain_values(step, root)
    alt = f"{alt_title or root_name}: {' → '.join(values + ['NULL'])}; {pointers}"
    if drawing.lost:
        alt += f"; {len(drawing.lost)} lost node(s)"
    return Picture(name, index, printed, "\n".join(dot) + "\n", alt,
                   {"new": len(new_blocks), "lines": len(printed), "nodes": len(step["heap"])})


def describe(step, value):
    if value is None:
        return "NULL"
    if "ref" in value and value["ref"] in step["heap"]:
        return text_of(fields_of(step["heap"], value["ref"]).get("data"))
    if "dangling" in value:
        return "a released node"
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
    previous_heap = {}
    for n, (start, end) in enumerate(zip(starts, ends), 1):
        calls = [i for i in mains if start < i < end and
                 re.match(r"\s*\w+\.\w+\(", trace.code_at(trace.steps[i]["line"]))]
        last = calls[-1] if calls else start
        before = trace.steps[start]["stdout"]
        after = trace.steps[end]["stdout"]
        section = after[len(before):]
        title = next((line[4:-4] for line in lines_of(section) if line.startswith("=== ")), "")
        picture = single_picture(trace, f"nodechain-{n}", last, printed_lines(section), previous_heap, title)
        picture.title = title
        previous_heap = trace.steps[picture.step]["heap"]
        pictures.append(picture)
    return pictures


def stack_pictures(trace):
    """lifodemo: a picture once each display has run, then the drain at
    main's closing brace, each node numbered in the order it is released."""
    mains = trace.main_steps()
    displays = [i for i in mains if ".display()" in trace.code_at(trace.steps[i]["line"])]
    pictures = []
    previous_heap = {}
    mark = ""
    for n, index in enumerate(displays, 1):
        # What was printed since the last picture, the display included.
        following = next(i for i in mains if i > index)
        after = trace.steps[following]["stdout"]
        printed = printed_lines(after[len(mark):])
        mark = after
        picture = single_picture(trace, f"lifodemo-{n}", index, printed, previous_heap, None)
        previous_heap = trace.steps[picture.step]["heap"]
        pictures.append(picture)

    # The drain: main at its closing brace, before its locals are destroyed.
    brace = next((i for i in mains if trace.code_at(trace.steps[i]["line"]).strip() == "}"), None)
    if brace is None:
        raise DrawError("lifodemo: the trace never reaches main's closing brace")
    step = trace.steps[brace]
    released = []
    alive = set(step["heap"])
    for later in trace.steps[brace + 1:]:
        for block in sorted(alive - set(later["heap"]), key=lambda b: int(b[1:])):
            released.append(block)
        alive &= set(later["heap"])
    badges = {block: f"pop {n}" for n, block in enumerate(released, 1)}
    drain_text = trace.steps[-1]["stdout"][len(step["stdout"]):]
    printed = printed_lines(drain_text)
    dot = open_graph(printed, numbered=True)
    found = structures(step)
    # Destroyed in the reverse order of their construction.
    alts = []
    anchor = None
    for order, (root_name, root) in enumerate(reversed(found), 1):
        prefix = f"s{order}_"
        when = "destroyed first" if order == 1 else "destroyed after it"
        dot.append(f"  subgraph cluster_{prefix} {{")
        dot.append(f'  label="{root_name}, {when}"; labeljust=l; fontname="{FONT}"; fontsize=13; '
                   f'color="{FAINT}"; style=rounded;')
        # Each cluster draws its own chain only.
        own = reachable(step["heap"], [root])
        sub = dict(step, heap={block: value for block, value in step["heap"].items() if block in own})
        drawing = HeapDrawing(sub, set(), prefix, badges)
        dot += drawing.draw(root_name, root)
        dot.append("  }")
        # Each stack under the one destroyed before it, so the picture stays
        # narrow enough to be shown at its own size.
        first_pointer = next(name for name, value in root.items() if is_pointer(value))
        if anchor is not None:
            dot.append(f"  {anchor} -> {prefix}p_{first_pointer} [style=invis];")
        chain = chain_from(sub["heap"], (root[first_pointer] or {}).get("ref"), set())
        anchor = f"{prefix}{chain[0]}" if chain else f"{prefix}null"
        alts.append(f"{root_name} top → {' → '.join(chain_values(step, root) + ['NULL'])}")
    dot.append("}")
    alt = "The stacks drain: " + ", then ".join(alts)
    pictures.append(Picture(f"lifodemo-{len(displays) + 1}", brace, printed, "\n".join(dot) + "\n", alt,
                            {"lines": len(printed), "new": 0, "nodes": len(step["heap"])}))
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
    dot = open_graph([last_line])
    dot.append("  graph [ranksep=0.3];")
    dot.append(f'  main [label="main", fontname="{MONO}", fontcolor="{POINTER}"];')
    calls = []
    for n, frame in enumerate(frames):
        args = ", ".join(f"{k} = {text_of(v)}" for k, v in frame["locals"].items())
        calls.append(f"{frame['function']}({text_of(next(iter(frame['locals'].values()), ''))})")
        dot.append(f'  f{n} [label=<<TABLE BORDER="0" CELLBORDER="1" CELLSPACING="0" CELLPADDING="6" '
                   f'COLOR="{INK}"><TR><TD BGCOLOR="{NODE_FILL}"><FONT FACE="{MONO}">'
                   f'{html.escape(frame["function"])}</FONT></TD><TD BGCOLOR="{NEXT_FILL}"><FONT FACE="{MONO}" '
                   f'POINT-SIZE="12">{html.escape(args)}</FONT></TD></TR></TABLE>>];')
    caller = "main"
    for n, value in enumerate(returns):
        callee = f"f{n}"
        label = " calls" if n == 0 else ""
        dot.append(f'  {caller} -> {callee} [label="{label}", fontcolor="{FAINT}", tailport=s, headport=n];')
        dot.append(f'  {callee} -> {caller} [label=<<B>{html.escape(text_of(value))}</B>>, color="{POINTER}", '
                   f'fontcolor="{POINTER}", style=dashed, tailport=e, headport=e];')
        caller = callee
    dot.append("}")
    alt = (f"{calls[0]} calls down to {calls[-1]}; the values "
           f"{', '.join(text_of(v) for v in reversed(returns))} come back up")
    return [Picture("factorials-1", index, [last_line], "\n".join(dot) + "\n", alt,
                    {"frames": deepest, "lines": 1})]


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
        os.makedirs(os.path.join(out_dir, "pictures"), exist_ok=True)
        for picture in pictures.values():
            with open(os.path.join(out_dir, "pictures", f"{picture.name}.dot"), "w", encoding="utf-8") as f:
                f.write(picture.dot)
        for page, text in pages.items():
            with open(os.path.join(out_dir, page), "w", encoding="utf-8") as f:
                f.write(text)
    except DrawError as error:
        print(f"draw.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
