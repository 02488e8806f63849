"""A variable's value at a stop, read from its bytes where its type allows:
a local or global of numbers, chars, bools, enums, pointers, and arrays and
plain structs of these, std::arrays, std::pairs, smart pointers and the
iterators of vectors, lists, maps and sets among them (decoded as Layouts
decode a block's member; a smart pointer to a class with virtual functions
is left to gdb, which alone tells the object's type); a std::vector,
std::set or multiset of such elements without pointers; a std::string; a
std::map or multimap, a std::list or a std::pair whose parts are strings
or such types. The value shown is the one Values.value would
give through gdb.Value and the library's printers, with the same notes on
the containers' elements and strings' buffers. A value without pointers
is kept, and given again with its notes, while every byte it was read
from (its own, its nodes', its strings' buffers) is the same; one with
pointers is decoded anew at every step, since where a pointer leads is
named by the heap and the other variables. Any other type, or a variable
whose bytes cannot be read, goes to Values.value."""

import struct

import gdb
from steps import first_differing, last_differing  # beside the package, on gdb's path

from .config import PLAIN
from .decode import ITERATOR_LINKS, Unsupported
from .memory import Memory
from .naming import is_byte_char, is_library, is_string, library_kind
from .unset import never_set_bytes, unset
from .values import MAX_ITEMS, MAX_TEXT, key_text

# A std::vector with the standard allocator: three pointers, to its first
# element, past its last one, and past the end of its storage.
VECTOR_SIZE = 24
SUFFIXES = [f"[{index}]" for index in range(MAX_ITEMS)]
# Kept values, at most; beyond it they are all read anew.
KEPT_MOST = 20000
WORD = struct.Struct("<Q")
# A std::map or set: its comparator, its header node (colour, parent: the
# root, leftmost, rightmost), its count of nodes. A node: colour, parent,
# left, right, then its value.
TREE_SIZE = 48
TREE_LEFTMOST, TREE_COUNT = 24, 40
NODE_LINKS = 32
# Nodes a tree's walk may visit before its links are taken for garbage.
WALK_MOST = 100000
STRING_SIZE = 32
# A std::list: its header node (next, previous), its count. A node: next,
# previous, then its value.
LIST_SIZE = 24
LIST_LINKS = 16
# The kinds of note a reading makes besides its value (see Reading).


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
    """How a variable of one type is read. kind "plain" (layout: the whole
    value's Layout), "vector" (layout: one element's), "strings" (a vector
    of them; element: the string's type), "string", "map" and "set"
    (element: the container's name; parts: the node's value), "list"
    (parts: the node's value), "pair" of strings (parts: first and second)
    or "pointers" (layout: the whole value's, which holds pointers and so is
    decoded anew at every step)."""

    __slots__ = ("gdb_type", "kind", "layout", "element", "size", "parts")

    def __init__(self, gdb_type, kind, layout, element, size, parts=None):
        self.gdb_type, self.kind, self.layout, self.element, self.size = gdb_type, kind, layout, element, size
        # (name, type, offset, its Layout or None for a std::string) of each
        # part: a map's key and value, a set's element, a pair's members.
        self.parts = parts


class Reading:
    """What one variable's reading read and noted: the ranges and their
    bytes, and, each in the order Values would note them reading it
    through the printers, its containers (address, size), its elements
    (address, size, type, path after the variable's) and its strings'
    pointers. whole is False where a read failed: the value is not kept."""

    __slots__ = ("ranges", "chunks", "containers", "elements", "buffers", "whole", "made")

    def __init__(self):
        self.ranges, self.chunks, self.whole = [], [], True
        self.containers, self.elements, self.buffers = [], [], []
        # (where they were last made, the containers' and the elements' notes made there)
        self.made = (None, [], [])


