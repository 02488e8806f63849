"""The heap's blocks at a step: each live block's type, learnt from the
pointers that reach it, and its drawing, decoded from bytes (decode.py)
where it can and through gdb.Value where not, the blocks that containers
hold, and the kept-block cache that draws an unchanged block as the step
before did. The log itself is heap_log.py's; lost blocks are reach.py's."""

import struct

import gdb

from .config import PLAIN
from .decode import block_span
from .heap_log import is_row
from .memory import words
from .naming import is_byte_char, is_string, type_name
from .paths import POINTER_FORM, deeper, is_pointer_form, source_of
from .unset import is_fill_pointer, unset
from .values import MAX_TEXT, listed, text_before_nul


def weight(learned_type):
    return 1 if learned_type is None else learned_type.sizeof


class Blocks:
    """Types and draws the heap's blocks, keeping what has not changed."""

    def all_learned(self):
        """Whether every live block's type is known."""
        world = (self.heap.seen, self.learned_version)
        if self.learned_all[0] != world:
            self.learned_all = (world, all(serial in self.learned for serial in self.heap.live))
        return self.learned_all[1]

    def made_by_program(self, serial):
        caller = self.heap.callers.get(serial, 0)
        if caller not in self.callers:
            sal = gdb.find_pc_line(caller) if caller else None
            self.callers[caller] = bool(sal and sal.symtab and self.is_source(sal.symtab))
        return self.callers[caller]

    def claim(self):
        """The blocks that hold containers' elements and their other parts
        (a hash table's buckets, a deque's map) belong to the containers."""
        # A container's elements lie one after another in one block: once
        # its first is claimed, the others in the same block change nothing.
        low = high = 0
        for start, _size, _type, place, path in self.elements:
            if low <= start < high:
                continue
            serial = self.heap.containing(start)
            if serial is not None:
                low = self.heap.live[serial][0]
                high = low + max(self.heap.live[serial][1], 1)
            if serial is not None and serial not in self.claimed:
                self.claimed[serial] = (place, path.rsplit("[", 1)[0] if "[" in path else path)
                self.edges.append((source_of(place), serial))
        for address, size, at in self.containers:
            for word in words(self.read(address, size)):
                serial = self.heap.containing(word)
                if serial is not None and serial not in self.claimed:
                    self.claimed[serial] = at
                    self.edges.append((source_of(at[0]) if at else None, serial))
        for serial in self.string_buffers:
            self.claimed.pop(serial, None)

    def learn_from(self, serial, offset, target, value):
        if target.code == gdb.TYPE_CODE_VOID or target.sizeof == 0:
            return
        if is_byte_char(target):
            if offset == 0:
                self.learn(serial, None, 0)
            return
        # Without a value (a pointer decoded from a block's bytes) the target
        # is never a class with virtual functions: see Layouts.
        through_pointer = value is not None and value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR
        if target.code == gdb.TYPE_CODE_STRUCT and through_pointer:
            # A class with virtual functions: the object's own, most derived type.
            try:
                dynamic = value.dynamic_type.strip_typedefs().target().strip_typedefs()
                if dynamic.code == gdb.TYPE_CODE_STRUCT:
                    target = dynamic
            except (gdb.error, RuntimeError):
                pass
        address, size, is_array = self.heap.live[serial]
        if offset == 0:
            self.learn(serial, target.unqualified(), 0)
        elif is_array and offset == 8 and (size - 8) % target.sizeof == 0:
            # new[] of a type with a destructor keeps the element count in
            # the first 8 bytes and hands out the address after them.
            (count,) = struct.unpack("<Q", self.read(address, 8))
            if count * target.sizeof == size - 8:
                self.learn(serial, target.unqualified(), 8)

    def learn(self, serial, gdb_type, first):
        """Remembers a block's type for the rest of the run. Text (gdb_type
        None) counts as one byte; a larger type that fits wins over a smaller
        one, so a struct wins over a pointer to its first field."""
        size = self.heap.live[serial][1]
        if weight(gdb_type) > size - first:
            return
        known = self.learned.get(serial)
        if known is not None and (known[2] or weight(gdb_type) <= weight(known[0])):
            return
        self.learned[serial] = (gdb_type, first, False)
        self.learned_now = True
        self.learned_version += 1

    def learn_whole(self, serial, gdb_type, first):
        """Remembers the type of a block that holds one object only, at
        first (make_shared's, whose count comes before it): it wins over
        anything learn() would learn."""
        self.learned[serial] = (gdb_type, first, True)
        self.learned_now = True
        self.learned_version += 1

    def render_heap(self):
        frames = (self.pending, self.elements, self.containers, dict(self.claimed), self.edges)
        blocks = self.render_blocks(frames, not PLAIN)
        if blocks is None:
            # A block drawn as the step before drew it points at a block that
            # a container now holds, which renames the pointer: all anew.
            self.block_cache.clear()
            self.all_kept = None
            blocks = self.render_blocks(frames, False)
        # The scan for lost blocks reads much memory; it is needed only when
        # the values shown leave some block unreached.
        lost = self.lost() if self.unreached() else []
        # Nothing can find a block's address again once no word holds it, so
        # a block stays lost until it is released or the run ends, whatever
        # a later step's stale slot or register happens to hold.
        self.lost_for_good.intersection_update(self.heap.live)
        self.lost_for_good.update(lost)
        lost = self.lost_for_good
        # Marks go on copies: a block's dict may be the step before's (see
        # cached_block), which must stay as that step was written.
        for serial in self.string_buffers:
            blocks[f"b{serial}"] = dict(blocks[f"b{serial}"], string=True)
        for serial in self.claimed:
            blocks.pop(f"b{serial}", None)
        self.mark_makers(blocks)
        for serial, uses in self.uses.items():
            if f"b{serial}" in blocks:
                blocks[f"b{serial}"] = dict(blocks[f"b{serial}"], uses=uses)
        for serial in lost:
            if f"b{serial}" in blocks:
                blocks[f"b{serial}"] = dict(blocks[f"b{serial}"], lost=True)
        return blocks

    def mark_makers(self, blocks):
        """Marks each block that new did not make with what did ("made":
        "malloc" or "new[]"), which says how the program gives it back. The
        marked dict is kept while its block's drawing is, so that an
        unchanged block stays the step before's very object."""
        marks = {}
        for serial, made in self.heap.made.items():
            name = f"b{serial}"
            block = blocks.get(name)
            if block is None:
                continue
            kept = self.maker_marks.get(name)
            if kept is None or kept[0] is not block:
                kept = (block, dict(block, made=made))
            blocks[name] = kept[1]
            marks[name] = kept
        self.maker_marks = marks

    def render_blocks(self, frames, use_cache):
        """Every live block, its pointers resolved; None when a block reused
        from the step before turns out not to be what it would be now."""
        # Blocks can teach each other's types (a node's next), so render until
        # nothing new was learnt. The pointers and elements found in the
        # frames stay; those found in the blocks are found again each round.
        frames_pending, frames_elements, frames_containers, frames_claimed, frames_edges = frames
        for _ in range(100):
            self.learned_now = False
            self.pending, self.elements = list(frames_pending), list(frames_elements)
            self.containers, self.claimed = list(frames_containers), dict(frames_claimed)
            self.edges = list(frames_edges)
            self.uses = dict(self.frame_uses)
            self.reused, self.fresh = [], []
            self.kept_edges = None
            self.block_bytes = self.read_blocks()
            kept = self.kept_blocks(use_cache)
            if kept is not None:
                blocks = dict(kept[1])
                self.kept_edges = (len(self.edges), len(self.edges) + len(kept[2]), kept)
                self.edges.extend(kept[2])
                self.reused = kept[3]
                break
            blocks = {}
            first_edge = len(self.edges)
            cache, live, found, learned = self.block_cache, self.heap.live, self.block_bytes, self.learned
            if self.live_order[0] != self.heap.seen:
                self.live_order = (self.heap.seen, sorted(live))
            edges, reused = self.edges, self.reused
            untyped = 0  # blocks without a learnt type, drawn by their size alone
            for serial in self.live_order[1]:
                # A block's drawing kept from a step before, which most steps
                # keep for most blocks, holds while its learnt type is the
                # same object, its bytes are the same, and so is each block
                # it points at, still live, with the same learnt type (the
                # path of a pointer into it comes from that type). Other
                # blocks made, released or typed change nothing: heap.cpp
                # never gives a block an address a block had before, so a
                # pointer to a released block stays dangling.
                entry = cache.get(serial) if use_cache else None
                if entry is not None and entry[0] is learned.get(serial) and entry[1] == found.get(serial):
                    for target, was in zip(entry[4], entry[2]):
                        if target not in live or learned.get(target) is not was:
                            break
                    else:
                        edges.extend(entry[5])
                        reused.append(entry)
                        blocks[entry[6]] = entry[3]
                        continue
                if serial not in learned:
                    untyped += 1
                self.source_now = serial
                blocks[f"b{serial}"] = self.block(serial)
            self.source_now = None
            if use_cache and len(self.reused) + untyped == len(blocks) and not self.learned_now:
                # Every block as the step before drew it (an untyped block's
                # drawing changes only with the blocks and the types learnt):
                # so are they all at the next step, while no byte, block or
                # learnt type changes. The blocks the kept ones point at, for
                # the check below.
                targets = frozenset(target for entry in self.reused for target in entry[4])
                self.all_kept = (self.kept_key(), blocks, self.edges[first_edge:], self.reused, targets)
            if not self.learned_now:
                break
        self.block_bytes = {}
        self.claim()
        world = (self.heap.seen, self.learned_version)
        if self.library_parts[0] != world:
            # Untyped and made by library code: a part of a library value
            # that has no elements to show (a stream's buffer).
            self.library_parts = (world, [serial for serial in self.heap.live
                                          if serial not in self.learned and not self.made_by_program(serial)])
        for serial in self.library_parts[1]:
            self.claimed.setdefault(serial, None)
        self.resolve(self.pending)
        # A pointer into a block that a container holds is named after the
        # container's element, which the frames tell: never kept.
        if self.claimed:
            if self.kept_edges is not None:
                if not self.kept_edges[2][4].isdisjoint(self.claimed):
                    return None
            elif any(target in self.claimed for entry in self.reused for target in entry[4]):
                return None
        for serial, entry in self.fresh:
            if not any(target in self.claimed for target in entry[4]):
                self.block_cache[serial] = entry
        return blocks

    def kept_key(self):
        # The bytes' dict itself, not its id: ids of dead objects are reused.
        return (self.heap.seen, self.learned_version, self.block_bytes)

    def kept_blocks(self, use_cache):
        """What the last step kept of every block (see render_blocks), when
        nothing they depend on has changed; else None. read_blocks returns
        the same bytes object while no byte changes."""
        key = self.kept_key()
        if (PLAIN or not use_cache or self.all_kept is None or self.all_kept[0][:2] != key[:2]
                or self.all_kept[0][2] is not key[2]):
            self.all_kept = None
            return None
        return self.all_kept

    def cached_block(self, serial, layout, first, single, known):
        """decoded_block(), and what render_blocks needs to keep the drawing
        for later steps while nothing it depends on changes (see render_blocks;
        render_blocks also checks that none of the blocks it points at is a
        container's). A block with a pointer anywhere but into a block (a
        variable, a function, text) is never kept; nor is one whose reading
        taught a type, which it might not teach again."""
        data = self.block_bytes.get(serial)
        world = self.learned_version
        edges = len(self.edges)
        self.keepable = True
        shown = self.decoded_block(serial, layout, first, single)
        if data is not None and self.keepable and world == self.learned_version:
            targets = [target for _source, target in self.edges[edges:]]
            knowns = tuple(self.learned.get(target) for target in targets)
            self.fresh.append((serial, (known, data, knowns, shown, targets, self.edges[edges:], f"b{serial}")))
        return shown

    def block(self, serial):
        address, size, made_array = self.heap.live[serial]
        known = self.learned.get(serial)
        at = ({"ref": f"b{serial}"}, "")
        if known is None:
            return {"type": None, "size": size}
        gdb_type, first, single = known
        if gdb_type is None:
            length = min(size, MAX_TEXT)
            data = self.block_bytes.get(serial)
            kept = data is not None and len(data) == length
            if not kept:
                data = self.read(address, length)
            shown = {"type": "char[]", "text": text_before_nul(data)}
            if kept:
                # Kept for later steps while these bytes stay the same (see
                # render_blocks); text points nowhere.
                self.fresh.append((serial, (known, data, (), shown, [], [], f"b{serial}")))
            return shown
        span = self.spans.get(serial)
        layout = span[1] if span is not None and span[0] is known else self.layouts.get(gdb_type)
        if layout is not None:
            try:
                return self.cached_block(serial, layout, first, single, known)
            except gdb.MemoryError:
                pass  # shown through gdb.Value, which marks what cannot be read
        element = gdb_type.sizeof
        start = gdb.Value(address + first).cast(gdb_type.pointer())
        count = (size - first) // element
        if is_row(count, single, made_array) and (size - first) % element == 0:
            items = listed(count, lambda index: self.value(start[index], deeper(at, f"[{index}]")))
            return {"type": type_name(gdb_type) + "[]", "items": items}
        shown = self.value(start.dereference(), at)
        plain = gdb_type.strip_typedefs()
        if plain.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION) and not is_string(plain):
            if isinstance(shown, dict) and not is_pointer_form(shown) and "container" not in shown:
                return {"type": type_name(gdb_type), "fields": shown}
        return {"type": type_name(gdb_type), "value": shown}

    def decoded_pointer(self, address, target):
        """pointer(), for a pointer decoded from a block's bytes; target is
        a Target."""
        found = self.heap.find_live(address) if address else None
        if found is None:
            if is_fill_pointer(address):
                return unset()
            if address and self.heap.find_freed(address) is None:
                self.keepable = False  # a variable, a function, text: see cached_block
            return self.pointer(address, target.plain, None)
        serial, offset = found
        if offset == 8 and self.heap.live[serial][2]:
            self.keepable = False  # learn_from reads the count of new[] there
        if not target.learns:
            pass  # learn_from learns nothing from a void*
        elif offset == 0 and not target.byte_char:
            # learn_from's learn(), asked first whether it would change anything.
            known = self.learned.get(serial)
            if known is None or not (known[2] or target.size <= weight(known[0])):
                self.learn(serial, target.unqualified, 0)
        else:
            self.learn_from(serial, offset, target.plain, None)
        shown = {"ref": f"b{serial}"}
        self.pending.append((shown, address, target.plain, serial))
        self.edges.append((self.source_now, serial))
        return shown

    def decoded_block(self, serial, layout, first, single):
        """block(), for a type that Layouts decodes from the block's bytes,
        read with the other blocks' in one go (see render_heap)."""
        address, size, made_array = self.heap.live[serial]
        data = self.block_bytes.get(serial)
        if data is None or len(data) != block_span(layout, size, first, single):
            data = self.read(address, block_span(layout, size, first, single))
        element = layout.size
        count = (size - first) // element
        if is_row(count, single, made_array) and (size - first) % element == 0:
            decode = layout.decode
            items = listed(count, lambda index: decode(self, data, first + index * element))
            return {"type": layout.name + "[]", "items": items}
        shown = layout.decode(self, data, first)
        if layout.is_struct and isinstance(shown, dict) and POINTER_FORM.isdisjoint(shown):
            return {"type": layout.name, "fields": shown}
        return {"type": layout.name, "value": shown}

    def read_blocks(self):
        """The bytes of every live block whose type Layouts decodes, as far
        as decoded_block shows them, and of every block of text, as far as
        block shows it, all read at once; the very bytes objects of the last
        read when no byte has changed."""
        # What to read changes only with the blocks and their learnt types.
        world = (self.heap.seen, self.learned_version)
        if self.wanted[0] == world:
            wanted, serials = self.wanted[1], self.wanted[2]
        else:
            wanted, serials = [], []
            for serial, (address, size, _is_array) in self.heap.live.items():
                known = self.learned.get(serial)
                if known is None:
                    continue
                span = self.spans.get(serial)
                if span is None or span[0] is not known:
                    if known[0] is None:
                        span = (known, None, min(size, MAX_TEXT) or None)  # text, as block() reads it
                    else:
                        layout = self.layouts.get(known[0])
                        span = (known, layout,
                                None if layout is None else block_span(layout, size, known[1], known[2]))
                    self.spans[serial] = span
                if span[2] is not None:
                    wanted.append((address, span[2]))
                    serials.append(serial)
            # Blocks lie close together: where they do, one range from the
            # first to the end of the last is read, far cheaper than one a block.
            around = None
            if wanted:
                low = min(address for address, _length in wanted)
                high = max(address + length for address, length in wanted)
                if high - low <= max(4 * sum(length for _address, length in wanted), 1 << 16):
                    around = [(low, high - low)]
            self.wanted = (world, wanted, serials, around)
        around = self.wanted[3]
        last_wanted, last_whole, last_found = self.last_read
        if self.quiet_step and last_wanted is wanted:
            return last_found  # no byte can have changed: see at_line
        whole = self.memory.read_whole(around or wanted)
        if whole is not None and wanted == last_wanted and whole == last_whole:
            return last_found
        if whole is None:
            found = self.memory.read_many(wanted)
        elif around:
            low = around[0][0]
            found = [whole[address - low:address - low + length] for address, length in wanted]
        else:
            found = self.memory.split(wanted, whole)
        if found is None:
            return {}
        result = dict(zip(serials, found))
        self.last_read = (wanted, whole, result)
        return result
