"""Memory errors and their sentences: heap.cpp's refusal of a release, an
access through a null or never-set pointer, into a released block or past a
block's or an array's end, each told as "Line N ..." naming the line, the
place and the block. Also what makes such errors fault where they happen:
local pointers hold UNSET from their frame's entry (unset.py fills them). Decides no
end: ending.py sends what these find."""

import re

import gdb

from .heap_log import (HEAP_ERROR, MADE_BY, MALLOC, NEW_ARRAY, RELEASED_BY, SECOND_RELEASE, UNKNOWN_RELEASE,
                       WRONG_RELEASE, is_row)
from .naming import plural, type_name
from .source import source_line, source_lines
from .unset import FILL_POINTER, UNSET, local_variables
from .values import smart_pointer


PAGE = 4096


def access(frame):
    """"reads" or "writes", from the instruction that faulted: in gdb's
    AT&T syntax a memory operand last is written to."""
    try:
        instruction = frame.architecture().disassemble(frame.pc())[0]["asm"]
    except (gdb.error, RuntimeError, IndexError):
        return "uses"
    operands = instruction.split(None, 1)[1] if " " in instruction.strip() else ""
    if "(" not in operands:
        return "uses"
    if "," not in operands:
        return "uses"
    last = operands.rsplit(",", 1)[1]
    return "writes" if "(" in last else "reads"


# A place as a line names it: a name, then fields, arrows and subscripts of a
# name or a number. A call is never read, so naming runs none of the program.
CHAIN = re.compile(r"[A-Za-z_]\w*(?:\s*(?:->|\.)\s*[A-Za-z_]\w*|\s*\[\s*\w+\s*\])*")


LINK = re.compile(r"\s*(->|\.)\s*([A-Za-z_]\w*)|\s*\[\s*(\w+)\s*\]")


def null_access(frame, address, base=0):
    """What the frame's line reached through a null pointer (or, with base
    UNSET, a pointer never given a value), as a sentence ends: "`data`
    through `p->next`, which is null", from the first place on the line that
    holds base and has at that offset what was read; None when no place
    written on the line holds it."""
    which = "which is null" if base == 0 else "which was never given a value"
    sal = frame.find_sal()
    if sal.symtab is None:
        return None
    code = source_line(sal.symtab.fullname(), sal.line).split("//", 1)[0]
    frame.select()
    fallback = None
    for found in CHAIN.finditer(code):
        if found.start() > 0 and code[found.start() - 1] in ".>":
            continue  # inside a longer chain, which is read whole
        chain = found.group(0)
        first = re.match(r"[A-Za-z_]\w*", chain)
        value = look_up(first.group(0))
        written = first.group(0)
        dereferenced = code[: found.start()].rstrip().endswith("*")
        for link in LINK.finditer(chain, first.end()):
            if value is None:
                break
            arrow, member, index = link.groups()
            if index is not None and value.type.strip_typedefs().code == gdb.TYPE_CODE_ARRAY:
                value = look_up_in(value, None, index)
            elif arrow == "->" or index is not None:
                held = raw_pointer(value)
                if held is None:
                    value = None
                    break
                if int(held) == base:
                    if arrow == "->":
                        shown = f"`{member}` through `{written}`, {which}"
                        if member_offset(held.type.target(), member) == address - base:
                            return shown
                    else:
                        shown = f"through `{written}`, {which}"
                    fallback = fallback or shown
                    value = None
                    break
                value = look_up_in(held, member, index)
            else:
                value = look_up_in(value, member, None)
            written = (written + (arrow + member if arrow else f"[{index}]"))
        if value is None:
            continue
        plain = value.type.strip_typedefs()
        if plain.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            try:
                if base == 0 and int(value.referenced_value().address) == 0:
                    return f"`{written}`, a reference to nothing"
            except (gdb.error, RuntimeError, TypeError):
                pass
        elif dereferenced:
            held = raw_pointer(value)
            if held is not None and int(held) == base:
                fallback = fallback or f"through `{written}`, {which}"
    return fallback


