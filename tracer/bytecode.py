"""Keeps the compiled form of the tracer's modules, and of libstdc++'s
printers that gdb loads, in the tracer's cache folder: compiled once rather
than at every start, and never beside their source, which may be read-only
or a checkout (PYTHONDONTWRITEBYTECODE, set on some machines, aside).

The cache folder is $LINKDEMOS_TRACE_CACHE when set, else
$XDG_CACHE_HOME/linkdemos-tracer, else ~/.cache/linkdemos-tracer (cache.py
keeps the rest of what is in it). Only the modules under the folders given
to keep() are kept there; every other module is imported as Python does.
"""

from __future__ import annotations

import importlib.machinery
import os
import sys


def cache_folder() -> str:
    chosen = os.environ.get("LINKDEMOS_TRACE_CACHE")
    if chosen:
        return chosen
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "linkdemos-tracer")


def folder() -> str:
    """Where the compiled modules are, by the path of their source."""
    return os.path.join(cache_folder(), "python")


def compiled_name(source: str) -> str:
    """Where Python looks for source's compiled form, relative to folder()."""
    head, name = os.path.split(os.path.abspath(source))
    stem = name.rpartition(".")[0]
    return os.path.join(head.lstrip(os.sep), f"{stem}.{sys.implementation.cache_tag}.pyc")


class _Loader(importlib.machinery.SourceFileLoader):
    """Reads and writes a module's compiled form in folder(): Python's own
    checks (its magic number, the source's size and modification time)
    decide whether it is still the source's."""

    def get_code(self, fullname):
        saved = sys.pycache_prefix, sys.dont_write_bytecode
        sys.pycache_prefix, sys.dont_write_bytecode = folder(), False
        try:
            return super().get_code(fullname)
        finally:
            sys.pycache_prefix, sys.dont_write_bytecode = saved


class _Finder:
    """Finds modules as Python does, and gives those under roots _Loader."""

    def __init__(self, roots: tuple[str, ...]):
        self.roots = roots

    def find_spec(self, name, path=None, target=None):
        found = importlib.machinery.PathFinder.find_spec(name, path, target)
        if (found is not None and type(found.loader) is importlib.machinery.SourceFileLoader  # noqa: E721
                and found.origin.startswith(self.roots)):
            found.loader = _Loader(found.loader.name, found.loader.path)
        return found


def keep(*roots: str) -> None:
    """Keeps the compiled form of the modules imported from now on from
    under roots (folders) in folder()."""
    roots = tuple(os.path.join(os.path.abspath(root), "") for root in roots)
    finder = _Finder(roots)
    # After the built-in and frozen modules' finders, which must come first.
    sys.meta_path.insert(sys.meta_path.index(importlib.machinery.PathFinder), finder)
