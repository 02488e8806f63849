"""Runs the tracer on an untrusted program inside a bubblewrap sandbox.

The sandbox has no network, sees the system read-only (no home folder at all),
and its own scratch folder, mounted at /scratch, is the only place it can
write. Every process in it is limited; the traced program, which gdb starts
through prlimit (see inferior_options), more tightly:

    the program: 10 s of CPU, 512 MB of memory, 1 MB of output
    everything:  64 processes, 2 GB of memory and 256 MB per file written

RLIMIT_NPROC does not bind root, and it counts every process of the user, in
or out of the sandbox. So a root caller first becomes an unprivileged user
(setpriv), and the process limit is set only inside the sandbox's own user
namespace, where the kernel counts the sandbox's processes alone. Its own pid
namespace means that when the tracer ends, everything it left running ends
too.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
SCRATCH = "/scratch"
# Where the sandbox sees a copy of this folder: a root caller's checkout may
# be out of reach of the unprivileged user the sandbox runs as.
TOOLS = "/tracer"
# Set inside the sandbox: trace.py then starts the program through prlimit.
INSIDE = "LINKDEMOS_SANDBOXED"
# The tracer's cache folder in there (HOME is SCRATCH), where the program is
# built, and where its compiler's messages go.
CACHE = f"{SCRATCH}/.cache/linkdemos-tracer"
PROGRAM = f"{SCRATCH}/program"
BUILD_OUT = f"{SCRATCH}/compile.out"
BUILD_ERR = f"{SCRATCH}/compile.err"

CPU_SECONDS = 10
MEMORY_BYTES = 512 << 20
PROCESSES = 64
OUTPUT_BYTES = 1 << 20
SOURCE_BYTES = 64 << 10
TOOL_MEMORY_BYTES = 2 << 30
TOOL_FILE_BYTES = 256 << 20
# The user a root caller becomes inside the sandbox: nobody.
UNPRIVILEGED_ID = 65534

LIMITS_SENTENCE = (
    "The program ran in a sandbox: no network, no files outside its own scratch folder, "
    f"at most {CPU_SECONDS} s of CPU, {MEMORY_BYTES >> 20} MB of memory, {PROCESSES} processes "
    f"and {OUTPUT_BYTES >> 20} MB of output."
)


class Unavailable(Exception):
    """The sandbox cannot run here; the message says why."""


def installed() -> bool:
    return shutil.which("bwrap") is not None


def check() -> None:
    """Raises Unavailable unless bubblewrap is installed and can start a sandbox."""
    if shutil.which("bwrap") is None:
        raise Unavailable("bubblewrap is not installed (on Debian: apt-get install bubblewrap)")
    with tempfile.TemporaryDirectory(prefix="sandbox-") as scratch:
        prepare(Path(scratch))
        with tools() as copy:
            result = subprocess.run(command(Path(scratch), copy, ["/bin/true"]), capture_output=True,
                                    text=True, check=False, timeout=60)
    if result.returncode != 0:
        message = result.stderr.strip().splitlines()
        raise Unavailable("bubblewrap cannot start a sandbox here: "
                          + (message[-1] if message else f"exit status {result.returncode}"))


def available() -> bool:
    try:
        check()
    except (Unavailable, OSError, subprocess.SubprocessError):
        return False
    return True


def prepare(scratch: Path) -> None:
    """Makes the scratch folder writable by the sandbox's user."""
    if os.geteuid() == 0:
        os.chown(scratch, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    scratch.chmod(0o755)


@contextlib.contextmanager
def tools():
    """A readable copy of this folder's files, for the sandbox to run."""
    with tempfile.TemporaryDirectory(prefix="sandbox-tools-") as name:
        copy = Path(name)
        folders = [copy]
        for path in HERE.iterdir():
            if path.is_file():
                _readable_copy(path, copy / path.name)
            elif (path / "__init__.py").is_file():
                # A package of the tracer's (the gdb side): its modules only.
                (copy / path.name).mkdir()
                for module in path.glob("*.py"):
                    _readable_copy(module, copy / path.name / module.name)
                folders.append(copy / path.name)
        for each in folders:
            each.chmod(0o555)
        try:
            yield copy
        finally:
            for each in folders:
                each.chmod(0o755)


def _readable_copy(path: Path, copy: Path) -> None:
    # With its modification time, which says whether a module's compiled
    # form (cache.compiled_modules) is its own.
    shutil.copy2(path, copy)
    copy.chmod(0o444)


def _system_mounts() -> list[str]:
    mounts = ["--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"]
    for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        path = Path("/" + name)
        if path.is_symlink():
            mounts += ["--symlink", os.readlink(path), str(path)]
        elif path.is_dir():
            mounts += ["--ro-bind", str(path), str(path)]
    return mounts


def command(scratch: Path, copy: Path, argv: list[str]) -> list[str]:
    """argv run inside a sandbox whose only writable folder is scratch, with
    copy (see tools) at /tracer."""
    drop: list[str] = []
    if os.geteuid() == 0:
        drop = ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups"]
    return [
        *drop, "bwrap",
        "--unshare-all", "--die-with-parent", "--new-session", "--hostname", "sandbox",
        *_system_mounts(),
        "--ro-bind", str(copy), TOOLS,
        "--bind", str(scratch), SCRATCH,
        "--dev", "/dev", "--proc", "/proc",
        "--remount-ro", "/",
        "--chdir", SCRATCH,
        "--clearenv",
        "--setenv", "PATH", "/usr/bin:/bin",
        "--setenv", "HOME", SCRATCH,
        "--setenv", "TMPDIR", SCRATCH,
        "--setenv", "LANG", "C.UTF-8",
        "--setenv", INSIDE, "1",
        # Set here, inside the sandbox's user namespace, so that the kernel
        # counts only the sandbox's processes against it.
        "/usr/bin/prlimit", f"--nproc={PROCESSES}", f"--as={TOOL_MEMORY_BYTES}",
        f"--fsize={TOOL_FILE_BYTES}", "--core=0", "--",
        *argv,
    ]


def inferior_options() -> list[str]:
    """gdb's options that start the traced program under its own limits,
    inside the sandbox only."""
    if os.environ.get(INSIDE) != "1":
        return []
    wrapper = (f"/usr/bin/prlimit --cpu={CPU_SECONDS} --as={MEMORY_BYTES} "
               f"--fsize={OUTPUT_BYTES} --")
    return ["-iex", "set exec-wrapper " + wrapper]


class Refused(Exception):
    """The sandbox ran trace.py and it failed; its messages are printed.
    `status` is its exit status."""

    def __init__(self, status: int):
        super().__init__(status)
        self.status = status


def run_in_sandbox(arguments: argparse.Namespace, name: str, files: list[Path],
                   cached: dict[str, Path],
                   build: Callable[[dict[Path, str]], list[list[str]]]) -> tuple[dict, list[str]]:
    """Runs trace.py on the program's files (those given, then the headers
    they include) inside a sandbox: how the run ended and its steps, as
    trace.py writes them. `cached` are files for the tracer's cache in
    there, by name (heap.cpp compiled outside, once), and folders (a
    precompiled header): the sandbox never sees the caller's
    own cache, which holds other programs' traces. build(where each file
    is in there) gives the compiler's runs that build PROGRAM, which start
    with the sandbox, while trace.py starts. Raises Refused when trace.py
    failed there (a compile error, a program too large), Unavailable when
    no sandbox can start."""
    # No trial run first (check): a refusal by bubblewrap or the tools
    # around it is told apart from the tracer's by its prefix, after the run.
    if shutil.which("bwrap") is None:
        raise Unavailable("bubblewrap is not installed (on Debian: apt-get install bubblewrap)")
    size = sum(path.stat().st_size for path in files)
    if size > SOURCE_BYTES:
        print(f"trace.py: the program has {size:,} bytes of source; the sandbox takes at most "
              f"{SOURCE_BYTES >> 10} KB of source", file=sys.stderr)
        raise Refused(2)
    # The files keep their places relative to one another, so that a header
    # is found where its #include says.
    top = Path(os.path.commonpath([str(path.resolve().parent) for path in files]))
    inner_of = {path: f"{SCRATCH}/src/{path.resolve().relative_to(top)}" for path in files}
    with tempfile.TemporaryDirectory(prefix="sandbox-") as scratch_name:
        scratch = Path(scratch_name)
        prepare(scratch)
        cache_folder = scratch / Path(CACHE).relative_to(SCRATCH)
        cache_folder.mkdir(parents=True)
        for cache_name, path in cached.items():
            if path.is_dir():
                # Copied, not bound: a root caller's cache is out of the
                # sandbox user's reach.
                shutil.copytree(path, cache_folder / cache_name, copy_function=shutil.copyfile)
            else:
                (cache_folder / cache_name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, cache_folder / cache_name)
        for path, inner_path in inner_of.items():
            copy_to = scratch / Path(inner_path).relative_to(SCRATCH)
            copy_to.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, copy_to)
        # -S: no site-packages to look through; the tracer needs only the
        # standard library.
        inner = ["/usr/bin/python3", "-S", f"{TOOLS}/trace.py", "--no-sandbox", "--json-only", "--fresh",
                 "--name", name, "--source-label", arguments.source_label or files[0].name,
                 "--max-steps", str(arguments.max_steps), "--max-depth", str(arguments.max_depth),
                 "--timeout", str(arguments.timeout), "--max-size", str(arguments.max_size),
                 "--keyframe-every", str(arguments.keyframe_every), "-o", f"{SCRATCH}/out"]
        if arguments.stdin is not None:
            shutil.copyfile(arguments.stdin, scratch / "stdin")
            inner += ["--stdin", f"{SCRATCH}/stdin"]
        inner += [inner_of[Path(given)] for given in arguments.sources]
        script = " && ".join(shlex.join(run) for run in build(inner_of))
        # The compile starts with the sandbox, and trace.py waits for it.
        shell = f'({script}) >{BUILD_OUT} 2>{BUILD_ERR} & exec "$@" --built-by "$!"'
        with tools() as copy:
            result = subprocess.run(command(scratch, copy, ["/bin/sh", "-c", shell, "sh", *inner]),
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    errors="replace", check=False)
        if result.returncode != 0 and result.stderr.startswith(("bwrap:", "setpriv:", "prlimit:")):
            message = result.stderr.strip().splitlines()
            raise Unavailable("bubblewrap cannot start a sandbox here: " + message[-1])
        # The compiler's messages name the files as the caller gave them.
        errors, given_out = result.stderr, result.stdout
        for path, inner_path in inner_of.items():
            errors = errors.replace(inner_path, str(path))
            given_out = given_out.replace(inner_path, str(path))
        if result.returncode in (1, 2) and ("File too large" in errors or "MemoryError" in errors):
            errors = (f"trace.py: the trace grew larger than the sandbox allows ({TOOL_FILE_BYTES >> 20} MB "
                      f"written, {TOOL_MEMORY_BYTES >> 30} GB of memory); a lower --max-steps, or less output, "
                      "makes it smaller\n")
            result.returncode = 2
        sys.stderr.write(errors)
        if result.returncode != 0:
            sys.stdout.write(given_out)
            raise Refused(result.returncode)
        text = (scratch / "out" / f"{name}.json").read_text(encoding="utf-8")
    # trace.py writes its header on the first line, up to `"steps":[`, then
    # a step a line.
    lines = text.rstrip("\n").split("\n")
    steps = [line[:-1] if line.endswith(",") else line for line in lines[1:-1] if line]
    return json.loads(lines[0] + "]}")["end"], steps
