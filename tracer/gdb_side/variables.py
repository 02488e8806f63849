"""A variable's value at a stop, read from its bytes where its type allows:
a local or global of numbers, chars, bools, enums and arrays and plain
structs of these, a std::vector of such elements, a std::string, or a
std::map whose keys and values are either. The value shown is the
one Values.value would give through gdb.Value and the library's printers,
with the same notes on the containers' elements and strings' buffers; a
plain value or a vector is kept, and given again, while the bytes it was
read from are the same. Any other type, or a variable whose bytes cannot be
read, goes to Values.value."""

import struct

import gdb

from .config import PLAIN
from .decode import Unsupported
from .naming import is_byte_char, is_library, is_string, library_kind
from .values import MAX_ITEMS, key_text

# A std::vector with the standard allocator: three pointers, to its first
# element, past its last one, and past the end of its storage.
VECTOR_SIZE = 24
SUFFIXES = [f"[{index}]" for index in range(MAX_ITEMS)]
# Kept values, at most; beyond it they are all read anew.
KEPT_MOST = 20000
WORD = struct.Struct("<Q")
# A std::map: its comparator, its header node (colour, parent: the root,
# leftmost, rightmost), its count of nodes. A node: colour, parent, left,
# right, then its pair.
MAP_SIZE = 48
MAP_LEFTMOST, MAP_COUNT = 24, 40
NODE_LINKS = 32
# Nodes a map's walk may visit before its links are taken for garbage.
WALK_MOST = 100000


def without_pointers(gdb_type):
    """Whether a value of the type holds no pointer, so that what it shows
    depends on its bytes alone (a pointer's naming depends on the heap)."""
    gdb_type = gdb_type.strip_typedefs()
    code = gdb_type.code
    if code == gdb.TYPE_CODE_ARRAY:
        return without_pointers(gdb_type.target())
    if code == gdb.TYPE_CODE_STRUCT:
        return all(without_pointers(field.type) for field in gdb_type.fields()
                   if hasattr(field, "bitpos") or field.is_base_class)
    return code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_ENUM,
                    gdb.TYPE_CODE_CHAR)


class Plan:
    """How a variable of one type is read: kind "plain" (the Layout of the
    whole value) or "vector" (the Layout of one element)."""

    __slots__ = ("gdb_type", "kind", "layout", "element", "size", "parts")

    def __init__(self, gdb_type, kind, layout, element, size, parts=None):
        self.gdb_type, self.kind, self.layout, self.element, self.size = gdb_type, kind, layout, element, size
        # A map's: (name, key's or value's type, offset in the node, its Layout or None for a string).
        self.parts = parts


