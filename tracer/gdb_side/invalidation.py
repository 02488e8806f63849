"""Iterators, pointers and references that a vector's erase or insert left
invalid: nothing is released, so nothing faults, yet each one at or after
the erased or inserted position no longer refers to the element it did (the
elements behind it moved). A breakpoint on the library's erase and insert
of each vector type the program uses notes the position; the variables the
step before showed at or after it are then shown as stale pointers into
the vector (drawn as dangling ones are) until the program gives them a new
value, and a line that uses one ends the run at that line, as a debug build
of the library would."""

import re

import gdb

from .causes import place_text
from .source import source_line


# The library's functions that erase from a vector or insert into it without
# making it grow (growing releases the old storage, which heap.cpp fences):
# name -> what it does to the elements from its position on.
SHIFTING = {"_M_erase": "erased", "_M_insert_aux": "inserted"}


VECTOR_METHOD = re.compile(r"^std::vector<.*>::(_M_erase|_M_insert_aux)(?:<.*>)?\(")


# The head of a line whose body may not run: only its condition surely does.
HEAD = re.compile(r"^\s*(?:\}\s*)?(?:else\s+)?(if|while|switch)\s*\(")


# Lines where a use may not run at all, or is no use (sizeof, decltype).
MAYBE_NOT_RUN = re.compile(r"&&|\|\||\?|\bsizeof\b|\bdecltype\b|^\s*(?:\}\s*)?(?:else\b|do\b|case\b)")


# A for loop's head: what it runs first, its condition and its step.
FOR = re.compile(r"^\s*for\s*\(([^;]*);([^;]*);([^)]*)\)")


def code_of(text):
    """A line's code without its comment and the text of its literals."""
    text = text.split("//", 1)[0]
    return re.sub(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'', '""', text)


def mentions(code, name, reference=False):
    """Each mention of the variable name on a line of code (code_of's), as
    "given" (`it = v.begin()`, `int* p = &v[0]`: a new value) or "used"
    (`*it = 5`, `++it`, `it->x`, `it != v.end()`). A reference is given a
    value only where it is declared: `r = 5` writes what it refers to."""
    for found in re.finditer(r"(?<![\w.>:])" + re.escape(name) + r"\b", code):
        before = code[: found.start()].rstrip()
        declared = re.search(r"[\w>]\s*[*&]*$", before) is not None
        through = before.endswith(("*", "&")) and not declared
        if not through and (declared or not reference) and re.match(r"\s*=(?!=)", code[found.end():]):
            yield "given"
        else:
            yield "used"


def uses(code, entry):
    return "used" in mentions(code, entry["name"], entry["reference"])


def assigns(code, entry):
    return "given" in mentions(code, entry["name"], entry["reference"])


