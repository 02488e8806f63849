"""Pointers and their paths: a pointer as the trace writes it (to a block, a
dangling one, a variable, a function, text) with the field or element it
points at ("[2].next"), named through the variables of this stop and the
containers' elements. A pointer into a block is finished (resolve) only
once the whole step has been read. Decides no block's type: it asks
blocks.py to learn one."""

import gdb

from .heap_log import NEW_ARRAY, is_row
from .naming import is_byte_char, is_library, library_kind, same_type, short_name
from .unset import is_fill_pointer, unset


def source_of(place):
    """The block a place is in, or None for a variable's."""
    ref = place.get("ref") if isinstance(place, dict) else None
    return int(ref[1:]) if ref else None


def deeper(at, step):
    """The place of a value's field or element; at is (place, path) or None."""
    return None if at is None else (at[0], at[1] + step)


def with_path(place, path):
    """A pointer to place, to the field or element path inside it; a path
    that cannot be named (None) is left out."""
    return dict(place, path=path) if path else dict(place)


def path_in_type(gdb_type, offset, target=None, element=False):
    """How the program names what lies offset bytes into a value of
    gdb_type: "" for the value itself, ".next", "[2]", "[2].data"; None
    when no field or element starts there. A pointer of type target names
    the outermost value of its type there; without one, the innermost.
    With element (a reference, which names one value), an array's first
    element of the target's type is [0], not the array."""
    gdb_type = gdb_type.strip_typedefs()
    if offset == 0 and target is not None and (
        target.code == gdb.TYPE_CODE_VOID
        or is_byte_char(target)
        or same_type(gdb_type, target)
    ):
        return ""
    if gdb_type.code == gdb.TYPE_CODE_ARRAY:
        single = element and target is not None
        element = gdb_type.target().strip_typedefs()
        if offset == 0:
            # A pointer to an array's first element points at the array; one
            # to a field of it (&a[0].age) at that field.
            inner = path_in_type(element, 0, target, single) if target is not None else ""
            return f"[0]{inner}" if inner or single else ""
        if element.sizeof == 0:
            return None
        inner = path_in_type(element, offset % element.sizeof, target, single)
        return None if inner is None else f"[{offset // element.sizeof}]" + inner
    if gdb_type.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        if library_kind(gdb_type) == "array" and is_library(gdb_type):
            return path_in_type(gdb_type["_M_elems"].type, offset, target, element)
        if is_library(gdb_type):
            return "" if offset == 0 else None
        for field in gdb_type.fields():
            if not hasattr(field, "bitpos") or field.artificial:
                continue
            start = field.bitpos // 8
            size = field.type.strip_typedefs().sizeof
            if start <= offset < start + max(size, 1):
                inner = path_in_type(field.type, offset - start, target, element)
                if inner is None:
                    continue
                if field.is_base_class or not field.name:
                    return inner
                return "." + field.name + inner
    return "" if offset == 0 else None


POINTER_FORM = frozenset(("ref", "dangling", "frame", "global", "invalid", "text"))


def is_pointer_form(shown):
    return any(key in shown for key in POINTER_FORM)