# A subscript of an array variable by a name or a number: `a[i]`, not
# `s.a[i]` nor `p->a[i]`, whose arrays the line reaches through other values.
SUBSCRIPT = re.compile(r"(?<![\w.>])([A-Za-z_]\w*)\s*\[\s*(\w+)\s*\](\s*(?:[-+*/%&|^]?=(?!=)|\+\+|--))?")


# Lines whose subscripts may not all run, or run only after the line changed them.
MAYBE_NOT_RUN = re.compile(
    r"&&|\|\||\?|\bsizeof\b|\b(?:if|for|while|switch|case|do)\b|&\s*\w+\s*\[|\]\s*\(")


def array_overrun(frame, sal):
    """The sentence end for a line about to read or write an element of a
    local or global array outside it ("writes `a[4]`, past the end of `a`:
    it holds 4 elements, [0] to [3]"): such a write lands on another
    variable without a fault. Only for lines every part of which runs, with
    an index that is a name or a number; None otherwise. What stays the
    same at every stop at an instruction (which subscripts to check, their
    arrays' bounds, the index's variable) is found at the first and kept,
    so that a later stop reads only the indices' values."""
    pc = frame.pc()
    checks = SUBSCRIPT_CHECKS.get(pc, MISSING)
    if checks is MISSING:
        checks = SUBSCRIPT_CHECKS[pc] = subscript_checks(frame, sal)
    for name, index, assigned, bounds, held in checks:
        if bounds is None:
            found = subscript_overrun(frame, sal, name, index, assigned)
            if found is not None:
                return found
            continue
        if held is None:
            position = int(index)
        else:
            try:
                position = int(held.value(frame) if held.needs_frame else held.value())
            except (gdb.error, RuntimeError, ValueError):
                continue
        low, high = bounds
        if not low <= position <= high:
            return overrun_text(name, position, assigned, low, high)
    return None


MISSING = object()
# The pc of a stop -> the subscripts array_overrun checks there, each (name,
# index, assigned, the array's (low, high) and the index's gdb.Symbol or
# None for a number), or with bounds None for one checked through gdb at
# every stop (an array whose length is known only at run time, an index
# that is not a variable).
SUBSCRIPT_CHECKS: dict = {}
INDEX_KINDS = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM)


def subscript_checks(frame, sal):
    """The subscripts array_overrun checks at a stop at this instruction of
    the line sal: see SUBSCRIPT_CHECKS."""
    if sal.symtab is None:
        return []
    lines = source_lines(sal.symtab.fullname())
    code = lines[sal.line - 1].split("//", 1)[0].strip() if 0 < sal.line <= len(lines) else ""
    if "[" not in code or not code.endswith(";") or MAYBE_NOT_RUN.search(code):
        return []
    checks = []
    for name, index, assigned in SUBSCRIPT.findall(code):
        if re.search(r"(\+\+|--)\s*" + index + r"\b|\b" + index + r"\s*(\+\+|--)", code):
            continue  # the line changes the index itself
        frame.select()
        array = look_up(name)
        if array is None or array.type.strip_typedefs().code != gdb.TYPE_CODE_ARRAY:
            continue
        try:
            symbol = gdb.lookup_symbol(name)[0]
        except (gdb.error, RuntimeError):
            continue
        if symbol is None or symbol.line == sal.line:
            continue  # its declaration, `int a[3] = ...`, whose [3] is its length
        array_type = array.type.strip_typedefs()
        # The value's type has the length of this call's array; a
        # variable-length array's declared type says the next call's may differ.
        if getattr(array_type, "dynamic", True) or getattr(symbol.type, "dynamic", True):
            checks.append((name, index, assigned, None, None))  # its length is the run's
            continue
        if index.isdigit():
            checks.append((name, index, assigned, array_type.range(), None))
            continue
        try:
            held = gdb.lookup_symbol(index)[0]
        except (gdb.error, RuntimeError):
            held = None
        if held is None or not (held.is_variable or held.is_argument):
            checks.append((name, index, assigned, None, None))  # a member, a constant: through gdb
        elif held.type is not None and held.type.strip_typedefs().code in INDEX_KINDS:
            checks.append((name, index, assigned, array_type.range(), held))
    return checks


