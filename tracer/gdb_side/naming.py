"""Names as the program writes them, from gdb's: std::string for
basic_string<char>, functions without their argument lists, the library's
templates by their short name, and counts as a sentence says them. Pure
functions of gdb types and text: they read no memory and keep no state."""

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
    """gdb's name of the frame's function, without its argument list."""
    function = frame.function()
    return name_without_arguments((function.name if function is not None else frame.name()) or "??")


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
    text = str(gdb_type)
    return text.startswith("const ") or text.endswith(" const")
