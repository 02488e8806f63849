"""The causes behind a memory error, for its sentence: who released each
block (the destructor of which object, through which pointer, the container
whose element or buffer it was) and the second release of a block through
another object or pointer. Remembers each release once it is seen in the
heap's log; faults.py asks here when it words an error."""

import itertools
import os
import re

import gdb

from .faults import CHAIN, look_up, raw_pointer
from .source import source_line


# A release on a line: `delete p`, `delete[] s.data`, `free(p->name)`.
RELEASE = re.compile(r"\b(?:delete\s*(?:\[\s*\]\s*)?|free\s*\(\s*)(" + CHAIN.pattern + ")")


# A return of a variable or of its address: `return &result;`, `return buffer;`.
RETURNED = re.compile(r"\breturn\s+(&\s*)?([A-Za-z_]\w*)\s*;")


def place_text(place):
    """A place of the trace ({"frame": 0, "local": "v", "path": "[1]"}) as the
    program writes it: v[1]; None for a place in the heap."""
    if not isinstance(place, dict):
        return None
    name = place.get("local") or place.get("global")
    return None if name is None else name + place.get("path", "")


# The object of a destructor that no variable names: the copy a parameter
# passed by value was, or a temporary.
UNNAMED = "an unnamed copy"


def destructor_object(frame_shown):
    """The object whose destructor a step's frame runs, as the program
    names it, from its `this`; None for any other frame."""
    function = frame_shown.get("function", "")
    last = function.split("::")[-1]
    if not last.startswith("~") or "::" not in function:
        return None
    this = frame_shown.get("locals", {}).get("this")
    if isinstance(this, dict) and not ({"local", "global", "ref", "dangling", "invalid"} & this.keys()):
        # The object itself, as no variable names it (see local_value).
        return UNNAMED
    return place_text(this)


def released_through(code):
    """The pointer that the one release on a line goes through: `p` of
    `delete p;`; None where the line has none or several."""
    found = RELEASE.findall(code.split("//", 1)[0])
    return found[0] if len(found) == 1 else None