def subscript_overrun(frame, sal, name, index, assigned):
    """array_overrun's sentence for one subscript, found through gdb."""
    frame.select()
    array = look_up(name)
    if array is None or array.type.strip_typedefs().code != gdb.TYPE_CODE_ARRAY:
        return None
    try:
        symbol = gdb.lookup_symbol(name)[0]
    except (gdb.error, RuntimeError):
        return None
    if symbol is None or symbol.line == sal.line:
        return None
    if index.isdigit():
        position = int(index)
    else:
        held = look_up(index)
        if held is None or held.type.strip_typedefs().code not in INDEX_KINDS:
            return None
        position = int(held)
    low, high = array.type.strip_typedefs().range()
    if low <= position <= high:
        return None
    return overrun_text(name, position, assigned, low, high)


def overrun_text(name, position, assigned, low, high):
    action = "writes" if assigned else "reads"
    side = "past the end" if position > high else "before the start"
    return (f"{action} `{name}[{position}]`, {side} of `{name}`: it holds "
            f"{listed_count(high - low + 1)}, [0] to [{high}]")


def look_up(name):
    try:
        value = gdb.parse_and_eval(name)
    except (gdb.error, RuntimeError):
        return None
    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_FUNC, gdb.TYPE_CODE_METHOD):
        return None
    return value


def raw_pointer(value):
    """The address a pointer, an array or a smart pointer holds."""
    gdb_type = value.type.strip_typedefs()
    if gdb_type.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
        value = value.referenced_value()
        gdb_type = value.type.strip_typedefs()
    if gdb_type.code == gdb.TYPE_CODE_PTR:
        return value
    if gdb_type.code == gdb.TYPE_CODE_STRUCT:
        return smart_pointer(value, gdb_type)
    return None


def look_up_in(pointer_or_value, member, index):
    """The member or element a link of a chain reaches; None when gdb would
    have to run code (an operator[]) or cannot read it."""
    try:
        if index is None:
            value = pointer_or_value
            if value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR:
                value = value.dereference()
            return value[member]
        position = int(index) if index.isdigit() else look_up(index)
        return None if position is None else pointer_or_value[int(position)]
    except (gdb.error, RuntimeError, TypeError, ValueError):
        return None


def member_offset(gdb_type, member):
    gdb_type = gdb_type.strip_typedefs()
    if gdb_type.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return None
    for field in gdb_type.fields():
        if not hasattr(field, "bitpos"):
            continue
        if field.name == member:
            return field.bitpos // 8
        if field.is_base_class or not field.name:
            inner = member_offset(field.type, member)
            if inner is not None:
                return field.bitpos // 8 + inner
    return None


def listed_count(count):
    return "1 element" if count == 1 else f"{count} elements"


