"""heap.cpp's allocation log, replayed: the layout of the log and of its
error record, and Heap, the live and released blocks by serial with the
lines that made and released them. Heap only reads the log through the
reader it is given; the blocks' types and drawings are blocks.py's."""

import bisect
import struct

import gdb


# heap.cpp's log: {count, capacity, events}; each event {kind, serial,
# address, size, caller}; a release's caller is the serial of the block
# realloc moved it to, or 0.
LOG_HEADER = struct.Struct("<QQQ")


LOG_EVENT = struct.Struct("<QQQQQ")


NEW, NEW_ARRAY, RELEASE, MALLOC = 0, 1, 2, 3


# heap.cpp's tracer_heap_error: {kind, serial, address, made_by, released_by}.
HEAP_ERROR = struct.Struct("<QQQQQ")


SECOND_RELEASE, UNKNOWN_RELEASE, WRONG_RELEASE = 1, 2, 3


# How heap.cpp's kinds are spoken of, as the maker and as the releaser.
MADE_BY = {NEW: "new", NEW_ARRAY: "new[]", MALLOC: "malloc"}


def is_row(count, single, made_by_new_array):
    """Whether a block of count elements is shown as a row of them: two or
    more, or the one that new T[1] made; never what was learnt to be one
    object."""
    return not single and (count >= 2 or (count == 1 and made_by_new_array))


RELEASED_BY = {0: "delete", 1: "delete[]", 3: "free"}


class Heap:
    """The live and the released blocks, replayed from heap.cpp's log."""

    def __init__(self, read):
        self.read = read  # (address, size) -> bytes
        self.log_address = int(gdb.parse_and_eval("(unsigned long) &tracer_heap_log"))
        self.seen = 0
        self.live = {}  # serial -> (address, size, made by new[])
        self.freed = {}  # serial -> (address, size)
        self.kinds = {}  # serial -> NEW, NEW_ARRAY or MALLOC
        self.made = {}  # serial -> "new[]" or "malloc", for each live block not made by new
        self.callers = {}  # serial -> the address its allocation was called from
        self.made_lines = {}  # serial -> the line that ran when the block was made
        self.freed_lines = {}  # serial -> the line that ran when it was released
        self.moved = {}  # serial -> the serial of the block realloc moved it to
        self.index = []  # sorted (address, serial) of live blocks
        self.freed_index = []

    def update(self, line=None):
        count, _capacity, events = LOG_HEADER.unpack(self.read(self.log_address, LOG_HEADER.size))
        if count == self.seen:
            return
        data = self.read(
            events + self.seen * LOG_EVENT.size, (count - self.seen) * LOG_EVENT.size
        )
        for kind, serial, address, size, caller in LOG_EVENT.iter_unpack(data):
            if kind == RELEASE:
                self.live.pop(serial, None)
                self.made.pop(serial, None)
                self.freed[serial] = (address, size)
                self.freed_lines[serial] = line
                if caller:
                    self.moved[serial] = caller  # realloc's: the block it moved to
            else:
                self.live[serial] = (address, size, kind == NEW_ARRAY)
                self.kinds[serial] = kind
                if kind != NEW:
                    self.made[serial] = MADE_BY.get(kind, "malloc")
                self.made_lines[serial] = line
                self.callers[serial] = caller
        self.seen = count
        self.index = sorted((address, serial) for serial, (address, _s, _a) in self.live.items())
        self.freed_index = sorted((address, serial) for serial, (address, _s) in self.freed.items())

    @staticmethod
    def _find(index, blocks, address):
        # A pointer just past a block's end still belongs to it: blocks never
        # touch, since each one has a header before it.
        position = bisect.bisect_right(index, (address, float("inf"))) - 1
        if position < 0:
            return None
        start, serial = index[position]
        if address <= start + blocks[serial][1]:
            return serial, address - start
        return None

    def containing(self, address):
        """The live block whose bytes hold address (not just past its end)."""
        position = bisect.bisect_right(self.index, (address, float("inf"))) - 1
        if position < 0:
            return None
        start, serial = self.index[position]
        return serial if address < start + max(self.live[serial][1], 1) else None

    def find_live(self, address):
        return self._find(self.index, self.live, address)

    def find_freed(self, address):
        return self._find(self.freed_index, self.freed, address)