class Variables:
    """Reads variables from their bytes; see the module's docstring."""

    def variable(self, value, at, plan=False, address=False):
        """Values.value(value, at), for a local's or global's value; plan
        and address, where given, are plan_for(value) and its address
        (None where it has none)."""
        if plan is False:
            plan = self.plan_for(value)
        if plan is None:
            return self.value(value, at)
        if address is False:
            address = value.address
            if address is not None:
                address = int(address)
        if address is None:
            return self.value(value, at)
        if self.exceptions and any(address <= thrown < address + plan.size for thrown in self.exceptions):
            return self.value(value, at)  # shown with its what()
        span = self.locals_span
        if span is not None:
            span[0] = min(span[0], address)
            span[1] = max(span[1], address + plan.size)
        try:
            kind = plan.kind
            if kind == "plain":
                return self.plain_variable(plan, address)
            if kind == "vector":
                return self.vector_variable(plan, address, at)
            if kind == "pointers":
                return plan.layout.decode(self, self.read(address, plan.size), 0)
            return self.spanned_variable(plan, address, at)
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
        if never_set_bytes(header):
            return unset()  # not built yet: as Values.render shows it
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
            # The elements' notes too, made once for the place they were made at.
            found = ((header, data), shown, [None, None])
            self.keep(key, found)
        self.containers.append((address, VECTOR_SIZE, at))
        if at is not None:
            place, path = at
            notes = found[2]
            where = (tuple(place.items()), path)
            if notes[0] != where:
                element_type = plan.element
                notes[:] = [where, [(start + index * element, element, element_type, place, path + SUFFIXES[index])
                                    for index in range(shown_count)]]
            self.elements.extend(notes[1])
        return shown

    def spanned_variable(self, plan, address, at):
        """A string, map, set or pair of strings, kept while every byte it was
        read from is the same: those ranges are read again in one call and
        compared, and the notes its reading made are made again."""
        key = (address, plan)
        found = self.kept_values.get(key)
        if found is not None:
            ranges, packed, data, shown, reading = found
            if self.memory.read_packed(ranges, packed) == data:
                self.make_notes(reading, at)
                return shown
        reading = Reading()
        kind = plan.kind
        if kind == "string":
            data = self.read_in(reading, address, STRING_SIZE)
            shown = unset() if never_set_bytes(data) else self.text_in(reading, data, 0, address)
        elif kind in ("map", "set"):
            shown = self.tree_variable(reading, plan, address)
        elif kind == "list":
            shown = self.list_variable(reading, plan, address)
        elif kind == "strings":
            shown = self.strings_variable(reading, plan, address)
        else:
            data = self.read_in(reading, address, plan.size)
            if never_set_bytes(data):
                shown = unset()
            else:
                shown = {name: self.part(reading, data, offset, layout, address)
                         for name, _type, offset, layout in plan.parts}
        self.make_notes(reading, at)
        if reading.whole and reading.ranges:
            ranges = reading.ranges
            self.keep(key, (ranges, Memory.pack(ranges) if len(ranges) > 1 else None, b"".join(reading.chunks),
                            shown, reading))
        return shown

    def read_in(self, reading, address, size):
        """read(address, size), noted in reading's ranges."""
        data = self.read(address, size)
        if size > 0:
            reading.ranges.append((address, size))
            reading.chunks.append(data)
        return data

    def make_notes(self, reading, at):
        """The notes a reading made, made at this step: its containers and
        elements at the variable's place (built once for a place), and its
        strings' buffers."""
        for pointer in reading.buffers:
            self.note_buffer(pointer)
        if at is None:
            self.containers.extend((address, size, None) for address, size in reading.containers)
            return
        place, path = at
        where = (tuple(place.items()), path)
        made = reading.made
        if made[0] != where:
            made = reading.made = (where, [(address, size, at) for address, size in reading.containers],
                                   [(start, size, element_type, place, path + inner)
                                    for start, size, element_type, inner in reading.elements])
        self.containers.extend(made[1])
        self.elements.extend(made[2])

    def note_buffer(self, pointer):
        """What Values.string_text notes of a string's buffer: a block of its
        own is the string's."""
        found = self.heap.find_live(pointer)
        if found is not None and found[1] == 0:
            self.learn(found[0], None, 0)
            self.string_buffers.add(found[0])
            self.edges.append((self.source_now, found[0]))

    def text_in(self, reading, data, offset, address):
        """Values.value of the std::string whose bytes are data[offset:]
        and lie at address. A short text is held in the string itself (a
        pointer to a variable or into a node, which names no block): taken
        from the bytes read."""
        pointer, length = WORD.unpack_from(data, offset)[0], WORD.unpack_from(data, offset + 8)[0]
        if pointer == address + 16 and length < 16:
            return data[offset + 16:offset + 16 + length].decode("utf-8", "replace")
        reading.buffers.append(pointer)
        try:
            return self.read_in(reading, pointer, min(length, MAX_TEXT)).decode("utf-8", "replace")
        except gdb.MemoryError:
            reading.whole = False
            return {"invalid": True}

    def tree_variable(self, reading, plan, address):
        """A std::map's entries or a std::set's elements, as the printer
        walks its nodes: from the leftmost on, to each node's successor."""
        header = self.read_in(reading, address, TREE_SIZE)
        if never_set_bytes(header):
            return unset()
        count = WORD.unpack_from(header, TREE_COUNT)[0]
        node = WORD.unpack_from(header, TREE_LEFTMOST)[0]
        span = plan.size
        nodes, read = [], {}

        def links(at_node):
            if at_node not in read:
                if len(read) >= WALK_MOST:
                    raise Unsupported
                read[at_node] = self.read_in(reading, at_node, span)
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
        elements = reading.elements
        reading.containers.append((address, TREE_SIZE))
        if plan.kind == "set":
            ((_name, item_type, item_offset, item_layout),) = plan.parts
            items = []
            for index, node in enumerate(nodes):
                elements.append((node + item_offset, item_type.sizeof, item_type, SUFFIXES[index]))
                items.append(self.part(reading, read[node], item_offset, item_layout, node))
            if count > MAX_ITEMS:
                items.append({"more": count - MAX_ITEMS})
            return {"container": plan.element, "items": items}
        (_key_name, key_type, key_offset, key_layout), (_name, item_type, item_offset, item_layout) = plan.parts
        entries = []
        for node in nodes:
            data = read[node]
            key = self.part(reading, data, key_offset, key_layout, node)
            path = f"[{key_text(key)}]"
            elements.append((node + key_offset, key_type.sizeof, key_type, path + ".first"))
            elements.append((node + item_offset, item_type.sizeof, item_type, path))
            entries.append([key, self.part(reading, data, item_offset, item_layout, node)])
        if count > MAX_ITEMS:
            entries.append({"more": count - MAX_ITEMS})
        return {"container": plan.element, "entries": entries}

    def strings_variable(self, reading, plan, address):
        """A std::vector of std::strings, as the printer reads it: its
        elements one after another from its first, each a string."""
        header = self.read_in(reading, address, VECTOR_SIZE)
        if never_set_bytes(header):
            return unset()
        start, finish = WORD.unpack_from(header, 0)[0], WORD.unpack_from(header, 8)[0]
        if finish < start or (finish - start) % STRING_SIZE:
            raise Unsupported  # not a vector yet, or no longer: as the printer reads it
        count = (finish - start) // STRING_SIZE
        shown_count = min(count, MAX_ITEMS)
        data = self.read_in(reading, start, shown_count * STRING_SIZE)
        reading.containers.append((address, VECTOR_SIZE))
        items = []
        for index in range(shown_count):
            offset = index * STRING_SIZE
            reading.elements.append((start + offset, STRING_SIZE, plan.element, SUFFIXES[index]))
            items.append(self.part(reading, data, offset, None, start))
        if count > MAX_ITEMS:
            items.append({"more": count - MAX_ITEMS})
        return {"container": "vector", "items": items}

    def list_variable(self, reading, plan, address):
        """A std::list's elements, as the printer walks its nodes: from the
        header's next on, until the walk is back at the header. One whose
        count says otherwise, or of more elements than are shown, is left
        to the printer."""
        header = self.read_in(reading, address, LIST_SIZE)
        if never_set_bytes(header):
            return unset()
        count = WORD.unpack_from(header, 16)[0]
        if count > MAX_ITEMS:
            raise Unsupported
        ((_name, item_type, item_offset, item_layout),) = plan.parts
        node = WORD.unpack_from(header, 0)[0]
        items, elements = [], reading.elements
        for index in range(count):
            if node == address:
                raise Unsupported
            data = self.read_in(reading, node, plan.size)
            elements.append((node + item_offset, item_type.sizeof, item_type, SUFFIXES[index]))
            items.append(self.part(reading, data, item_offset, item_layout, node))
            node = WORD.unpack_from(data, 0)[0]
        if node != address:
            raise Unsupported
        reading.containers.append((address, LIST_SIZE))
        return {"container": "list", "items": items}

    def decoded_iterator(self, address, element, keyed):
        """Values.iterator_at, for an iterator decoded from its bytes: address
        is the element's it refers to, or 0."""
        shown = self.iterator_at(address, element, keyed)
        if "ref" in shown:
            self.keepable = False  # its note in iterators is made at every step: see cached_block
        return shown

    def decoded_shared(self, control, uses_at, uses_format, address, element):
        """Values.shared_block, for a shared_ptr or weak_ptr decoded from its
        bytes: control is its count block's address, address the object's."""
        self.keepable = False  # its notes are made at every step: see cached_block
        if control == 0:
            return
        found = self.heap.containing(control)
        if found is None:
            return
        uses = uses_format.unpack(self.read(control + uses_at, uses_format.size))[0]
        self.note_shared(found, address, element, uses)

    def part(self, reading, data, offset, layout, address):
        """The part at offset of data, read from address: a string or a
        value its Layout decodes."""
        if layout is None:
            if never_set_bytes(data[offset:offset + STRING_SIZE]):
                return unset()  # not built yet: as Values.render shows it
            return self.text_in(reading, data, offset, address + offset)
        return layout.decode(self, data, offset)


