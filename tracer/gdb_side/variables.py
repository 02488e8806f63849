"""A variable's value at a stop, read from its bytes where its type allows:
a local or global of numbers, chars, bools, enums and arrays and plain
structs of these, or a std::vector of such elements. The value shown is the
one Values.value would give through gdb.Value and the library's printers,
with the same notes on the containers' elements; it is kept, and given
again, while the bytes it was read from are the same. Any other type, or a
variable whose bytes cannot be read, goes to Values.value."""

import gdb

from .config import PLAIN
from .decode import Unsupported
from .naming import is_library, library_kind
from .values import MAX_ITEMS

# A std::vector with the standard allocator: three pointers, to its first
# element, past its last one, and past the end of its storage.
VECTOR_SIZE = 24
SUFFIXES = [f"[{index}]" for index in range(MAX_ITEMS)]
# Kept values, at most; beyond it they are all read anew.
KEPT_MOST = 20000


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

    __slots__ = ("gdb_type", "kind", "layout", "element", "size")

    def __init__(self, gdb_type, kind, layout, element, size):
        self.gdb_type, self.kind, self.layout, self.element, self.size = gdb_type, kind, layout, element, size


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
        found = self.kept(key, data)
        if found is not None:
            return found[1]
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


def make_plan(layouts, gdb_type):
    plain = gdb_type.strip_typedefs()
    if plain.code == gdb.TYPE_CODE_STRUCT and is_library(plain):
        return vector_plan(layouts, gdb_type, plain)
    if plain.sizeof <= 0 or not without_pointers(plain):
        return None
    layout = layouts.get(plain)
    if layout is None:
        return None
    return Plan(plain, "plain", layout, None, plain.sizeof)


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