class Causes:
    """Who released each block, and what that makes of a later error."""

    def note_releases(self):
        """Replays the heap's log and remembers, for each block released
        since the last step, who released it: the last step's line ran the
        release."""
        before = len(self.heap.freed)
        self.heap.update(self.last_line)
        if len(self.heap.freed) == before:
            return
        step = self.last_step
        frame = step["frames"][-1] if step is not None and step.get("frames") else {}
        code = ""
        if step is not None and step.get("line"):
            named = [path for path in self.sources if os.path.basename(path) == step.get("file")]
            code = source_line((named or self.sources)[0], step["line"])
        # The heap keeps released blocks in the order released, and for good.
        for serial in itertools.islice(reversed(self.heap.freed), len(self.heap.freed) - before):
            if serial in self.releases:
                continue
            if serial in self.heap.moved:
                self.moved_now[f"b{serial}"] = f"b{self.heap.moved[serial]}"
            owner = self.claimed.get(serial)
            self.releases[serial] = {
                "object": destructor_object(frame),
                "through": released_through(code),
                "container": place_text(owner[0]) + owner[1] if owner and place_text(owner[0]) else None,
            }

    def note_local_return(self, frame, sal):
        """At a line that returns the address of one of its function's own
        variables (`return &result;`, an array's name, a reference to a
        local): remembers it, since g++ returns null in its place."""
        if sal.symtab is None:
            return
        found = RETURNED.search(source_line(sal.symtab.fullname(), sal.line).split("//", 1)[0])
        if found is None:
            return
        function = frame.function()
        if function is None:
            return
        returns = function.type.target().strip_typedefs()
        try:
            symbol = gdb.lookup_symbol(found.group(2), frame.block())[0]
        except (gdb.error, RuntimeError):
            return
        if symbol is None or not (symbol.is_variable or symbol.is_argument) or \
                symbol.addr_class == gdb.SYMBOL_LOC_STATIC or symbol.type is None:
            return
        held = symbol.type.strip_typedefs()
        if returns.code == gdb.TYPE_CODE_PTR:
            local = found.group(1) is not None or held.code == gdb.TYPE_CODE_ARRAY
        elif returns.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            local = found.group(1) is None and held.code not in (
                gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF, gdb.TYPE_CODE_PTR)
        else:
            local = False
        if local:
            self.local_return = {"function": self.title(frame), "local": found.group(2), "line": sal.line,
                                 "what": "address" if returns.code == gdb.TYPE_CODE_PTR else "reference"}

    def returned_local(self, function):
        """The local whose address the call of function that just returned
        gave back, or None."""
        local = self.local_return
        if local is None or local["function"] != function:
            return None
        self.local_returns.append(local)
        self.local_return = None
        return local["local"]

    def local_return_cause(self):
        """A sentence for a null pointer that a function's return of a
        local's address gave: "" where no such return has happened."""
        if not self.local_returns:
            return ""
        local = self.local_returns[-1]
        # g++'s own words: "address of local variable", "reference to local variable".
        warned = "address of" if local["what"] == "address" else "reference to"
        what = "the address of" if local["what"] == "address" else "a reference to"
        return (f" `{local['function']}` returned {what} its local `{local['local']}` at line "
                f"{local['line']}, which ended with its call: g++ warns \"{warned} local variable "
                f"'{local['local']}' returned\" and returns null in its place.")

    def taken_moved(self):
        """The blocks realloc moved since the last step, old -> new, once."""
        moved, self.moved_now = self.moved_now, {}
        return moved

    def released_how(self, serial, verb):
        """How a released block went, for a sentence: "which line 9 freed",
        "which line 9 moved to block #3 with realloc"."""
        line = self.heap.freed_lines.get(serial)
        moved = self.heap.moved.get(serial)
        if moved is not None:
            return (f"which line {line} moved to block #{moved} with realloc" if line
                    else f"which realloc moved to block #{moved}")
        return f"which line {line} {verb}" if line else f"which was {verb}"

    def releaser(self, frames, serial):
        """Who is releasing block serial now, at a fault in a release: the
        object whose destructor the newest frame runs, and the pointer its
        line releases; each None where unknown."""
        if not frames:
            return None, None
        frame = frames[-1]
        code = ""
        sal = frame.find_sal()
        if sal.symtab is not None:
            code = source_line(sal.symtab.fullname(), sal.line)
        through = released_through(code)
        if through is not None:
            frame.select()
            value = look_up(through)
            held = raw_pointer(value) if value is not None else None
            found = self.heap.find_freed(int(held)) if held is not None else None
            if found is None or found[0] != serial:
                through = None
        whose = None
        function = frame.function()
        if function is not None and function.name.split("(")[0].split("::")[-1].startswith("~"):
            try:
                this = gdb.parse_and_eval("this")
                whose = place_text(self.pointer(int(this), this.type.target(), None))
            except (gdb.error, RuntimeError):
                whose = None
        return whose, through

    def second_release(self, frames, serial, line, verb):
        """The sentence for a second release of block serial, naming the two
        objects or pointers where they differ: "Line 4 deletes block #1 a
        second time, in the destructor of `a`: the destructor of `b` did
        already, at line 4. ..." """
        earlier = self.heap.freed_lines.get(serial)
        first = self.releases.get(serial, {})
        whose, through = self.releaser(frames, serial)
        if whose is not None and first.get("object") == UNNAMED:
            return (f"Line {line} {verb} block #{serial} a second time, in the destructor of `{whose}`: "
                    f"the destructor of an object no variable names (a parameter passed by value, or a "
                    f"temporary) did already, at line {earlier}. `{whose}` and that object hold the same "
                    "block: a copy of one took its pointer, not a block of its own.")
        if whose is not None and first.get("object") and first["object"] != whose:
            return (f"Line {line} {verb} block #{serial} a second time, in the destructor of `{whose}`: "
                    f"the destructor of `{first['object']}` did already, at line {earlier}. "
                    f"`{whose}` and `{first['object']}` hold the same block: a copy of one took "
                    "its pointer, not a block of its own.")
        if through is not None and first.get("through") and first["through"] != through:
            return (f"Line {line} {verb} block #{serial} a second time, through `{through}`: line "
                    f"{earlier} did already, through `{first['through']}`, which held the same block.")
        already = f"line {earlier} did already" if earlier else "it was released already"
        return f"Line {line} {verb} block #{serial} a second time: {already}."

    def released_on_line(self, frames, serial):
        """Whether a program frame's line is releasing block serial (the
        destructor of a struct with a string field reads the released block
        before it faults): the newest such frame, or None."""
        for frame in reversed(frames):
            sal = frame.find_sal()
            if sal.symtab is None:
                continue
            through = released_through(source_line(sal.symtab.fullname(), sal.line))
            if through is None:
                continue
            frame.select()
            value = look_up(through)
            held = raw_pointer(value) if value is not None else None
            if held is None:
                continue
            found = self.heap.find_freed(int(held))
            if found is not None and found[0] == serial:
                return frame
        return None

    def gone_element(self, frames, serial, line, action):
        """The sentence for a use of a block that held a container's
        elements once released: "Line 9 uses `it`, which refers to an
        element of `nums` that line 7 erased." None for a block no
        container held."""
        first = self.releases.get(serial, {})
        container = first.get("container")
        if not container:
            return None
        used = self.dangling_names(frames, serial)
        if used:
            action = f"uses `{used}`, which refers to"
        earlier = self.heap.freed_lines.get(serial)
        when = f"line {earlier}" if earlier else "an earlier line"
        still = [serial_now for serial_now, owner in self.claimed.items()
                 if owner and place_text(owner[0]) and place_text(owner[0]) + owner[1] == container]
        if any(self.heap.made_lines.get(each) == earlier for each in still):
            return (f"Line {line} {action} `{container}`'s old storage, which {when} moved when `{container}` "
                    "grew: a pointer, reference or iterator into it from before then is no longer valid.")
        if still or self.in_scope(container):
            return (f"Line {line} {action} an element of `{container}` that {when} erased: an iterator, "
                    "pointer or reference to it is no longer valid.")
        return (f"Line {line} {action} an element of `{container}`, which {when} destroyed: an iterator, "
                "pointer or reference into it is no longer valid.")

    def dangling_names(self, frames, serial):
        """The variable of the newest frame that the last step showed
        dangling into block serial and that its line names; None when not
        exactly one."""
        step = self.last_step
        if not frames or step is None:
            return None
        sal = frames[-1].find_sal()
        code = source_line(sal.symtab.fullname(), sal.line) if sal.symtab is not None else ""
        words = set(re.findall(r"[A-Za-z_]\w*", code.split("//", 1)[0]))
        found = [name for name, shown in step["frames"][-1]["locals"].items()
                 if isinstance(shown, dict) and shown.get("dangling") == f"b{serial}" and name in words]
        return found[0] if len(found) == 1 else None

    def in_scope(self, container):
        """Whether a variable of that name is shown at the last step."""
        name = re.match(r"\w+", container)
        step = self.last_step
        if name is None or step is None:
            return False
        return any(name.group(0) in frame["locals"] for frame in step["frames"]) or \
            name.group(0) in step.get("globals", {})