class Variables:
    """Reads variables from their bytes; see the module's docstring."""

    def variable(self, value, at):
        """Values.value(value, at), for a local's or global's value."""
        plan = self.plan_for(value)
        if plan is None:
            return self.value(value, at)
        address = value.address
        if address is None:
            return self.value(value, at)
        address = int(address)
        if self.exceptions and any(address <= thrown < address + plan.size for thrown in self.exceptions):
            return self.value(value, at)  # shown with its what()
        try:
            if plan.kind == "plain":
                return self.plain_variable(plan, address)
            if plan.kind == "string":
                return self.text_in(self.read(address, 32), 0, address)
            if plan.kind == "map":
                return self.map_variable(plan, address, at)
            return self.vector_variable(plan, address, at)
        except (gdb.MemoryError, Unsupported):
            return self.value(value, at)

    def plan_for(self, value):
        """The Plan for the value's type, found once per type; None for a
        type read through gdb.Value."""
        if self.layouts.off or PLAIN:
            return None
        gdb_type = value.type
        known = self.plans.get(str(gdb_type))
        if known is not None:
            for plan_type, plan in known:
                if plan_type == gdb_type:
                    return plan
        else:
            known = self.plans[str(gdb_type)] = []
        try:
            plan = make_plan(self.layouts, gdb_type)
        except (gdb.error, RuntimeError, ValueError):
            plan = None
        known.append((gdb_type, plan))
        return plan

    def kept(self, key, data):
        found = self.kept_values.get(key)
        if found is not None and found[0] == data:
            return found
        return None

    def keep(self, key, entry):
        if len(self.kept_values) >= KEPT_MOST:
            self.kept_values.clear()
        self.kept_values[key] = entry

    def plain_variable(self, plan, address):
        data = self.read(address, plan.size)
        key = (address, plan)
        found = self.kept_values.get(key)
        if found is not None and found[0] == data:
            return found[1]
        if found is not None and plan.element is not None:
            shown = changed_elements(plan.element, self, found, data)
        else:
            shown = plan.layout.decode(self, data, 0)
        self.keep(key, (data, shown))
        return shown

    def vector_variable(self, plan, address, at):
        header = self.read(address, VECTOR_SIZE)
        start = int.from_bytes(header[0:8], "little")
        finish = int.from_bytes(header[8:16], "little")
        element = plan.layout.size
        if finish < start or (finish - start) % element:
            raise Unsupported  # not a vector yet, or no longer: as the printer reads it
        count = (finish - start) // element
        shown_count = min(count, MAX_ITEMS)
        key = (address, plan)
        data = self.read(start, shown_count * element) if shown_count else b""
        found = self.kept(key, (header, data))
        if found is not None:
            shown = found[1]
        else:
            decode = plan.layout.decode
            items = [decode(self, data, index * element) for index in range(shown_count)]
            if count > MAX_ITEMS:
                items.append({"more": count - MAX_ITEMS})
            shown = {"container": "vector", "items": items}
            self.keep(key, ((header, data), shown))
        self.containers.append((address, VECTOR_SIZE, at))
        if at is not None:
            place, path = at
            element_type = plan.element
            self.elements.extend((start + index * element, element, element_type, place, path + SUFFIXES[index])
                                 for index in range(shown_count))
        return shown

    def text_in(self, data, offset, address):
        """Values.value of the std::string whose bytes are data[offset:]
        and lie at address. A short text is held in the string itself (a
        pointer to a variable or into a node, which names no block): taken
        from the bytes read."""
        pointer, length = WORD.unpack_from(data, offset)[0], WORD.unpack_from(data, offset + 8)[0]
        if pointer == address + 16 and length < 16:
            return data[offset + 16:offset + 16 + length].decode("utf-8", "replace")
        try:
            return self.string_text(pointer, length)
        except gdb.MemoryError:
            return {"invalid": True}

    def map_variable(self, plan, address, at):
        """A std::map's entries, as the printer walks its nodes: from the
        leftmost on, to each node's successor."""
        header = self.read(address, MAP_SIZE)
        count = WORD.unpack_from(header, MAP_COUNT)[0]
        node = WORD.unpack_from(header, MAP_LEFTMOST)[0]
        span = plan.size
        nodes, read = [], {}

        def links(at_node):
            if at_node not in read:
                if len(read) >= WALK_MOST:
                    raise Unsupported
                read[at_node] = self.read(at_node, span)
            data = read[at_node]
            return WORD.unpack_from(data, 8)[0], WORD.unpack_from(data, 16)[0], WORD.unpack_from(data, 24)[0]

        shown_count = min(count, MAX_ITEMS)
        for index in range(shown_count):
            nodes.append(node)
            links(node)
            if index + 1 < shown_count:
                _parent, _left, right = links(node)
                if right:
                    node = right
                    while links(node)[1]:
                        node = links(node)[1]
                else:
                    parent = links(node)[0]
                    while node == links(parent)[2]:
                        node = parent
                        parent = links(parent)[0]
                    if links(node)[2] != parent:
                        node = parent
        self.containers.append((address, MAP_SIZE, at))
        (_key_name, key_type, key_offset, key_layout), (_name, item_type, item_offset, item_layout) = plan.parts
        entries = []
        for node in nodes:
            data = read[node]
            key = self.part(data, key_offset, key_layout, node)
            path = f"[{key_text(key)}]"
            if at is not None:
                place, above = at
                self.elements.append((node + key_offset, key_type.sizeof, key_type, place, above + path + ".first"))
                self.elements.append((node + item_offset, item_type.sizeof, item_type, place, above + path))
            entries.append([key, self.part(data, item_offset, item_layout, node)])
        if count > MAX_ITEMS:
            entries.append({"more": count - MAX_ITEMS})
        return {"container": plan.element, "entries": entries}

    def part(self, data, offset, layout, node):
        if layout is None:
            return self.text_in(data, offset, node + offset)
        return layout.decode(self, data, offset)


