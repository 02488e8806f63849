"""The tracer's cache, in the user's cache folder: the allocation log
(heap.cpp) compiled once per compiler, and whole traces of unchanged
programs, so that tracing the same program again runs neither the compiler
nor gdb.

The folder is $LINKDEMOS_TRACE_CACHE when set, else $XDG_CACHE_HOME/linkdemos-tracer,
else ~/.cache/linkdemos-tracer. Every entry is named by a hash of everything
it depends on, and written under a temporary name and then renamed, so a
reader never sees half an entry and two tracers at once do no harm. A folder
that cannot be written is no error: the tracer then works without it.
"""

from __future__ import annotations

import hashlib
import importlib.util
import json
import os
import py_compile
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import bytecode

HERE = Path(__file__).resolve().parent
# The kinds of file the tracer's source is made of (as installed, too).
SOURCE_SUFFIXES = (".py", ".cpp", ".h")


def folder() -> Path:
    return Path(bytecode.cache_folder())


def digest(*parts: bytes | str) -> str:
    hasher = hashlib.sha256()
    for part in parts:
        data = part.encode("utf-8") if isinstance(part, str) else part
        # Each part's length first, so that no two lists of parts hash alike.
        hasher.update(len(data).to_bytes(8, "little"))
        hasher.update(data)
    return hasher.hexdigest()[:32]


_tool_ids: dict[str, str] = {}


def tool_id(tool: str) -> str:
    """The tool's resolved path, size and modification time: changes when the
    tool is upgraded, and costs no run of it."""
    if tool not in _tool_ids:
        found = shutil.which(tool)
        if found is None:
            _tool_ids[tool] = tool + ":missing"
        else:
            path = os.path.realpath(found)
            status = os.stat(path)
            _tool_ids[tool] = f"{path}:{status.st_size}:{status.st_mtime_ns}"
    return _tool_ids[tool]


def _store(path: Path, write) -> bool:
    """Writes an entry through write(temporary path); False when the folder
    cannot be written."""
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=path.name + ".")
        os.close(handle)
    except OSError:
        return False
    try:
        write(Path(temporary))
        os.replace(temporary, path)
        return True
    except OSError:
        return False
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def compiled_modules(modules: list[tuple[str, str]]) -> dict[str, str]:
    """For a sandbox, whose own cache folder starts empty: the compiled form
    of each module (source, the path the sandbox sees it at), kept here
    (bytecode.py) or compiled now where missing or stale, by its path in
    the sandbox's cache folder. Python there takes it where that source has
    the size and modification time of this one. A module that cannot be
    compiled is left out."""
    found = {}
    for source, seen_at in modules:
        target = os.path.join(bytecode.folder(), bytecode.compiled_name(source))
        try:
            status = os.stat(source)
            expected = (importlib.util.MAGIC_NUMBER + bytes(4)
                        + (int(status.st_mtime) & 0xFFFFFFFF).to_bytes(4, "little")
                        + (status.st_size & 0xFFFFFFFF).to_bytes(4, "little"))
            try:
                with open(target, "rb") as file:
                    header = file.read(16)
            except OSError:
                header = b""
            if header != expected:
                py_compile.compile(source, cfile=target, doraise=True,
                                   invalidation_mode=py_compile.PycInvalidationMode.TIMESTAMP)
        except (OSError, py_compile.PyCompileError):
            continue
        found[os.path.join("python", bytecode.compiled_name(seen_at))] = target
    return found


def heap_object_name(compile_command: list[str]) -> str:
    """The name of heap.cpp's object in a cache folder: by the compiler, its
    flags and heap.cpp itself."""
    source = (HERE / "heap.cpp").read_bytes()
    return f"heap-{digest(tool_id(compile_command[0]), chr(0).join(compile_command), source)}.o"