def is_reference(frame, name):
    """Whether the variable name of frame (None: a global) is a reference."""
    try:
        symbol = gdb.lookup_symbol(name, frame.block())[0] if frame is not None else gdb.lookup_global_symbol(name)
        return symbol is not None and symbol.type.strip_typedefs().code in (
            gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
    except (gdb.error, RuntimeError):
        return False


class ShiftBreakpoint(gdb.Breakpoint):
    """On the first instruction of a vector's _M_erase or _M_insert_aux:
    notes the position, from the registers the call passes it in, and lets
    the program run on."""

    def __init__(self, address, tracer, what, size, ranged):
        super().__init__(f"*{address:#x}", internal=True)
        self.tracer = tracer
        self.what = what
        self.size = size
        self.ranged = ranged  # erase(first, last), whose last is in rdx

    def stop(self):
        if self.tracer.calling or self.tracer.recorded is not None:
            return False
        try:
            frame = gdb.newest_frame()
            vector = int(frame.read_register("rdi"))
            position = int(frame.read_register("rsi"))
            if self.ranged and int(frame.read_register("rdx")) == position:
                return False  # an empty range: nothing erased
            self.tracer.note_shift(vector, position, self.size, self.what)
        except (gdb.error, RuntimeError, ValueError):
            pass
        return False


class Invalidation:
    """The variables a vector's erase or insert left invalid."""

    def watch_shifts(self, symtabs):
        """A ShiftBreakpoint on each vector's erase and insert that the
        program's files instantiate."""
        seen = set()
        for symtab in symtabs:
            for block in (symtab.global_block(), symtab.static_block()):
                for symbol in block:
                    if not symbol.is_function:
                        continue
                    found = VECTOR_METHOD.match(symbol.name)
                    if found is None:
                        continue
                    try:
                        address = int(symbol.value().address)
                        vector = symbol.type.fields()[0].type.strip_typedefs().target().strip_typedefs()
                        size = vector.template_argument(0).strip_typedefs().sizeof
                        ranged = found.group(1) == "_M_erase" and len(symbol.type.fields()) == 3
                    except (gdb.error, RuntimeError, IndexError, AttributeError, TypeError):
                        continue
                    if address in seen or not size:
                        continue
                    seen.add(address)
                    self.breakpoints.append(ShiftBreakpoint(address, self, SHIFTING[found.group(1)], size, ranged))

    def note_shift(self, vector, position, size, what):
        """At an erase or an insert at position in the vector at address
        vector: the variables the step before showed at or after it, to be
        shown invalid from the next step on."""
        step = self.last_step
        if step is None:
            return
        owner = next((at for address, _size, at in self.containers if address == vector), None)
        if owner is None or place_text(owner[0]) is None:
            return
        start = int.from_bytes(self.read(vector, 8), "little")
        if position < start:
            return
        first = (position - start) // size
        if self.heap.containing(start) is None:
            return  # no storage yet
        place, path = owner
        pattern = re.compile(re.escape(path) + r"\[(\d+)\]")
        key = "local" if "local" in place else "global"
        held = [(index, name, shown) for index, frame in enumerate(step["frames"])
                for name, shown in frame["locals"].items()]
        held += [(None, name, shown) for name, shown in step.get("globals", {}).items()]
        for index, name, shown in held:
            if not isinstance(shown, dict) or shown.get(key) != place[key] or shown.get("frame") != place.get("frame"):
                continue
            found = pattern.match(shown.get("path", ""))
            if found is None or int(found.group(1)) < first or "[" in shown["path"][found.end():]:
                # Before the position; or inside a container or array that
                # an element holds, whose storage may be elsewhere.
                continue
            frame = self.stack[index][0] if index is not None and index < len(self.stack) else None
            self.shifted.append({
                "frame": index, "gdb_frame": frame, "name": name, "reference": is_reference(frame, name),
                "shown": dict(shown),
                "container": place_text(place) + path, "index": int(found.group(1)), "first": first,
                "what": what, "line": step["line"], "place": dict(place), "path": path,
                "rest": shown.get("path", "")[found.end():],
            })

    def mark_invalid(self, step):
        """Shows the variables an erase or insert left invalid as stale
        pointers into the vector, in the step being recorded, and forgets those the program gave a new
        value (on the line that ran) or that left with their frame."""
        if not self.shifted and not self.invalid:
            return
        last = self.last_step
        code = ""
        if last is not None and last.get("line"):
            named = [path for path in self.sources if path.endswith("/" + last.get("file", ""))]
            code = code_of(source_line((named or self.sources)[0], last["line"]))
        fresh, self.shifted = self.shifted, []
        kept = []
        for entry in self.invalid + fresh:
            new = any(entry is each for each in fresh)
            if assigns(code, entry):
                continue
            if entry["frame"] is None:
                shown = step.get("globals", {})
            else:
                if entry["frame"] >= len(self.stack) or self.stack[entry["frame"]][0] != entry["gdb_frame"]:
                    continue
                shown = step["frames"][entry["frame"]]["locals"]
            now = shown.get(entry["name"])
            if new and now != entry["shown"] and "dangling" not in (now or {}):
                # Its element moved under it: the same address, another index.
                entry["shown"] = now
            if now != entry["shown"] and now != entry.get("drawn"):
                continue  # changed in a way no line told
            # Where it points, which still is the vector's, but no longer valid.
            entry["drawn"] = dict(entry["place"], path=f"{entry['path']}[{entry['index']}]{entry['rest']}", stale=True)
            shown[entry["name"]] = entry["drawn"]
            kept.append(entry)
        self.invalid = kept

    def invalid_use(self, frame, sal):
        """The sentence end for a line about to use a variable an erase or
        insert left invalid: "uses `it`, which refers to an element of `v`
        that line 7 erased: ..."; None when the line surely uses none."""
        if not self.invalid or sal.symtab is None:
            return None
        code = code_of(source_line(sal.symtab.fullname(), sal.line))
        if MAYBE_NOT_RUN.search(code):
            return None
        head = HEAD.match(code)
        if head is not None:
            depth, end = 0, len(code)
            for position in range(head.end() - 1, len(code)):
                depth += {"(": 1, ")": -1}.get(code[position], 0)
                if depth == 0:
                    end = position
                    break
            code = code[:end]
        loop = FOR.match(code)
        starting = loop is not None and self.loop_start(frame, sal.line)
        newest = len(self.stack) - 1
        for entry in self.invalid:
            if entry["frame"] is not None and entry["frame"] != newest:
                continue
            if loop is not None:
                # A loop started afresh gives its variable a value first; back
                # at its head from its body, its step and condition run.
                if (starting and assigns(loop.group(1), entry)) or not uses(loop.group(0), entry):
                    continue
            elif not uses(code, entry):
                continue
            name, container, line = entry["name"], entry["container"], entry["line"]
            if entry["what"] == "erased" and entry["index"] == entry["first"]:
                return (f"uses `{name}`, which refers to an element of `{container}` that line {line} erased: "
                        "an iterator, pointer or reference to it is no longer valid")
            if entry["what"] == "erased":
                return (f"uses `{name}`, which referred to `{container}[{entry['index']}]` before line {line} "
                        "erased an element ahead of it: the elements after the erased one moved, and an "
                        "iterator, pointer or reference to any of them is no longer valid")
            return (f"uses `{name}`, which referred to `{container}[{entry['index']}]` before line {line} "
                    f"inserted into `{container}` at or ahead of it: the elements from there on moved, and an "
                    "iterator, pointer or reference to any of them is no longer valid")
        return None

    def loop_start(self, frame, line):
        """Whether the frame is at the first entry of its line, in the order
        of the code: a for loop's start, not its step or its condition,
        which g++ puts after the body."""
        try:
            function = gdb.block_for_pc(frame.pc())
            while function is not None and function.function is None:
                function = function.superblock
            pcs = [entry.pc for entry in self.linetable.line(line)
                   if function is None or function.start <= entry.pc < function.end]
        except (gdb.error, RuntimeError, AttributeError):
            return True
        return not pcs or frame.pc() <= min(pcs)