def declared_kind(gdb_type, plain):
    """The library's kind of the plain type, or None where the variable is
    declared as a library typedef of another kind (Values.library reads it
    by the typedef's)."""
    kind = library_kind(plain)
    declared = gdb_type.unqualified()
    if declared.code == gdb.TYPE_CODE_TYPEDEF and str(declared).startswith("std::"):
        if library_kind(declared) != kind:
            return None
    return kind


def make_plan(layouts, gdb_type):
    plain = gdb_type.strip_typedefs()
    if plain.code == gdb.TYPE_CODE_STRUCT and is_string(plain):
        return Plan(plain, "string", None, None, plain.sizeof) if plain.sizeof == STRING_SIZE else None
    if plain.code == gdb.TYPE_CODE_STRUCT and is_library(plain):
        kind = declared_kind(gdb_type, plain)
        name = str(plain)
        if kind in ("map", "multimap") and name.startswith(("std::map<", "std::multimap<")):
            return tree_plan(layouts, plain, kind, 3)
        if kind in ("set", "multiset") and name.startswith(("std::set<", "std::multiset<")):
            return tree_plan(layouts, plain, kind, 2)
        if kind == "vector" and name.startswith("std::vector<"):
            return vector_plan(layouts, plain)
        if kind == "list" and name.startswith(("std::list<", "std::__cxx11::list<")):
            return list_plan(layouts, plain)
        if kind not in ("array", "pair", "unique_ptr", "shared_ptr", "weak_ptr") and \
                library_kind(plain) not in ITERATOR_LINKS:
            return None
        layout = layouts.get(plain, library=True)
        if layout is not None:
            # Decoded as a block's member is; a pointer's naming depends on
            # the heap and the other variables, so such a value is not kept.
            return Plan(plain, "plain" if without_pointers(plain) else "pointers", layout, None, plain.sizeof)
        return pair_plan(layouts, plain) if kind == "pair" else None
    if plain.sizeof <= 0:
        return None
    layout = layouts.get(plain)
    if layout is None:
        return None
    if not without_pointers(plain):
        return Plan(plain, "pointers", layout, None, plain.sizeof)
    # An array shown as a list of its elements (not a char array's text):
    # the Layout of one, so that only the elements whose bytes changed are
    # decoded anew.
    element = None
    if plain.code == gdb.TYPE_CODE_ARRAY and not is_byte_char(plain.target().strip_typedefs()):
        element = layouts.get(plain.target().strip_typedefs())
        if element is not None and (element.size <= 0 or plain.sizeof % element.size):
            element = None
    return Plan(plain, "plain", layout, element, plain.sizeof)


