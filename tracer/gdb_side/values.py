"""A value as the trace shows it, read through gdb.Value: numbers, chars,
enums, arrays, structs, strings, and the library's types through
libstdc++'s own printers (containers as their elements, iterators and smart
pointers as the pointers they hold). Reading a value also notes, in State,
the containers' elements and the blocks they hold, for paths.py and
blocks.py; pointers are paths.py's."""

import glob
import json
import os
import struct
import sys

import gdb

from .naming import is_byte_char, is_char, is_library, is_string, library_kind, type_name
from .paths import deeper
from .unset import never_set_bytes, never_set_number, unset


def register_printers():
    """libstdc++'s own gdb printers, shipped with libstdc++6, which know
    every container's layout; the tracer reads elements through them."""
    for folder in sorted(glob.glob("/usr/share/gcc*/python"), reverse=True):
        if os.path.isdir(os.path.join(folder, "libstdcxx")):
            sys.path.insert(0, folder)
            break
    try:
        from libstdcxx.v6.printers import register_libstdcxx_printers
    except ImportError:
        return
    register_libstdcxx_printers(None)


register_printers()


# Longest string, array or text read for one value; beyond it a value is cut.
MAX_TEXT = 4096


MAX_ITEMS = 256


def text_before_nul(data):
    return data.split(b"\0", 1)[0].decode("utf-8", "replace")


def char_text(code):
    """A char, {"char": its one character}; a negative (signed) char is its
    byte. Told apart from a string of one character, which a page writes
    in double quotes."""
    if code < 0:
        code += 256
    try:
        return {"char": chr(code)}
    except ValueError:
        return {"char": "\ufffd"}


FLOAT = struct.Struct("<f")
DOUBLE = struct.Struct("<d")
CHAR_ESCAPES = {"\n": "\\n", "\t": "\\t", "\r": "\\r", "\0": "\\0", "\\": "\\\\", "'": "\\'"}


def float_text(result):
    """A float (4 bytes) as the shortest number that reads back as the same
    float, not the double it widens to: 21.56, not 21.559999465942383."""
    if result != result or result in (float("inf"), float("-inf")):
        return shown_float(result)
    packed = FLOAT.pack(result)
    for digits in range(1, 10):
        shorter = float(f"{result:.{digits}g}")
        if FLOAT.pack(shorter) == packed:
            return shorter
    return result


def number(value, gdb_type):
    if gdb_type.code == gdb.TYPE_CODE_FLT:
        if gdb_type.sizeof == 4:
            return float_text(float(value))
        return shown_float(float(value))
    return int(value)


def shown_float(result):
    """A float as JSON can hold it: NaN and the infinities as words."""
    if result != result:
        return "nan"
    if result in (float("inf"), float("-inf")):
        return "inf" if result > 0 else "-inf"
    return result


SMART_POINTER_KINDS = ("unique_ptr", "shared_ptr", "weak_ptr")


# Library types whose elements live in blocks of their own.
HEAP_CONTAINERS = {
    "vector", "deque", "list", "forward_list", "map", "multimap", "set", "multiset",
    "unordered_map", "unordered_multimap", "unordered_set", "unordered_multiset",
    "queue", "stack", "priority_queue",
}


# The library's iterators, by template name, with the bytes of links in
# their nodes before the element (a vector's and a deque's point at it).
ITERATORS = {
    "__normal_iterator": 0,
    "_Deque_iterator": 0,
    "_List_iterator": 16,
    "_List_const_iterator": 16,
    "_Fwd_list_iterator": 8,
    "_Fwd_list_const_iterator": 8,
    "_Rb_tree_iterator": 32,
    "_Rb_tree_const_iterator": 32,
    "_Node_iterator": 8,
    "_Node_const_iterator": 8,
}


def count_of(printer):
    """The number of elements a printer's summary gives ("with 3 elements",
    "of length 3")."""
    try:
        text = str(printer.to_string())
    except (gdb.error, RuntimeError):
        return 0
    for marker in ("with ", "of length "):
        if marker in text:
            digits = text.split(marker, 1)[1].split()[0].rstrip(",")  # "of length 300, capacity 300"
            if digits.isdigit():
                return int(digits)
    return 0