def make_plan(layouts, gdb_type):
    plain = gdb_type.strip_typedefs()
    if plain.code == gdb.TYPE_CODE_STRUCT and is_string(plain):
        return Plan(plain, "string", None, None, plain.sizeof) if plain.sizeof == 32 else None
    if plain.code == gdb.TYPE_CODE_STRUCT and is_library(plain):
        if str(plain).startswith(("std::map<", "std::multimap<")):
            return map_plan(layouts, gdb_type, plain)
        return vector_plan(layouts, gdb_type, plain)
    if plain.sizeof <= 0 or not without_pointers(plain):
        return None
    layout = layouts.get(plain)
    if layout is None:
        return None
    # An array shown as a list of its elements (not a char array's text):
    # the Layout of one, so that only the elements whose bytes changed are
    # decoded anew.
    element = None
    if plain.code == gdb.TYPE_CODE_ARRAY and not is_byte_char(plain.target().strip_typedefs()):
        element = layouts.get(plain.target().strip_typedefs())
        if element is not None and (element.size <= 0 or plain.sizeof % element.size):
            element = None
    return Plan(plain, "plain", layout, element, plain.sizeof)


def first_difference(old, new):
    """The first byte where two byte strings of one length differ (they
    do), found by comparing halves, each comparison one memcmp."""
    low, high = 0, len(new)  # old[:low] == new[:low], old[:high] != new[:high]
    while high - low > 1:
        middle = (low + high) // 2
        if old[:middle] == new[:middle]:
            low = middle
        else:
            high = middle
    return low


def last_difference(old, new):
    """The last byte where two byte strings of one length differ (they do)."""
    low, high = 0, len(new)  # old[high:] == new[high:], old[low:] != new[low:]
    while high - low > 1:
        middle = (low + high) // 2
        if old[middle:] == new[middle:]:
            high = middle
        else:
            low = middle
    return low


def changed_elements(element, tracer, kept, data):
    """An array's value shown from its bytes data, given kept, the bytes it
    was last read from and the value shown then: a copy of that value with
    the elements whose bytes changed decoded anew, the same as decoding it
    all, as each element shows its own bytes alone."""
    old, shown = kept
    step = element.size
    shown = list(shown)
    first = first_difference(old, data) // step
    last = min(last_difference(old, data) // step, MAX_ITEMS - 1)
    decode = element.decode
    for index in range(first, last + 1):
        shown[index] = decode(tracer, data, index * step)
    return shown


def vector_plan(layouts, gdb_type, plain):
    """A std::vector of elements without pointers (not vector<bool>, which
    packs its bits), with the standard allocator."""
    declared = gdb_type.unqualified()
    if declared.code == gdb.TYPE_CODE_TYPEDEF and str(declared).startswith("std::"):
        if library_kind(declared) != "vector":
            return None
    if library_kind(plain) != "vector" or not str(plain).startswith("std::vector<") or \
            plain.sizeof != VECTOR_SIZE:
        return None
    element = plain.template_argument(0).strip_typedefs()
    if element.code == gdb.TYPE_CODE_BOOL or element.sizeof <= 0 or not without_pointers(element):
        return None
    layout = layouts.get(element)
    if layout is None or layout.size != element.sizeof:
        return None
    return Plan(plain, "vector", layout, element, VECTOR_SIZE)


def map_plan(layouts, gdb_type, plain):
    """A std::map or multimap with the standard allocator and an empty
    comparator, whose keys and values are each a std::string or made of
    numbers, chars, bools and enums."""
    kind = library_kind(plain)
    declared = gdb_type.unqualified()
    if declared.code == gdb.TYPE_CODE_TYPEDEF and str(declared).startswith("std::"):
        if library_kind(declared) != kind:
            return None
    if plain.sizeof != MAP_SIZE:
        return None
    allocator = plain.template_argument(3).strip_typedefs()
    if not str(allocator).startswith("std::allocator<"):
        return None
    pair = allocator.template_argument(0).strip_typedefs()
    fields = [field for field in pair.fields() if hasattr(field, "bitpos") and not field.is_base_class]
    if [field.name for field in fields] != ["first", "second"]:
        return None
    align = max(getattr(pair, "alignof", 8), 1)
    start = (NODE_LINKS + align - 1) // align * align
    parts = []
    for field in fields:
        part_type = field.type.strip_typedefs()
        if is_string(part_type):
            if part_type.sizeof != 32:
                return None
            layout = None
        else:
            if part_type.code == gdb.TYPE_CODE_BOOL and part_type.sizeof != 1:
                return None
            layout = layouts.get(part_type) if without_pointers(part_type) else None
            if layout is None or layout.size != part_type.sizeof:
                return None
        parts.append((field.name, part_type, start + field.bitpos // 8, layout))
    return Plan(plain, "map", None, kind, start + pair.sizeof, parts)
