"""Which blocks nothing reaches. unreached() asks whether the values shown
leave some live block without a pointer; only then lost() scans, as
valgrind does, the registers, the stack and the data sections for words
that point into blocks. Marks nothing itself: blocks.py marks the lost."""

import itertools

import gdb

from .scan import words_between
from .source import begins_statement


# The sections of the program and its libraries whose words are roots when
# the tracer looks for lost blocks, as valgrind does.
ROOT_SECTIONS = {".data", ".bss", ".data.rel.ro", ".tbss", ".tdata"}


REGISTERS = ("rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12",
             "r13", "r14", "r15")


CALLEE_SAVED = ("rbx", "r12", "r13", "r14", "r15")


RETURNED = ("rax", "rdx")


# The data sections' words are picked from a heap's range widened to whole
# megabytes (see root_words_between).
WIDE = (1 << 20) - 1


def without(start, end, holes):
    """The ranges of [start, end) outside the holes."""
    ranges = []
    for hole_start, hole_end in sorted(holes):
        if hole_end <= start or hole_start >= end:
            continue
        if hole_start > start:
            ranges.append((start, hole_start))
        start = max(start, hole_end)
    if start < end:
        ranges.append((start, end))
    return ranges


class Reach:
    """Finds the roots and the blocks no pointer reaches."""

    def unreached(self):
        """Whether some live block is reached by no pointer among the values
        read in this step, from the variables on."""
        if self.kept_edges is not None:
            answer = self.unreached_from_kept()
            if answer is not None:
                return answer
        following = {}
        for source, target in self.edges:
            following.setdefault(source, []).append(target)
        reached, pending = set(), [None]
        while pending:
            for target in following.get(pending.pop(), ()):
                if target not in reached:
                    reached.add(target)
                    pending.append(target)
        return any(serial not in reached for serial in self.heap.live)

    def unreached_from_kept(self):
        """unreached(), where every block was kept from the step before:
        what each block reaches through the blocks stays the same, so it is
        found once for all such steps. None where a pointer outside the
        blocks is in a block (a container's part), which this does not
        follow."""
        first, last, kept = self.kept_edges
        roots = set()
        for source, target in itertools.chain(self.edges[:first], self.edges[last:]):
            if source is not None:
                return None
            roots.add(target)
        if self.closures[0] is not kept:
            following = {}
            for source, target in kept[2]:
                following.setdefault(source, []).append(target)
            self.closures = (kept, {}, following)
        closures, following = self.closures[1], self.closures[2]
        live = len(self.heap.live)
        reached = set()
        for root in roots:
            if root not in closures:
                found, pending = {root}, [root]
                while pending:
                    for target in following.get(pending.pop(), ()):
                        if target not in found:
                            found.add(target)
                            pending.append(target)
                closures[root] = found
            if len(closures[root]) == live:
                return False
            reached |= closures[root]
        return len(reached) != live

    def find_roots(self):
        """The address ranges of the loaded files' data, once the program
        runs: with the stack and the registers, where valgrind looks for
        pointers before it calls a block lost."""
        text = gdb.execute("info files", to_string=True)
        self.roots = []
        for line in text.splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[1] == "-" and parts[3] == "is" and parts[4] in ROOT_SECTIONS:
                self.roots.append((int(parts[0], 16), int(parts[2], 16)))
        self.stack_top = None
        try:
            with open(f"/proc/{gdb.selected_inferior().pid}/maps", encoding="ascii") as maps:
                for line in maps:
                    if line.rstrip().endswith("[stack]"):
                        self.stack_top = int(line.split("-")[1].split()[0], 16)
        except OSError:
            pass

    def lost(self):
        """The blocks that no pointer reaches, as valgrind counts "definitely"
        and "indirectly lost": a word that points at or into a block, on the
        stack, in a register or in the data of the program and its libraries,
        keeps it, and so do the words of every block kept."""
        if not self.heap.live:
            return []
        # The registers too: a block being built may be held there only
        # (new Entry{...} before its pointer is stored).
        pending = []
        frame = gdb.newest_frame()
        sp = int(frame.read_register("rsp"))
        kept = self.live_slots(frame, sp) if self.stack_top is not None and sp < self.stack_top else None
        registers = REGISTERS
        if kept is not None:
            # At a statement's start (-O0 keeps no value in a register from
            # one statement to the next) only the value being returned (at a
            # closing brace) and an older frame's registers, which a callee
            # saves, can be live; main has no older frame of the program.
            registers = RETURNED if len(self.stack) == 1 else RETURNED + CALLEE_SAVED
        for register in registers:
            try:
                pending.append(int(frame.read_register(register)) & 0xFFFFFFFFFFFFFFFF)
            except (gdb.error, ValueError, RuntimeError):
                pass
        ranges = []
        if kept is not None:
            ranges.extend(kept)
        elif self.stack_top is not None and sp < self.stack_top:
            ranges.extend(without(sp, self.stack_top, self.dead_slots(frame)))
        reached = set()
        low = self.heap.index[0][0]
        high = self.heap.index[-1][0] + max(size for _a, size, _k in self.heap.live.values())
        for start, end in self.roots:
            try:
                pending.extend(self.root_words_between(start, self.read(start, end - start), low, high))
            except gdb.MemoryError:
                continue
        for start, end in ranges:
            try:
                pending.extend(words_between(self.read(start, end - start), low, high))
            except gdb.MemoryError:
                continue
        looked = set()  # words already looked up: many blocks' words point at the same few
        while pending:
            word = pending.pop()
            if word < low or word >= high or word in looked:
                continue
            looked.add(word)
            serial = self.heap.containing(word)
            if serial is None or serial in reached:
                continue
            reached.add(serial)
            address, size, _kind = self.heap.live[serial]
            if size >= 8:
                pending.extend(words_between(self.read(address, size), low, high))
        return [serial for serial in self.heap.live if serial not in reached]

    def root_words_between(self, start, data, low, high):
        """words_between for the data section at start, which holds data
        now, from the words found the last time where the section's bytes
        did not change since: the libraries' sections, most of what the
        scan reads, seldom change from one step to the next, and comparing
        bytes is far quicker than picking words. Those words are picked
        from a range wider than the heap's, a whole number of megabytes,
        so that a heap that grows does not make every section read anew."""
        last = self.root_words.get(start)
        if last is None or last[2] != data or not last[0] <= low < high <= last[1]:
            wide_low, wide_high = low & ~WIDE, (high + WIDE) & ~WIDE
            last = (wide_low, wide_high, data, words_between(data, wide_low, wide_high))
            self.root_words[start] = last
        return [word for word in last[3] if low <= word < high]

    def live_slots(self, frame, sp):
        """The stack the scan for lost blocks reads, when the newest frame
        stands at the start of a statement: there the slots of the earlier
        statements' temporaries are dead, and an address g++ left in one
        (`new Node{1, new Node{2, nullptr}}`) must not keep a block valgrind
        would call lost once the frame is gone. So of that frame only its
        variables are read (and what its references refer to, which can be a
        temporary they keep alive); every older frame, whole. None where the
        stop is inside a statement: its temporaries may be live."""
        start = self.line_starts.get(frame.pc())
        if start is None and frame.pc() not in self.pass_starts:
            return None
        if start is not None and not begins_statement(*start):
            return None
        try:
            # Where the frame ends: its caller's stack pointer, which is the
            # frame pointer and the return address above it at -O0.
            top = int(frame.read_register("rbp")) + 16
            block = frame.block()
        except (gdb.error, RuntimeError):
            return None
        if not sp < top <= self.stack_top:
            return None
        ranges = [(top, self.stack_top)]
        while block is not None:
            for symbol in block:
                if not (symbol.is_variable or symbol.is_argument):
                    continue
                if (symbol.name, symbol.line) in self.hidden:
                    continue  # not declared yet: a dead pass's value
                try:
                    value = symbol.value(frame)
                    places = [value]
                    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                        places.append(value.referenced_value())
                    for place in places:
                        if place.type.strip_typedefs().sizeof == 0:
                            return None  # an array whose length the type does not hold
                        if place.address is not None:
                            address = int(place.address)
                            size = max(place.type.strip_typedefs().sizeof, 8)
                            if sp <= address < top:
                                ranges.append((address, min(address + size, top)))
                except (gdb.error, RuntimeError, ValueError):
                    return None  # a variable that cannot be placed: read it all
            if block.function is not None:
                break
            block = block.superblock
        return ranges

    def dead_slots(self, frame):
        """The (start, end) of the newest frame's variables whose blocks the
        frame is not in: a block it has left (a loop's body between passes)
        or not entered yet. What they hold is dead, though the slots keep it."""
        try:
            block = frame.block()
            around = set()
            while block is not None:
                around.add((block.start, block.end))
                if block.function is not None:
                    break
                block = block.superblock
        except (gdb.error, RuntimeError, AttributeError):
            return []
        if block is None or block.function is None:
            return []
        slots = []
        for inner in self.blocks_of(block):
            if (inner.start, inner.end) in around:
                continue
            for symbol in inner:
                if not symbol.is_variable or symbol.addr_class != gdb.SYMBOL_LOC_COMPUTED:
                    continue
                try:
                    value = symbol.value(frame)
                except (gdb.error, RuntimeError):
                    continue
                if value.address is not None:
                    address = int(value.address)
                    slots.append((address, address + max(value.type.strip_typedefs().sizeof, 1)))
        return slots
