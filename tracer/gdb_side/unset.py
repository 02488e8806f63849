"""Values never given a value: what a frame's locals and a new heap block
hold until the program writes them, how a value read is told to be one, and
a line that surely reads one.

heap.cpp fills every block that new or malloc makes (not calloc's) with
FILL bytes, and fill_locals fills a frame's locals with them when the frame
is entered, its pointers with UNSET, as a debug allocator does:
a program that reads them sees the same on every run, and a value that
still holds the pattern was never written. A program that writes the
pattern itself (an int of -842150451, an unsigned char of 205) is shown as
never set: the one false reading this allows, for values a learner's
program rarely writes."""

import re
import struct

import gdb

from .frames import function_block
from .source import source_line

# What a local pointer holds before the program gives it a value: an address
# where nothing is ever mapped, so that using it faults on its line, as it
# would in most runs alone, instead of writing over whatever the stack held.
UNSET = 0x0BAD_DEAD_0000

FILL = 0xCD  # the byte heap.cpp and fill_locals fill with; keep the two the same

# A pointer made of FILL bytes: not an address a program can hold (the
# processor refuses it), so using it faults, with no address to report.
FILL_POINTER = int.from_bytes(bytes([FILL]) * 8, "little")

# The largest local filled; a bigger one is left as the stack held it.
MOST_FILLED = 1 << 20

FLOAT_FILL = struct.unpack("<f", bytes([FILL]) * 4)[0]
DOUBLE_FILL = struct.unpack("<d", bytes([FILL]) * 8)[0]


UNSET_VALUE = {"unset": True}  # compared with, never handed out: a value may be changed


def unset():
    """The value the trace writes for one never given a value."""
    return {"unset": True}


def filled_integer(size, signed):
    """The integer a value of size bytes made of FILL bytes reads as."""
    return int.from_bytes(bytes([FILL]) * size, "little", signed=signed)


FILLED_INTEGERS = {(size, signed): filled_integer(size, signed)
                   for size in (1, 2, 4, 8) for signed in (True, False)}


def is_fill_pointer(address):
    return address in (UNSET, FILL_POINTER)


def never_set_number(number, size, signed, is_float=False):
    """Whether a number read (an int, char, bool or enum of size bytes, or a
    float or double) is the pattern: one never written."""
    if is_float:
        return number == (FLOAT_FILL if size == 4 else DOUBLE_FILL)
    return number == FILLED_INTEGERS.get((size, signed))


def never_set_bytes(data):
    """Whether bytes read (a char array's) are all the pattern."""
    return len(data) > 0 and data.count(FILL) == len(data)


def fill_locals(frame, locals_of):
    """Fills the local variables of a frame that has just been entered, none
    of whose declarations has run yet: every byte with FILL, a pointer (or an
    array of them) with UNSET, so that using it faults on its line.
    locals_of(function's block) -> (the pc of its first statement,
    [(symbol, how many pointers it is or 0)]). Arguments are left alone, and
    so is what lies outside the frame (a static local)."""
    try:
        first, symbols = locals_of(function_block(frame))
        # Only at the function's first statement, past its prologue.
        if not symbols or frame.pc() != first:
            return
        low = int(frame.read_register("rsp")) - 128  # a leaf function's locals: the red zone
        high = int(frame.read_register("rbp"))
    except (gdb.error, RuntimeError, AttributeError):
        return
    inferior = gdb.selected_inferior()
    for symbol, pointers in symbols:
        try:
            address = int(symbol.value(frame).address)
        except (gdb.error, RuntimeError, TypeError):
            continue
        size = symbol.type.sizeof
        if not low <= address or address + size > high or size > MOST_FILLED:
            continue
        if pointers:
            inferior.write_memory(address, struct.pack("<Q", UNSET) * pointers)
        else:
            inferior.write_memory(address, bytes([FILL]) * size)


def local_variables(blocks):
    """(symbol, how many pointers it holds, or 0) for each local variable of
    the blocks that the frame's entry fills: not an argument, not a
    reference (a reference is set where it is declared)."""
    found = []
    for block in blocks:
        for symbol in block:
            if not symbol.is_variable or symbol.is_argument or symbol.type is None:
                continue
            gdb_type = symbol.type.strip_typedefs()
            if gdb_type.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF) or gdb_type.sizeof == 0:
                continue
            count = 1
            while gdb_type.code == gdb.TYPE_CODE_ARRAY and gdb_type.target().sizeof:
                count *= gdb_type.sizeof // gdb_type.target().sizeof
                gdb_type = gdb_type.target().strip_typedefs()
            pointers = count if gdb_type.code == gdb.TYPE_CODE_PTR and gdb_type.sizeof == 8 else 0
            found.append((symbol, pointers))
    return found


# Text a line holds that is no code: string and char literals, comments.
LITERALS = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'|//.*$')
# A condition that always runs, whatever the rest of its line does.
CONDITION = re.compile(r"^\s*(?:\}\s*)?(?:else\s+)?(?:if|while|switch)\s*\(")
# What may leave part of a line unrun, or run it only after it has changed.
PARTLY_RUN = re.compile(r"&&|\|\||\?|\b(?:for|do|case|sizeof|decltype|typeid)\b")
# Calls whose arguments are only read; any other call may take a reference.
READING_CALLS = frozenset(("printf", "fprintf"))
KEYWORDS = frozenset(("if", "while", "switch", "return"))


