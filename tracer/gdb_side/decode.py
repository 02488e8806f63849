"""Layouts: decoders that turn a block's bytes into the value Values.render
would show through gdb.Value, for types made of numbers, chars, bools,
enums, pointers, arrays and plain structs of these, and of the library's
std::array, std::pair, smart pointers and iterators of these. A decoded pointer goes
through the tracer's decoded_pointer (blocks.py), so learning and naming are
the same as for a pointer read through gdb. Builds decoders once per type;
reads no memory itself."""

import os
import struct

import gdb

from .naming import is_byte_char, is_char, is_library, is_string, library_kind, type_name
from .unset import DOUBLE_FILL, FILL, FLOAT_FILL, filled_integer, never_set_bytes, unset
from .values import DOUBLE, FLOAT, MAX_ITEMS, char_text, float_text, listed, shown_float, text_before_nul


POINTER = struct.Struct("<Q")


class Unsupported(Exception):
    """A type that Layouts leaves to gdb.Value."""


class Layout:
    """How a block of one type is shown from its bytes alone."""

    __slots__ = ("size", "name", "is_struct", "decode")

    def __init__(self, size, name, is_struct, decode):
        self.size, self.name, self.is_struct, self.decode = size, name, is_struct, decode


class Layouts:
    """Decoders that turn a block's bytes into the value render() would show
    through gdb.Value, for the types made of numbers, chars, bools, enums,
    pointers, arrays and plain structs of these, std::array, std::pair,
    std::unique_ptr, shared_ptr and weak_ptr, and the iterators of vectors,
    lists, maps and sets among them: the same fields in the same order, each
    pointer through Tracer.pointer. Anything else (other library types,
    strings, unions, references, bit-fields, long double) is left to
    gdb.Value, and so is a pointer to a class with virtual functions, whose
    target's type only gdb can tell from the object."""

    def __init__(self):
        # id of a learnt gdb.Type -> (that type, its Layout or None, whether
        # it is a library type)
        self.known = {}
        # Set by the test that compares the two ways of reading a block.
        self.off = os.environ.get("LINKDEMOS_TRACE_GDB_VALUES") == "1"

    def get(self, gdb_type, library=False):
        """The type's Layout, or None. A library type's only where library
        is asked for: a variable's, not a block's, which blocks.py draws by
        rules of its own for a value shown as a container."""
        if self.off:
            return None
        entry = self.known.get(id(gdb_type))
        if entry is None or entry[0] is not gdb_type:
            plain = gdb_type.strip_typedefs()
            try:
                layout = Layout(plain.sizeof, type_name(gdb_type), plain.code == gdb.TYPE_CODE_STRUCT,
                                decoder(plain)) if plain.sizeof > 0 else None
            except (Unsupported, gdb.error, RuntimeError, ValueError):
                layout = None
            entry = (gdb_type, layout, plain.code == gdb.TYPE_CODE_STRUCT and is_library(plain))
            self.known[id(gdb_type)] = entry
        return entry[1] if library or not entry[2] else None


NUMBER_FORMATS = {(1, True): "<b", (1, False): "<B", (2, True): "<h", (2, False): "<H",
                  (4, True): "<i", (4, False): "<I", (8, True): "<q", (8, False): "<Q"}


class Target:
    """What a decoded pointer's target type tells Tracer.learn_from, asked
    of gdb once per pointer field rather than once per pointer read."""

    __slots__ = ("plain", "unqualified", "learns", "byte_char", "size")

    def __init__(self, plain):
        self.plain = plain
        self.size = plain.sizeof
        self.unqualified = plain.unqualified()
        self.learns = plain.code != gdb.TYPE_CODE_VOID and plain.sizeof != 0
        self.byte_char = is_byte_char(plain)


def integer_format(gdb_type):
    found = NUMBER_FORMATS.get((gdb_type.sizeof, gdb_type.is_signed))
    if found is None:
        raise Unsupported
    return struct.Struct(found)


def unless_filled(number, filled, shown=None):
    """The number as shown, or unset() where it is the fill pattern."""
    if number == filled:
        return unset()
    return number if shown is None else shown(number)


def polymorphic(gdb_type):
    for field in gdb_type.fields():
        if field.artificial and (field.name or "").startswith("_vptr"):
            return True
        if field.is_base_class and polymorphic(field.type.strip_typedefs()):
            return True
    return False


