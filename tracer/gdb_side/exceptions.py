"""Exceptions as they happen: a real stop where the library throws,
rethrows and catches (__cxa_throw, __cxa_rethrow, __cxa_begin_catch), what
is thrown (its type, and what() for a std::exception), where it is caught,
and the return watches of the frames it leaves dropped. recording.py puts
what was thrown on the first step in the handler; ending.py on the end of a
run that nobody caught it in."""

import json
import re
import struct

import gdb

from .naming import is_char, short_name
from .values import number


def thrown_sentence(thrown):
    """`average` threw `std::invalid_argument`: "no marks"; caught in `main`,
    line 27."""
    sentence = f"`{thrown['function']}` threw"
    if "type" in thrown:
        sentence += f" `{thrown['type']}`"
    if "what" in thrown:
        sentence += ": " + json.dumps(thrown["what"], ensure_ascii=False)
    elif "value" in thrown:
        value = thrown["value"]
        sentence += ": " + json.dumps(value["text"] if isinstance(value, dict) else value, ensure_ascii=False)
    caught = thrown.get("caught")
    if caught is None:
        return sentence + "; nothing caught it."
    return sentence + f"; caught in `{caught['function']}`, line {caught['line']}."


def type_info_name(address):
    """The C++ name of the type whose std::type_info is at address."""
    try:
        described = gdb.execute(f"info symbol {address}", to_string=True)
    except gdb.error:
        return None
    found = re.match(r"typeinfo for (.*?)(@\S*)? in section", described)
    return found.group(1) if found else None


def is_exception(type_info, read):
    """Whether the type whose std::type_info is at type_info is
    std::exception or derives from it through single bases only, so that
    the object starts with std::exception's part. The type_info objects
    say it (the Itanium C++ ABI): a class with one base at offset 0 has a
    __si_class_type_info, whose base's type_info follows its name."""
    for _ in range(64):
        if type_info_name(type_info) == "std::exception":
            return True
        try:
            vtable, _name, base = struct.unpack("<3Q", read(type_info, 24))
            described = gdb.execute(f"info symbol {vtable}", to_string=True)
        except (gdb.error, gdb.MemoryError, struct.error):
            return False
        if "__si_class_type_info" not in described:
            return False
        type_info = base
    return False


class ThrowBreakpoint(gdb.Breakpoint):
    """On one of the library's functions that throw and catch exceptions:
    a real stop, where the tracer reads what is thrown (Tracer.on_exception)."""

    def __init__(self, location, tracer, kind):
        super().__init__(location, internal=True)
        self.tracer = tracer
        self.kind = kind

    def stop(self):
        if self.tracer.calling:
            return False
        self.tracer.exception_stop = self.kind
        return True


# (kind, the library's function) where the program throws and catches.
THROW_POINTS = (("throw", "__cxa_throw"), ("rethrow", "__cxa_rethrow"), ("catch", "__cxa_begin_catch"))


class Exceptions:
    """The Tracer's methods for exceptions."""

    def on_exception(self, kind):
        """At the library's __cxa_throw, __cxa_rethrow or __cxa_begin_catch:
        what the program throws and from where, then which frame catches it.
        No frame it leaves returns, so no return value is pending."""
        self.pending_return = None
        frames = self.program_frames()
        if not frames:
            return
        sal, function = self.position(frames, -1)
        try:
            from_program = gdb.newest_frame().older() == frames[-1]
        except (gdb.error, RuntimeError):
            from_program = False
        if kind != "throw" and not from_program:
            return  # the library's own, such as std::terminate's message
        if kind == "catch":
            if self.thrown is not None:
                self.thrown["caught"] = {"function": function, "line": sal.line}
            # The frames the exception left never return: their watches
            # would take a later stop of the catching frame for a return.
            left = self.throw_frames[len(frames):]
            for watch in list(self.watches):
                if watch.is_valid() and any(watch.frame == frame for frame in left):
                    watch.delete()
                    self.watches.discard(watch)
            # The catch's line has run once the handler has the exception:
            # its variable (catch (const std::exception& e)) is declared.
            for entry in self.stack:
                if entry[0] == frames[-1]:
                    entry[2][sal.line] = self.records + 1
            return
        if kind == "rethrow":
            if self.thrown is None and self.last_thrown is not None:
                self.thrown = dict(self.last_thrown)
            if self.thrown is not None:
                self.thrown.pop("caught", None)
                self.thrown.update(function=function, line=sal.line)
                self.throw_frames = frames
            return
        try:
            newest = gdb.newest_frame()
            address = int(newest.read_register("rdi"))
            type_info = int(newest.read_register("rsi"))
        except (gdb.error, RuntimeError):
            return
        self.thrown = {"function": function, "line": sal.line}
        self.throw_frames = frames
        self.thrown.update(self.thrown_value(address, type_info))
        self.last_thrown = dict(self.thrown)

    def thrown_value(self, address, type_info):
        """{"type": ..., and "what" for a std::exception, or "value"} of the
        object at address, whose std::type_info is at type_info."""
        name = type_info_name(type_info)
        if name is None:
            return {}
        shown = {"type": short_name(name)}
        if is_exception(type_info, self.read):
            # The library's classes have no debug information here, so what()
            # is called through the object's vtable, as the Itanium C++ ABI
            # lays it out: std::exception's third slot, after its two
            # destructors. It may be the program's own: its lines must not
            # stop the call.
            self.calling = True
            try:
                text = gdb.parse_and_eval(
                    f"((const char *(*)(void *)) *(long *)(*(long *){address} + 16))({address})"
                ).string(errors="replace")
            except (gdb.error, RuntimeError, UnicodeDecodeError):
                return shown
            finally:
                self.calling = False
            self.exceptions[address] = (shown["type"], text)
            shown["what"] = text
            return shown
        try:
            value = gdb.Value(address).cast(gdb.lookup_type(name).pointer()).dereference()
        except (gdb.error, RuntimeError):
            return shown
        stripped = value.type.strip_typedefs()
        if stripped.code == gdb.TYPE_CODE_PTR and is_char(stripped.target()):
            try:
                shown["value"] = {"text": value.string(errors="replace")}
            except (gdb.error, RuntimeError):
                pass
        elif stripped.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL,
                               gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_ENUM):
            try:
                shown["value"] = number(value, stripped)
            except (gdb.error, RuntimeError, ValueError):
                pass
        return shown
