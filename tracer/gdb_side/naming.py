"""Names as the program writes them, from gdb's: std::string for
basic_string<char>, functions without their argument lists, the library's
templates by their short name, and counts as a sentence says them. Pure
functions of gdb types and text: they read no memory and keep no state."""

import functools
import subprocess

import gdb


STRING_TYPE = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"


CHAR_NAMES = {"char", "signed char", "unsigned char"}


def plural(count, unit):
    """"10,000 steps", "1 second", "2.5 seconds": a count as a sentence says it."""
    return f"{count:,} {unit}" + ("" if count == 1 else "s")


def short_name(name):
    """A name as the program writes it: std::string for basic_string<char>,
    without the library's inline namespace and ABI tags."""
    # gdb writes "> >" between closing brackets; std::string needs no blank.
    name = name.replace(STRING_TYPE + " >", "std::string>").replace(STRING_TYPE, "std::string")
    name = name.replace("std::__cxx11::", "std::").replace("[abi:cxx11]", "")
    return name


def type_name(gdb_type):
    return short_name(str(gdb_type.strip_typedefs().unqualified()))


def function_name(frame):
    """gdb's name of the frame's function, without its argument list; a
    lambda's, "lambda in main", by the function that writes it."""
    function = frame.function()
    name = (function.name if function is not None else frame.name()) or "??"
    if function is not None and ("{lambda(" in name or name.startswith("operator()")):
        full = name
        if "{lambda(" not in full:
            full = demangled(getattr(function, "linkage_name", "") or "") or name
        if "::{lambda(" in full:
            return "lambda in " + name_without_arguments(full[:full.index("::{lambda(")])
    return name_without_arguments(name)


@functools.lru_cache(maxsize=None)
def demangled(linkage_name):
    """The C++ name of a linkage name, by binutils' c++filt, which g++
    needs and so is there; None where it cannot tell. (gdb's own demangle
    command cannot run while a breakpoint decides whether to stop.)"""
    if not linkage_name.startswith("_Z"):
        return None
    try:
        found = subprocess.run(["c++filt", linkage_name], capture_output=True, text=True, timeout=10,
                               check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    return found.stdout.strip() or None


def name_without_arguments(name):
    name = name.removesuffix(" const")
    if name.endswith(")"):
        depth = 0
        for index in range(len(name) - 1, -1, -1):
            if name[index] == ")":
                depth += 1
            elif name[index] == "(":
                depth -= 1
                if depth == 0:
                    name = name[:index]
                    break
    return short_name(name)


def is_char(gdb_type):
    return gdb_type.code == gdb.TYPE_CODE_CHAR or (
        gdb_type.code == gdb.TYPE_CODE_INT and gdb_type.unqualified().name in CHAR_NAMES
    )


def is_string(gdb_type):
    return gdb_type.code == gdb.TYPE_CODE_STRUCT and str(gdb_type.unqualified()) in (
        STRING_TYPE,
        "std::string",
    )


def is_byte_char(gdb_type):
    return is_char(gdb_type) and gdb_type.sizeof == 1


def is_library(gdb_type):
    return str(gdb_type.unqualified()).startswith(("std::", "__gnu_cxx::"))


def library_kind(gdb_type):
    """"vector" for std::vector<int>: the template's name as the program
    writes it, without std:: and the library's inner namespaces."""
    name = str(gdb_type.unqualified()).split("<", 1)[0]
    return name.split("::")[-1]


def same_type(one, other):
    return one.strip_typedefs().unqualified() == other.strip_typedefs().unqualified()


def is_main(symbol):
    return symbol.name == "main" or symbol.name.startswith("main(")


def is_const(gdb_type):
    """Whether a variable of the type cannot change: an array of const
    elements is; an array of pointers to const text (const char* names[])
    is not, nor is a pointer to const."""
    while gdb_type.strip_typedefs().code == gdb.TYPE_CODE_ARRAY:
        gdb_type = gdb_type.strip_typedefs().target()
    text = str(gdb_type)
    if gdb_type.strip_typedefs().code == gdb.TYPE_CODE_PTR:
        return text.endswith(" const")
    return text.startswith("const ") or text.endswith(" const")