class Faults:
    """Finds the memory error that stopped the program and says it."""

    def memory_fault(self, name, line):
        """The memory error that stopped the program, as a sentence naming
        its line and the block: heap.cpp's refusal of a release (SIGABRT), or
        an access that its guard pages or released blocks made fault."""
        if self.heap is None:
            return None
        self.note_releases()
        frames = self.program_frames()
        if self.many_files and frames:
            # "Line 12 of list.cpp": a line number alone would not say which file.
            line = f"{line} of {self.file_name(frames[-1])}"
        if name == "SIGABRT":
            return self.release_fault(line, frames)
        if name not in ("SIGSEGV", "SIGBUS"):
            return None
        try:
            address = int(gdb.parse_and_eval("$_siginfo._sifields._sigfault.si_addr"))
        except (gdb.error, RuntimeError):
            return None
        action = access(gdb.newest_frame())
        plain_line = line
        inside = self.library_callee(frames)
        if inside is not None:
            # The library's own instructions say little of what the line asked.
            line, action = f"{line}, in {inside},", "uses"
        if address == 0 and self.general_protection():
            # No address to report: the processor refused the address itself,
            # as it refuses a pointer of a new block's fill bytes.
            named = null_access(frames[-1], FILL_POINTER, FILL_POINTER) if frames and inside is None else None
            if named is not None:
                return {"message": f"Line {line} {action} {named}."}
            return {"message": f"Line {line} {action} through a pointer that does not hold an address."}
        if address < PAGE:
            named = null_access(frames[-1], address) if frames and inside is None else None
            cause = self.local_return_cause()
            if named is not None:
                return {"message": f"Line {line} {action} {named}.{cause}"}
            if inside is not None:
                return {"message": f"Line {line} uses a null pointer.{cause}"}
            return {"message": f"Line {line} {action} through a null pointer.{cause}"}
        if UNSET <= address < UNSET + PAGE:
            named = null_access(frames[-1], address, UNSET) if frames and inside is None else None
            if named is not None:
                return {"message": f"Line {line} {action} {named}."}
            return {"message": f"Line {line} {action} through a pointer that was never given "
                    "a value."}
        for serial, (start, size) in self.heap.freed.items():
            # The library reads a string in aligned words, from before its start.
            if start - start % PAGE <= address < start + max(size, 1):
                releasing = self.released_on_line(frames, serial)
                if releasing is not None:
                    # A second delete that fails in the destructor it runs
                    # (a string member's), before the release itself.
                    kept = frames[: next(index for index, frame in enumerate(frames) if frame == releasing) + 1]
                    where = releasing.find_sal().line
                    if self.many_files:
                        where = f"{where} of {self.file_name(releasing)}"
                    return {"block": f"b{serial}", "message": self.second_release(kept, serial, where, "deletes")}
                gone = self.gone_element(frames, serial, plain_line, "uses" if inside else action)
                if gone is not None:
                    return {"block": f"b{serial}", "message": gone}
                part = self.part_of(serial, address - start) if inside is None else ""
                verb = "freed" if self.heap.kinds.get(serial) == MALLOC else "deleted"
                when = self.released_how(serial, verb)
                stale = self.dangling_names(frames, serial) if serial in self.heap.moved else None
                if stale is not None:
                    when += f": `{stale}` still points at the old block"
                return {
                    "block": f"b{serial}",
                    "message": f"Line {line} {action} {part}block #{serial}, {when}.",
                }
        blocks = dict(self.heap.freed)
        blocks.update({serial: entry[:2] for serial, entry in self.heap.live.items()})
        for serial, (start, size) in blocks.items():
            if start + size <= address < start + size + PAGE:
                owner = self.claimed.get(serial)
                if owner is not None and inside is None:
                    past = self.past_elements(serial, owner, address)
                    if past is not None:
                        return {"message": f"Line {line} {action} {past}."}
                if inside is not None:
                    action = "goes"
                return {
                    "block": f"b{serial}",
                    "message": f"Line {line} {action} {self.past(serial, address - start)}.",
                }
        return None

    def library_callee(self, frames):
        """The library function the program's newest frame called, where the
        fault happened inside it: "strcpy", from the call the line made;
        None when the fault is in the program's own code."""
        if not frames or gdb.newest_frame() == frames[-1]:
            return None
        frame = frames[-1]
        try:
            start = frame.find_sal().pc
            call = frame.architecture().disassemble(start, frame.pc() - 1)[-1]["asm"]
        except (gdb.error, RuntimeError, IndexError):
            return "a library function"
        found = re.search(r"<([A-Za-z_]\w*)(@plt)?>", call)
        if not found or not call.startswith("call"):
            return "a library function"
        # The compiler's own choice (puts for printf("%s\n", s)) is not named.
        sal = frame.find_sal()
        code = source_line(sal.symtab.fullname(), sal.line) if sal.symtab else ""
        words = re.findall(r"[A-Za-z_]\w*", code)
        if found.group(1) in words:
            return found.group(1)
        if found.group(1) in ("puts", "putchar") and "printf" in words:
            return "printf"
        return "a library function"

    def past_elements(self, serial, owner, address):
        """An access past the elements of a container, which keeps them in
        block serial: "`v[4]`, past the end of `v`: it holds 4 elements,
        [0] to [3]"; None when the container is not a variable's."""
        place, path = owner
        name = place.get("local") or place.get("global")
        if not name:
            return None
        name += path
        inside = sorted((start, size) for start, size, _type, _place, element in self.elements
                        if self.heap.containing(start) == serial
                        and re.fullmatch(re.escape(path) + r"\[\d+\]", element))
        if not inside:
            return None
        last, size = inside[-1]
        index = len(inside) - 1 + (address - last) // max(size, 1)
        return (f"`{name}[{index}]`, past the end of `{name}`: it holds "
                f"{listed_count(len(inside))}, [0] to [{len(inside) - 1}]")

    def part_of(self, serial, offset):
        path = self.path_in_block(serial, offset, None)
        if not path:
            return ""
        if path.startswith("."):
            return f"`{path[1:]}` of "
        return f"element {path} of "

    def past(self, serial, offset):
        """An access past a block's end, as a sentence names it: "element
        [5] of block #1, past its end: the block holds 5 ints, [0] to [4]"."""
        size = (self.heap.live.get(serial) or self.heap.freed.get(serial))[1]
        known = self.learned.get(serial)
        if known is None or known[0] is None:
            return f"past the end of block #{serial}, which is {plural(size, 'byte')} long"
        gdb_type, first, single = known
        element = max(gdb_type.sizeof, 1)
        count = (size - first) // element
        name = type_name(gdb_type)
        if not is_row(count, single, self.heap.kinds.get(serial) == NEW_ARRAY):
            return f"past the end of block #{serial}, which holds one {name}"
        index = (offset - first) // element
        return (
            f"element [{index}] of block #{serial}, past its end: the block holds "
            f"{plural(count, 'element')} of type {name}, [0] to [{count - 1}]"
        )

    def release_fault(self, line, frames):
        data = self.read(int(gdb.parse_and_eval("(unsigned long) &tracer_heap_error")),
                         HEAP_ERROR.size)
        kind, serial, _address, made_by, released_by = HEAP_ERROR.unpack(data)
        releases = RELEASED_BY.get(released_by, "delete")
        if kind == SECOND_RELEASE:
            verb = "frees" if releases == "free" else "deletes"
            return {"block": f"b{serial}", "message": self.second_release(frames, serial, line, verb)}
        if kind == UNKNOWN_RELEASE:
            maker = "malloc" if releases == "free" else "new"
            return {"message": f"Line {line} calls {releases} on a pointer that {maker} never returned."}
        if kind == WRONG_RELEASE:
            made = MADE_BY.get(made_by, "new")
            needed = {"new": "delete", "new[]": "delete[]", "malloc": "free"}[made]
            return {
                "block": f"b{serial}",
                "message": f"Line {line} releases block #{serial} with {releases}, but {made} made "
                f"it: it needs {needed}.",
            }
        return None

    @staticmethod
    def general_protection():
        """Whether the fault was the processor's refusal of an address no
        program can hold (si_code SI_KERNEL), not a page that is not there."""
        try:
            return int(gdb.parse_and_eval("$_siginfo.si_code")) == 0x80
        except (gdb.error, RuntimeError):
            return False

    def locals_of(self, function):
        """The pc of a function's first statement and the locals its entry
        fills (unset.fill_locals), found once per function."""
        if function.start not in self.function_pointers:
            entry = gdb.find_pc_line(function.start)
            first = None if entry.last is None else entry.last + 1
            self.function_pointers[function.start] = (
                first, local_variables(self.blocks_of(function)))
        return self.function_pointers[function.start]

    def blocks_of(self, function):
        """Every block of a function that holds a statement: its own and the
        ones inside it, found from its line-table entries."""
        if function.start not in self.function_blocks:
            found = {}
            for pc in self.function_pcs.get(function.start, ()):
                block = gdb.block_for_pc(pc)
                while block is not None and block.start >= function.start and \
                        block.end <= function.end:
                    found.setdefault((block.start, block.end), block)
                    if block.function is not None:
                        break
                    block = block.superblock
            found.setdefault((function.start, function.end), function)
            self.function_blocks[function.start] = list(found.values())
        return self.function_blocks[function.start]