def checked_code(line):
    """The part of a line of code that runs whole each time it is reached:
    a statement ending in `;`, or an if's, while's or switch's condition;
    None for any other line."""
    code = LITERALS.sub('""', line).strip()
    if CONDITION.match(code):
        start = code.index("(")
        depth = 0
        for position in range(start, len(code)):
            depth += {"(": 1, ")": -1}.get(code[position], 0)
            if depth == 0:
                code = code[start:position + 1]
                break
        else:
            return None
    elif not code.endswith(";") or code.count(";") != 1:
        return None
    return None if PARTLY_RUN.search(code) else code


def callee_around(code, position):
    """The name of the call whose parentheses hold position, "" for
    parentheses of no call, None outside any."""
    depth = 0
    for index in range(position - 1, -1, -1):
        char = code[index]
        if char == ")":
            depth += 1
        elif char == "(":
            if depth == 0:
                name = re.search(r"([A-Za-z_][\w:]*)\s*$", code[:index])
                if name is None or name.group(1) in KEYWORDS:
                    return callee_around(code, index)
                return name.group(1).split("::")[-1]
            depth -= 1
    return None


def unset_read(line, shown):
    """The name of a variable of the running frame that the line about to
    run surely reads while it was never given a value, or None. shown is the
    frame's locals as the step shows them. Only where the line's text tells
    for certain: not where the variable is written (`x = 1`, `cin >> x`),
    has its address taken, is passed to a call that may take a reference,
    is followed through (`*p`, `p->next`, `a[0]`, whose use faults of its
    own), or sits in a part of the line that may not run."""
    names = [name for name, value in shown.items() if value == UNSET_VALUE]
    if not names:
        return None
    code = checked_code(line)
    if code is None:
        return None
    for name in names:
        for found in re.finditer(r"(?<![\w.>:])" + re.escape(name) + r"\b", code):
            before = code[:found.start()].rstrip()
            after = code[found.end():].lstrip()
            if re.match(r"=(?!=)|\[|->|\.|\(", after) or before.endswith(("&", ">>", "*", "::")):
                continue
            if re.search(r"\b(?:auto|bool|char|double|float|int|long|short|unsigned|signed|const)\s*$", before):
                continue  # a declaration of another variable of that name
            callee = callee_around(code, found.start())
            if callee and callee not in READING_CALLS:
                continue
            return name
    return None


# `p[i]`, `p[2]` and `p->field`: an element or a field read through a pointer.
THROUGH = re.compile(r"(?<![\w.>:])([A-Za-z_]\w*)\s*(?:\[\s*([A-Za-z_]\w*|\d+)\s*\]|->\s*([A-Za-z_]\w*))")
through_cache: dict = {}


def reads_through(line):
    """(pointer, index, field) of each element `p[i]` or field `p->field`
    that the line about to run surely reads, by the same rules as
    unset_read: not written, its address not taken, not followed on, not
    passed to a call that may take a reference, in a part that runs whole."""
    found = through_cache.get(line)
    if found is not None:
        return found
    found = []
    code = checked_code(line)
    for match in THROUGH.finditer(code or ""):
        before = code[:match.start()].rstrip()
        after = code[match.end():].lstrip()
        if re.match(r"=(?!=)|\[|->|\.|\(", after) or before.endswith(("&", ">>", "*", "::")):
            continue
        callee = callee_around(code, match.start())
        if callee and callee not in READING_CALLS:
            continue
        found.append(match.groups())
    if len(through_cache) > 10000:
        through_cache.clear()
    through_cache[line] = found
    return found


def unset_in_block(line, shown, heap):
    """The element or field, written as the line writes it, that the line
    reads through a pointer of the running frame into a block where it was
    never given a value (`counts[i]` of a malloc'd block), or None."""
    for pointer, index, field in reads_through(line):
        target = shown.get(pointer)
        if not isinstance(target, dict) or "ref" not in target:
            continue
        block = heap.get(target["ref"], {})
        path = target.get("path", "")
        if field is not None:
            value = block.get("fields", {}).get(field) if path == "" else None
            written = f"{pointer}->{field}"
        else:
            start = re.fullmatch(r"\[(\d+)\]", path or "[0]")
            at = int(index) if index.isdigit() else shown.get(index)
            items = block.get("items")
            if start is None or not isinstance(at, int) or isinstance(at, bool) or not isinstance(items, list):
                continue
            at += int(start.group(1))
            value = items[at] if 0 <= at < len(items) else None
            written = f"{pointer}[{index}]"
        if value == UNSET_VALUE:
            return written
    return None


def unset_note(sal, shown, where, heap=None):
    """A step's never_set: {"name", "message"} when the line about to run
    (sal) reads a variable of the running frame never given a value, as in
    "Line 9 reads `sum`, which was never given a value.", or an element or
    field of a block through one of its pointers ("`counts[i]`"); None
    otherwise. where is how the message names the line (9, or "9 of
    list.cpp")."""
    if sal.symtab is None:
        return None
    line = source_line(sal.symtab.fullname(), sal.line)
    name = None
    if any(value == UNSET_VALUE for value in shown.values()):
        name = unset_read(line, shown)
    if name is None and heap:
        name = unset_in_block(line, shown, heap)
    if name is None:
        return None
    return {"name": name, "message": f"Line {where} reads `{name}`, which was never given a value: "
            "it holds whatever was in its memory before."}