def decoder(gdb_type):
    """decode(tracer, data, offset) for a type without typedefs, as
    Tracer.render shows it; raises Unsupported."""
    code = gdb_type.code
    if code == gdb.TYPE_CODE_PTR:
        target = gdb_type.target()
        plain = target.strip_typedefs()
        if plain.code == gdb.TYPE_CODE_STRUCT and polymorphic(plain):
            raise Unsupported
        prepared = Target(plain)
        return lambda tracer, data, offset: tracer.decoded_pointer(POINTER.unpack_from(data, offset)[0], prepared)
    if code == gdb.TYPE_CODE_BOOL:
        if gdb_type.sizeof != 1:
            raise Unsupported
        return lambda tracer, data, offset: unset() if data[offset] == FILL else data[offset] != 0
    if is_char(gdb_type):
        fmt = integer_format(gdb_type)
        return lambda tracer, data, offset: unset() if data[offset] == FILL else \
            char_text(fmt.unpack_from(data, offset)[0])
    if code == gdb.TYPE_CODE_INT:
        fmt = integer_format(gdb_type)
        filled = filled_integer(gdb_type.sizeof, gdb_type.is_signed)
        return lambda tracer, data, offset: unless_filled(fmt.unpack_from(data, offset)[0], filled)
    if code == gdb.TYPE_CODE_FLT:
        if gdb_type.sizeof == 4:
            return lambda tracer, data, offset: unless_filled(FLOAT.unpack_from(data, offset)[0], FLOAT_FILL,
                                                              float_text)
        if gdb_type.sizeof != 8:
            raise Unsupported
        return lambda tracer, data, offset: unless_filled(DOUBLE.unpack_from(data, offset)[0], DOUBLE_FILL,
                                                          shown_float)
    if code == gdb.TYPE_CODE_ENUM:
        fmt = integer_format(gdb_type)
        filled = filled_integer(gdb_type.sizeof, gdb_type.is_signed)
        names = {}
        for field in gdb_type.fields():
            names.setdefault(field.enumval, {"enum": field.name.split("::")[-1]})
        return lambda tracer, data, offset: unless_filled(fmt.unpack_from(data, offset)[0], filled,
                                                          lambda number: names.get(number, number))
    if code == gdb.TYPE_CODE_ARRAY:
        return array_decoder(gdb_type)
    if code == gdb.TYPE_CODE_STRUCT and not is_string(gdb_type) and not is_library(gdb_type):
        return struct_decoder(gdb_type)
    if code == gdb.TYPE_CODE_STRUCT and not is_string(gdb_type):
        return library_decoder(gdb_type)
    raise Unsupported


def members(gdb_type):
    """The data members of a struct, without its static ones and bases."""
    return [field for field in gdb_type.fields() if hasattr(field, "bitpos") and not field.is_base_class]


