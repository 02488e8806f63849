"""Values never given a value: what a frame's locals and a new heap block
hold until the program writes them, and how a value read is told to be one.

heap.cpp fills every block that new or malloc makes (not calloc's) with
FILL bytes, and fill_locals fills a frame's locals with them when the frame
is entered, its pointers with UNSET, as a debug allocator does:
a program that reads them sees the same on every run, and a value that
still holds the pattern was never written. A program that writes the
pattern itself (an int of -842150451) is shown as never set: the one false
reading this allows, for a value no learner's program writes on purpose."""

import struct

import gdb

from .frames import function_block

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