class Paths:
    """Makes pointers and names where they point."""

    def add_place(self, value, name, gdb_type=None):
        """Notes where the variable name's value lies, and gives its address
        (None where it has none, False for a reference). gdb_type, where
        given, is the value's type without typedefs."""
        if gdb_type is None:
            gdb_type = value.type.strip_typedefs()
        # A reference is not storage of its own: what it refers to belongs to
        # some other variable, element or temporary.
        if gdb_type.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            return False
        address = value.address
        if address is None:
            return None
        address = int(address)
        self.places.append((address, gdb_type.sizeof, gdb_type, name))
        return address

    def place(self, address, target, element=False):
        """A local or global that holds address, at its start or inside it,
        with the path to the field or element there (see path_in_type)."""
        best = None
        for start, size, gdb_type, name in self.places:
            if start <= address < start + max(size, 1):
                if best is None or size < best[1]:
                    best = (start, size, gdb_type, name)
        if best is None:
            return None
        start, _size, gdb_type, name = best
        return with_path(name, path_in_type(gdb_type, address - start, target, element))

    def pointer(self, address, target, value, element=False):
        """A pointer as the format writes it, learning the type of the heap
        block it points at. A pointer into a block is finished once the
        whole step has been read (see resolve). element: see path_in_type."""
        if address == 0:
            return None
        if is_fill_pointer(address):
            return unset()
        target = target.strip_typedefs()
        found = self.heap.find_live(address)
        if found is not None:
            serial, offset = found
            self.learn_from(serial, offset, target, value)
            shown = {"ref": f"b{serial}"}
            self.pending.append((shown, address, target, serial))
            self.edges.append((self.source_now, serial))
            return shown
        found = self.heap.find_freed(address)
        if found is not None:
            serial, offset = found
            return with_path({"dangling": f"b{serial}"}, self.path_in_block(serial, offset, target))
        place = self.place(address, target, element)
        if place is not None:
            return place
        if target.code == gdb.TYPE_CODE_FUNC:
            block = gdb.block_for_pc(address)
            if block is not None and block.function is not None and block.start == address:
                return {"function": short_name(block.function.name.split("(")[0])}
            return {"invalid": True}
        if is_byte_char(target):
            # Text outside the heap and the frames: a string literal.
            try:
                return {"text": self.c_string(address)}
            except gdb.MemoryError:
                return {"invalid": True}
        return {"invalid": True}

    def path_in_block(self, serial, offset, target):
        """The path from a block's start to the field or element at offset
        bytes: "" for the block itself, None when there is none."""
        known = self.learned.get(serial)
        if known is None:
            return "" if offset == 0 else None
        gdb_type, first, single = known
        offset -= first
        if gdb_type is None or offset < 0:
            return "" if offset == 0 else None
        blocks = self.heap.live if serial in self.heap.live else self.heap.freed
        size = blocks[serial][1] - first
        element = max(gdb_type.sizeof, 1)
        if not is_row(size // element, single, self.heap.kinds.get(serial) == NEW_ARRAY) or size % element:
            return self.path_in_type(gdb_type, offset, target)
        if offset == 0:
            inner = self.path_in_type(gdb_type, 0, target) if target is not None else ""
            # A pointer or reference of the elements' type names element [0],
            # as it names [2]; one to the row (void*, text's char*) the block.
            whole = target is None or is_byte_char(target) or not same_type(gdb_type, target)
            return f"[0]{inner}" if inner or not whole else ""
        inner = self.path_in_type(gdb_type, offset % element, target)
        return None if inner is None else f"[{offset // element}]" + inner

    def path_in_type(self, gdb_type, offset, target):
        """path_in_type(), remembered for the type objects that come back at
        every step (learnt types, decoded pointers' targets)."""
        key = (id(gdb_type), offset, id(target))
        found = self.paths.get(key)
        if found is None or found[0] is not gdb_type or found[1] is not target:
            if len(self.paths) > 100000:
                self.paths.clear()
            found = (gdb_type, target, path_in_type(gdb_type, offset, target))
            self.paths[key] = found
        return found[2]

    def resolve(self, pending):
        """Finishes the pointers into blocks, now that every block's type is
        known and the blocks that containers hold are known."""
        for shown, address, target, serial in pending:
            if id(shown) in self.iterators:
                element = self.element_at(address, target) if serial in self.claimed else None
                keyed = self.iterators[id(shown)]
                shown.clear()
                if element is None:
                    shown["container"] = "iterator"
                    continue
                if keyed and element.get("path", "").endswith(".first"):
                    # A map's iterator: the entry, named by its key.
                    element["path"] = element["path"][: -len(".first")]
                shown.update(element)
                continue
            if serial in self.claimed:
                element = self.element_at(address, target)
                owner = self.claimed[serial]
                shown.clear()
                if element is not None:
                    shown.update(element)
                elif owner is not None:
                    shown.update(with_path(owner[0], owner[1]))
                else:
                    shown["invalid"] = True
                continue
            start = self.heap.live[serial][0]
            path = self.path_in_block(serial, address - start, target)
            if path:
                shown["path"] = path
            elif path is None:
                shown["offset"] = address - start

    def element_at(self, address, target):
        best = None
        for start, size, gdb_type, place, path in self.elements:
            if start <= address < start + max(size, 1) and (best is None or size < best[1]):
                best = (start, size, gdb_type, place, path)
        if best is None:
            return None
        start, _size, gdb_type, place, path = best
        inner = path_in_type(gdb_type, address - start, target)
        if (target is not None and address == start and path.endswith(".first")
                and target.sizeof > gdb_type.sizeof):
            # A map's entry, at its key: named by the key, as its iterator is.
            path = path[: -len(".first")]
        return with_path(place, path + (inner or ""))