def library_decoder(gdb_type):
    """A std::array (as its items), std::pair (first and second) or
    std::unique_ptr with the default deleter (the pointer it holds), as
    Values.library shows it through the printers; one made of FILL bytes is
    not built yet, and shown so, as Values.render does."""
    name, size = str(gdb_type.unqualified()), gdb_type.sizeof
    if name.startswith("std::array<"):
        fields = members(gdb_type)
        if [field.name for field in fields] != ["_M_elems"] or fields[0].bitpos:
            raise Unsupported
        elements = fields[0].type.strip_typedefs()
        if elements.code != gdb.TYPE_CODE_ARRAY or elements.sizeof != size or size <= 0:
            raise Unsupported  # std::array<T, 0> holds an empty struct
        items = array_decoder(elements)
        return lambda tracer, data, offset: unset() if never_set_bytes(data[offset:offset + size]) else \
            {"container": "array", "items": items(tracer, data, offset)}
    if name.startswith("std::pair<"):
        fields = members(gdb_type)
        if [field.name for field in fields] != ["first", "second"]:
            raise Unsupported
        first, second = (decoder(field.type.strip_typedefs()) for field in fields)
        at_first, at_second = (field.bitpos // 8 for field in fields)
        return lambda tracer, data, offset: unset() if never_set_bytes(data[offset:offset + size]) else \
            {"first": first(tracer, data, offset + at_first), "second": second(tracer, data, offset + at_second)}
    if name.startswith("std::unique_ptr<") and size == POINTER.size:
        held = held_pointer(gdb_type)
        return lambda tracer, data, offset: unset() if never_set_bytes(data[offset:offset + size]) else \
            held(tracer, data, offset)
    if name.startswith(("std::shared_ptr<", "std::weak_ptr<")):
        return shared_decoder(gdb_type)
    if library_kind(gdb_type) in ITERATOR_LINKS and size == POINTER.size:
        return iterator_decoder(gdb_type)
    raise Unsupported


# The iterators decoded from their bytes, by template name: the bytes of
# links in a node before its element (a vector's points at the element).
ITERATOR_LINKS = {"__normal_iterator": None, "_List_iterator": 16, "_List_const_iterator": 16,
                  "_Rb_tree_iterator": 32, "_Rb_tree_const_iterator": 32}


def iterator_decoder(gdb_type):
    """A vector's, list's, map's or set's iterator, as Values.iterator shows
    it: the element it refers to, found from the one pointer it holds."""
    kind = library_kind(gdb_type)
    fields = members(gdb_type)
    links = ITERATOR_LINKS[kind]
    if len(fields) != 1 or fields[0].bitpos or fields[0].type.strip_typedefs().code != gdb.TYPE_CODE_PTR or \
            fields[0].name != ("_M_current" if links is None else "_M_node"):
        raise Unsupported
    if links is None:
        element = fields[0].type.strip_typedefs().target().strip_typedefs()
        skip = 0
    else:
        element = gdb_type.template_argument(0).strip_typedefs()
        align = max(getattr(element, "alignof", 8), 1)
        skip = (links + align - 1) // align * align
    keyed = kind.startswith("_Rb_tree")

    def decode(tracer, data, offset):
        if never_set_bytes(data[offset:offset + POINTER.size]):
            return unset()
        address = POINTER.unpack_from(data, offset)[0]
        return tracer.decoded_iterator(address + skip if address else 0, element, keyed)

    return decode


def nested_members(gdb_type):
    """(offset, field, type without typedefs) of each data member of the
    struct and of its bases and members, breadth first."""
    pending = [(gdb_type, 0)]
    while pending:
        current, base = pending.pop(0)
        for field in current.fields():
            if not hasattr(field, "bitpos"):
                continue
            member = field.type.strip_typedefs()
            start = base + field.bitpos // 8
            yield start, field, member
            if member.code == gdb.TYPE_CODE_STRUCT:
                pending.append((member, start))


def field_at(gdb_type, name):
    """(offset, type without typedefs) of the data member called name of
    the struct or of one of its bases, looked for breadth first."""
    for start, field, member in nested_members(gdb_type):
        if field.name == name:
            return start, member
    raise Unsupported


def shared_decoder(gdb_type):
    """A std::shared_ptr or weak_ptr, as Values.smart_pointer shows it: the
    pointer it holds; what its count block says of the object (its users,
    the block make_shared typed as the object) is noted by
    Tracer.decoded_shared, as Values.shared_block notes it."""
    size = gdb_type.sizeof
    held_at, held_type = held_field(gdb_type)
    counts_at, counts = field_at(gdb_type, "_M_refcount")
    control_at, control = field_at(counts, "_M_pi")
    if control.code != gdb.TYPE_CODE_PTR:
        raise Unsupported
    uses_at, uses_type = field_at(control.target().strip_typedefs(), "_M_use_count")
    uses = integer_format(uses_type)
    element = held_type.target().strip_typedefs()
    pointer = decoder(held_type)
    control_at += counts_at

    def decode(tracer, data, offset):
        if never_set_bytes(data[offset:offset + size]):
            return unset()
        held = POINTER.unpack_from(data, offset + held_at)[0]
        tracer.decoded_shared(POINTER.unpack_from(data, offset + control_at)[0], uses_at, uses, held, element)
        return pointer(tracer, data, offset + held_at)

    return decode


def held_pointer(gdb_type):
    """The decoder of the one member of type T* of a std::unique_ptr<T>,
    wherever the library keeps it (as values.smart_pointer finds it)."""
    start, member = held_field(gdb_type)
    inner = decoder(member)
    return lambda tracer, data, offset: inner(tracer, data, offset + start)


def held_field(gdb_type):
    """(offset, type) of the one member of type T* of a smart pointer to T,
    wherever the library keeps it (as values.smart_pointer finds it)."""
    held = gdb_type.template_argument(0).strip_typedefs()
    if held.code == gdb.TYPE_CODE_ARRAY:
        held = held.target().strip_typedefs()  # unique_ptr<T[]> holds a T*
    wanted = held.pointer()
    for start, _field, member in nested_members(gdb_type):
        if member.code == gdb.TYPE_CODE_PTR and member == wanted:
            return start, member
    raise Unsupported


def array_decoder(gdb_type):
    element = gdb_type.target().strip_typedefs()
    low, high = gdb_type.range()
    count = high - low + 1
    if is_byte_char(element):
        size = gdb_type.sizeof

        def text(tracer, data, offset):
            chars = data[offset:offset + size]
            return unset() if never_set_bytes(chars) else text_before_nul(chars)

        return text
    inner, step = decoder(element), element.sizeof
    return lambda tracer, data, offset: listed(count, lambda index: inner(tracer, data, offset + index * step))


def struct_decoder(gdb_type):
    parts = []  # (name, offset, decode), as Tracer.fields names them
    names = set()

    def collect(current, base):
        for field in current.fields():
            if field.is_base_class or (hasattr(field, "bitpos") and not field.artificial and not field.name):
                inner = field.type.strip_typedefs()
                if inner.code != gdb.TYPE_CODE_STRUCT or is_library(inner) or is_string(inner):
                    raise Unsupported
                collect(inner, base + field.bitpos // 8)
            elif not hasattr(field, "bitpos") or field.artificial:
                continue
            else:
                if field.bitsize or field.bitpos % 8:
                    raise Unsupported
                name = field.name
                if name in names:
                    name = f"{type_name(current)}::{name}"
                names.add(name)
                parts.append((name, base + field.bitpos // 8, decoder(field.type.strip_typedefs())))

    collect(gdb_type, 0)

    def decode(tracer, data, offset):
        out = {}
        for name, start, inner in parts:
            out[name] = inner(tracer, data, offset + start)
        return out

    return decode


def block_span(layout, size, first, single):
    """How many bytes of a block decoded_block reads: its elements up to
    MAX_ITEMS, or the one object."""
    element = layout.size
    count = (size - first) // element
    if not single and count >= 2 and (size - first) % element == 0:
        return first + min(count, MAX_ITEMS) * element
    return first + element