def changed_elements(element, tracer, kept, data):
    """An array's value shown from its bytes data, given kept, the bytes it
    was last read from and the value shown then: a copy of that value with
    the elements whose bytes changed decoded anew, the same as decoding it
    all, as each element shows its own bytes alone."""
    old, shown = kept
    step = element.size
    shown = list(shown)
    first = first_differing(old, data) // step
    last = min(last_differing(old, data) // step, MAX_ITEMS - 1)
    decode = element.decode
    for index in range(first, last + 1):
        shown[index] = decode(tracer, data, index * step)
    return shown


def vector_plan(layouts, plain):
    """A std::vector of std::strings or of elements without pointers (not
    vector<bool>, which packs its bits), with the standard allocator."""
    if plain.sizeof != VECTOR_SIZE:
        return None
    element = plain.template_argument(0).strip_typedefs()
    if is_string(element):
        allocator = plain.template_argument(1).strip_typedefs()
        if element.sizeof != STRING_SIZE or not str(allocator).startswith("std::allocator<"):
            return None
        return Plan(plain, "strings", None, element, VECTOR_SIZE)
    if element.code == gdb.TYPE_CODE_BOOL or element.sizeof <= 0 or not without_pointers(element):
        return None
    layout = layouts.get(element, library=True)
    if layout is None or layout.size != element.sizeof:
        return None
    return Plan(plain, "vector", layout, element, VECTOR_SIZE)


def list_plan(layouts, plain):
    """A std::list of strings or of elements without pointers, with the
    standard allocator."""
    if plain.sizeof != LIST_SIZE:
        return None
    allocator = plain.template_argument(1).strip_typedefs()
    if not str(allocator).startswith("std::allocator<"):
        return None
    value = plain.template_argument(0).strip_typedefs()
    align = max(getattr(value, "alignof", 8), 1)
    start = (LIST_LINKS + align - 1) // align * align
    part = part_of(layouts, None, value, start)
    if part is None:
        return None
    return Plan(plain, "list", None, None, start + value.sizeof, [part])


def part_of(layouts, name, part_type, offset):
    """A Plan's part: (name, type, offset, Layout or None for a string), or
    None for a type neither a std::string nor without pointers."""
    part_type = part_type.strip_typedefs()
    if is_string(part_type):
        return (name, part_type, offset, None) if part_type.sizeof == STRING_SIZE else None
    if part_type.code == gdb.TYPE_CODE_BOOL and part_type.sizeof != 1:
        return None
    layout = layouts.get(part_type, library=True) if part_type.sizeof > 0 and without_pointers(part_type) else None
    if layout is None or layout.size != part_type.sizeof:
        return None
    return (name, part_type, offset, layout)


def tree_plan(layouts, plain, kind, allocator_at):
    """A std::map or multimap whose keys and values are each a std::string
    or made of numbers, chars, bools and enums, or a std::set or multiset of
    such elements; with the standard allocator and an empty comparator."""
    if plain.sizeof != TREE_SIZE:
        return None
    allocator = plain.template_argument(allocator_at).strip_typedefs()
    if not str(allocator).startswith("std::allocator<"):
        return None
    value = allocator.template_argument(0).strip_typedefs()
    align = max(getattr(value, "alignof", 8), 1)
    start = (NODE_LINKS + align - 1) // align * align
    if kind in ("set", "multiset"):
        part = part_of(layouts, None, value, start)
        if part is None:
            return None
        return Plan(plain, "set", None, kind, start + value.sizeof, [part])
    fields = [field for field in value.fields() if hasattr(field, "bitpos") and not field.is_base_class]
    if [field.name for field in fields] != ["first", "second"]:
        return None
    parts = [part_of(layouts, field.name, field.type, start + field.bitpos // 8) for field in fields]
    if None in parts:
        return None
    return Plan(plain, "map", None, kind, start + value.sizeof, parts)


def pair_plan(layouts, plain):
    """A std::pair whose members are each a std::string or made of numbers,
    chars, bools and enums."""
    fields = [field for field in plain.fields() if hasattr(field, "bitpos") and not field.is_base_class]
    if [field.name for field in fields] != ["first", "second"] or plain.sizeof <= 0:
        return None
    parts = [part_of(layouts, field.name, field.type, field.bitpos // 8) for field in fields]
    if None in parts:
        return None
    return Plan(plain, "pair", None, None, plain.sizeof, parts)