def heap_object(compile_command: list[str], work: Path) -> tuple[Path, str]:
    """heap.cpp compiled with compile_command: from the cache, or compiled
    now and cached. Returns the object's path and the compiler's message
    ("" on success)."""
    cached = folder() / heap_object_name(compile_command)
    if cached.is_file():
        return cached, ""
    built = work / "heap.o"
    result = subprocess.run([*compile_command, "-c", str(HERE / "heap.cpp"), "-o", str(built)],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return built, result.stderr or "no message"
    _store(cached, lambda temporary: shutil.copyfile(built, temporary))
    return built, ""


# Standard headers that learners' programs often include first, and whose
# parsing is most of a small program's compile time.
PRECOMPILED = ("iostream", "bits/stdc++.h", "string", "vector", "cstdio")
FIRST_INCLUDE = re.compile(rb"^\s*#\s*include\s*<([a-z0-9_./+]+)>", re.M)


def first_header(source: bytes) -> str | None:
    match = FIRST_INCLUDE.search(source)
    return match.group(1).decode() if match else None


def precompiled_headers(compile_command: list[str], source: bytes, work: Path) -> Path | None:
    """A folder that holds the precompiled form of the program's first
    header, for `-I`: g++ uses it in place of parsing the header (and
    ignores it, parsing as usual, where it does not fit). None when the
    first header is not one of PRECOMPILED or cannot be precompiled."""
    header = first_header(source)
    if header not in PRECOMPILED:
        return None
    key = digest(tool_id(compile_command[0]), "\0".join(compile_command), header)
    cached = folder() / f"pch-{key}"
    if (cached / f"{header}.gch").is_file() and (cached / header).is_file():
        return cached
    wrapper = work / "pch-wrapper.h"
    wrapper.write_text(f"#include <{header}>\n", encoding="utf-8")
    built = work / "pch.gch"
    result = subprocess.run([*compile_command, "-x", "c++-header", str(wrapper), "-o", str(built)],
                            capture_output=True, check=False)
    if result.returncode != 0:
        return None
    target = cached / f"{header}.gch"
    try:
        target.parent.mkdir(parents=True, exist_ok=True)
    except OSError:
        return None
    # Where g++ cannot use the precompiled form (the header included again
    # from inside another one), it reads the header from this folder: a
    # header that passes on to the library's own.
    forward = cached / header
    if not _store(forward, lambda temporary: temporary.write_text(f"#include_next <{header}>\n", encoding="utf-8")):
        return None
    return cached if _store(target, lambda temporary: shutil.copyfile(built, temporary)) else None


def tracer_files(root: Path = HERE) -> list[Path]:
    """Every source file of the tracer under root, its packages' included:
    found rather than listed, so that no new module is left out of a
    trace's key. A change to any of them may change what a trace holds."""
    return sorted(path for path in root.rglob("*")
                  if path.suffix in SOURCE_SUFFIXES and "__pycache__" not in path.parts and path.is_file())


def tracer_digest(root: Path = HERE) -> str:
    """A hash of the tracer's source files, their names and their bytes."""
    parts: list[bytes | str] = []
    for path in tracer_files(root):
        parts += [path.relative_to(root).as_posix(), path.read_bytes()]
    return digest(*parts)


def trace_key(source: bytes, stdin: bytes, options: dict) -> str:
    """The key of a trace: the program, its input, the options that shape
    the trace, the tools and the tracer itself."""
    return digest(
        source,
        stdin,
        json.dumps(options, sort_keys=True),
        tool_id("g++"),
        tool_id("gdb"),
        tracer_digest(),
    )


def load_trace(key: str) -> dict | None:
    """A cached trace's end and encoded steps, or None."""
    try:
        with open(folder() / f"trace-{key}.json", encoding="utf-8") as file:
            entry = json.load(file)
    except (OSError, ValueError):
        return None
    if not isinstance(entry, dict) or not isinstance(entry.get("steps"), list) or "end" not in entry:
        return None
    return entry


def store_trace(key: str, end: dict, steps: list[str]) -> None:
    text = json.dumps({"end": end, "steps": steps}, ensure_ascii=False)
    _store(folder() / f"trace-{key}.json", lambda temporary: temporary.write_text(text, encoding="utf-8"))