def key_text(key):
    """A map's key as it is written between brackets: m["apple"], m[3]."""
    if isinstance(key, bool):
        return "true" if key else "false"
    if isinstance(key, (int, float)):
        return str(key)
    if isinstance(key, dict) and "char" in key:
        return "'" + CHAR_ESCAPES.get(key["char"], key["char"]) + "'"
    if isinstance(key, dict) and "enum" in key:
        return key["enum"]
    return json.dumps(key, ensure_ascii=False)


SMART_POINTERS = ("std::unique_ptr<", "std::shared_ptr<", "std::weak_ptr<")


def smart_pointer(value, gdb_type):
    """The pointer a std::unique_ptr, shared_ptr or weak_ptr holds, found as
    its one member of type T*, wherever the library keeps it."""
    if not str(gdb_type).startswith(SMART_POINTERS):
        return None
    try:
        held = gdb_type.template_argument(0).strip_typedefs()
    except (gdb.error, RuntimeError):
        return None
    if held.code == gdb.TYPE_CODE_ARRAY:
        held = held.target().strip_typedefs()  # unique_ptr<T[]> holds a T*
    wanted = held.pointer()
    pending = [value]
    while pending:
        current = pending.pop(0)
        for field in current.type.strip_typedefs().fields():
            if not hasattr(field, "bitpos"):
                continue
            member = current[field]
            member_type = member.type.strip_typedefs()
            if member_type.code == gdb.TYPE_CODE_PTR and member_type == wanted:
                return member
            if member_type.code == gdb.TYPE_CODE_STRUCT:
                pending.append(member)
    return None


def listed(count, item):
    """item(0), item(1) ... for an array of count items, cut after MAX_ITEMS."""
    items = [item(index) for index in range(min(count, MAX_ITEMS))]
    if count > MAX_ITEMS:
        items.append({"more": count - MAX_ITEMS})
    return items


class Values:
    """Reads values through gdb.Value and the library's printers."""

    def value(self, value, at=None):
        try:
            return self.render(value, at)
        except (gdb.MemoryError, OverflowError):
            # OverflowError: an address past any the program can hold, as the
            # library's printers follow a pointer of fill bytes.
            return {"invalid": True}

    def render(self, value, at=None):
        if isinstance(value, bool):
            return value  # a std::vector<bool>'s element, which its printer unpacks from a bit
        gdb_type = value.type.strip_typedefs()
        code = gdb_type.code
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            target = value.referenced_value()
            address = target.address
            if address is not None:
                pointer = self.pointer(int(address), gdb_type.target(), target, element=True)
                if pointer is not None and "invalid" not in pointer and "text" not in pointer:
                    return pointer
            # A temporary, or a value nothing else names: shown as it is.
            return self.render(target)
        if code == gdb.TYPE_CODE_PTR:
            return self.pointer(int(value), gdb_type.target(), value)
        if code == gdb.TYPE_CODE_BOOL:
            if never_set_number(int(value), gdb_type.sizeof, False):
                return unset()
            return bool(value)
        if is_char(gdb_type):
            if never_set_number(int(value), 1, gdb_type.is_signed):
                return unset()
            return char_text(int(value))
        if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT):
            shown = number(value, gdb_type)
            if never_set_number(float(value) if code == gdb.TYPE_CODE_FLT else shown, gdb_type.sizeof,
                                gdb_type.is_signed, code == gdb.TYPE_CODE_FLT):
                return unset()
            return shown
        if code == gdb.TYPE_CODE_ENUM:
            number_value = int(value)
            if never_set_number(number_value, gdb_type.sizeof, gdb_type.is_signed):
                return unset()
            for field in gdb_type.fields():
                if field.enumval == number_value:
                    return {"enum": field.name.split("::")[-1]}
            return number_value
        if code == gdb.TYPE_CODE_ARRAY:
            element = gdb_type.target().strip_typedefs()
            low, high = gdb_type.range()
            if is_byte_char(element) and value.address is not None:
                data = self.read(int(value.address), gdb_type.sizeof)
                return unset() if never_set_bytes(data) else text_before_nul(data)
            return listed(
                high - low + 1,
                lambda index: self.render(value[low + index], deeper(at, f"[{index}]")),
            )
        if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            if (is_string(gdb_type) or is_library(gdb_type)) and value.address is not None and \
                    never_set_bytes(self.read(int(value.address), gdb_type.sizeof)):
                # Not built yet (a block's member before its constructor runs):
                # its pointers would lead the library's printers astray.
                return unset()
            if is_string(gdb_type):
                return self.string(value)
            if is_library(gdb_type):
                return self.library(value, gdb_type, at)
            fields = {}
            if value.address is not None and int(value.address) in self.exceptions:
                fields["what()"] = self.exceptions[int(value.address)][1]
            self.fields(value, gdb_type, fields, at)
            return fields
        return None

    def fields(self, value, gdb_type, out, at):
        for field in gdb_type.fields():
            if field.is_base_class:
                self.fields(value[field], field.type.strip_typedefs(), out, at)
            elif not hasattr(field, "bitpos") or field.artificial:
                continue  # static members; the vtable pointer
            elif not field.name:
                self.fields(value[field], field.type.strip_typedefs(), out, at)
            else:
                name = field.name
                if name in out:
                    # A member with the name of a base class's member.
                    name = f"{type_name(gdb_type)}::{name}"
                out[name] = self.value(value[field], deeper(at, "." + field.name))

    def library(self, value, gdb_type, at):
        """A value of a library type, as its elements: never the library's
        own fields. The blocks that hold the elements become part of it."""
        kind = library_kind(gdb_type)
        if kind in ITERATORS:
            return self.iterator(value, gdb_type, kind)
        if value.address is not None and int(value.address) in self.exceptions:
            # A caught exception, by the type it was thrown as and what its
            # what() said then.
            thrown_type, text = self.exceptions[int(value.address)]
            return {"container": thrown_type.removeprefix("std::"), "what": text}
        declared = value.type.unqualified()
        if declared.code == gdb.TYPE_CODE_TYPEDEF and str(declared).startswith("std::"):
            kind = library_kind(declared)
        if kind in SMART_POINTER_KINDS:
            return self.smart_pointer(value, gdb_type, kind)
        if kind == "array":
            return {"container": kind, "items": self.render(value["_M_elems"], at)}
        if kind == "function":
            try:
                empty = int(value["_M_manager"]) == 0
            except (gdb.error, RuntimeError):
                empty = False
            return {"container": kind, "empty": True} if empty else {"container": kind}
        printer = gdb.default_visualizer(value)
        if printer is None or not hasattr(printer, "children"):
            # A library value without elements to show (a stream, a mutex):
            # the blocks it points at are its own.
            if value.address is not None:
                self.containers.append((int(value.address), gdb_type.sizeof, at))
            return {"container": kind}
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        children = iter(printer.children())
        if kind == "pair":
            return {
                name: self.value(child, deeper(at, "." + name)) for name, child in children
            }
        if value.address is not None and kind in HEAP_CONTAINERS:
            self.containers.append((int(value.address), gdb_type.sizeof, at))
        if hint == "map":
            entries = []
            for index, (_name, key) in enumerate(children):
                if index >= MAX_ITEMS:
                    entries.append({"more": count_of(printer) - MAX_ITEMS})
                    break
                _name, item = next(children)
                shown_key = self.value(key)
                path = f"[{key_text(shown_key)}]"
                self.element(key, at, path + ".first")
                self.element(item, at, path)
                entries.append([shown_key, self.value(item, deeper(at, path))])
            return {"container": kind, "entries": entries}
        items = []
        for index, (_name, item) in enumerate(children):
            if index >= MAX_ITEMS:
                items.append({"more": count_of(printer) - MAX_ITEMS})
                break
            path = f"[{index}]"
            self.element(item, at, path)
            items.append(self.value(item, deeper(at, path)))
        return {"container": kind, "items": items}

    def iterator(self, value, gdb_type, kind):
        """An iterator as the pointer to the element it refers to; one that
        refers to none (end()) as {"container": "iterator"}."""
        try:
            element = gdb_type.template_argument(0).strip_typedefs()
            if kind in ("__normal_iterator", "_Deque_iterator"):
                held = value["_M_current" if kind == "__normal_iterator" else "_M_cur"]
                element = held.type.strip_typedefs().target().strip_typedefs()
                address = int(held)
            else:
                node = value["_M_cur" if kind.startswith("_Node") else "_M_node"]
                address = int(node)
                if address:
                    # The element follows the node's links, at its alignment.
                    links = ITERATORS[kind]
                    align = max(getattr(element, "alignof", 8), 1)
                    address += (links + align - 1) // align * align
        except (gdb.error, RuntimeError, ValueError):
            return {"container": "iterator"}
        return self.iterator_at(address, element, kind.startswith(("_Rb_tree", "_Node")))

    def iterator_at(self, address, element, keyed):
        """An iterator that refers to the element at address (0: none), of a
        container whose elements are keyed (a map's, a set's) or not."""
        found = self.heap.find_live(address) if address else None
        if found is None:
            gone = self.heap.find_freed(address) if address else None
            if gone is not None:
                # An element erased, or a buffer a container left: dangling,
                # as a pointer to a released block is.
                return {"dangling": f"b{gone[0]}"}
            return {"container": "iterator"}
        shown = {"ref": f"b{found[0]}"}
        self.pending.append((shown, address, element, found[0]))
        self.edges.append((self.source_now, found[0]))
        self.iterators[id(shown)] = keyed
        return shown

    def element(self, item, at, path):
        """Remembers where a container's element lives, so that a pointer
        or reference to it is named by its container and index or key."""
        if at is None or not isinstance(item, gdb.Value) or item.address is None:
            return
        gdb_type = item.type.strip_typedefs()
        self.elements.append((int(item.address), gdb_type.sizeof, gdb_type, at[0], at[1] + path))

    def smart_pointer(self, value, gdb_type, kind):
        held = smart_pointer(value, gdb_type)
        if held is None:
            return {"invalid": True}
        if kind != "unique_ptr":
            self.shared_block(value, held)
        return self.render(held)

    def shared_block(self, value, held):
        """A shared_ptr's count block: made with the object by make_shared
        (the block is the object's), or apart (then part of the pointer)."""
        try:
            counts = value["_M_refcount"]["_M_pi"]
            control = int(counts)
        except (gdb.error, RuntimeError):
            return
        if control == 0:
            return
        found = self.heap.containing(control)
        if found is None:
            return
        uses = int(counts.dereference()["_M_use_count"])
        self.note_shared(found, int(held), held.type.strip_typedefs().target().strip_typedefs(), uses)

    def note_shared(self, found, address, element, uses):
        """What a shared_ptr to element at address, whose count block is
        heap block found, says of the heap: the count block is the object's
        (make_shared) or a part of the pointer; the object has uses users."""
        target = self.heap.containing(address) if address else None
        if target == found:
            start, length = self.heap.live[found][0], self.heap.live[found][1]
            if element.sizeof and address - start + element.sizeof <= length:
                known = self.learned.get(found)
                if known is None or known[1] != address - start:
                    self.learn_whole(found, element.unqualified(), address - start)
        else:
            self.claimed[found] = None
            self.edges.append((self.source_now, found))
        if target is not None:
            self.uses[target] = uses

    def string(self, value):
        return self.string_text(int(value["_M_dataplus"]["_M_p"]), int(value["_M_string_length"]))

    def string_text(self, pointer, length):
        """A std::string's text, from the pointer and the length it holds;
        a buffer of its own on the heap is the string's."""
        found = self.heap.find_live(pointer)
        if found is not None and found[1] == 0:
            self.learn(found[0], None, 0)
            self.string_buffers.add(found[0])
            self.edges.append((self.source_now, found[0]))
        return self.read(pointer, min(length, MAX_TEXT)).decode("utf-8", "replace")

    def c_string(self, address):
        data = b""
        while len(data) < MAX_TEXT and b"\0" not in data:
            data += self.read(address + len(data), 64)
        return text_before_nul(data)
