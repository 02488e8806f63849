"""Runs the tracer on an untrusted program inside a bubblewrap sandbox.

The sandbox has no network, sees the system read-only (no home folder at all),
and its own scratch folder, a small tmpfs at /scratch that only its user may
enter and that ends with it, is the only place it can write. It starts with
an environment of a few fixed variables and none of the caller's
descriptors: what it prints goes to files of the caller's, read back up to a
cap, and the trace comes back on a descriptor that only trace.py holds in
there. Nothing it leaves is trusted: the trace is parsed and written anew.
Every process in it is limited; the traced program, which gdb starts
through prlimit (see inferior_options), more tightly:

    the program: 10 s of CPU, 512 MB of memory, 1 MB of output
    everything:  64 processes, 2 GB of memory and 256 MB per file written,
                 64 MB of scratch space, 20 s for the compile

Where the machine lets the caller make control groups (cgroup v1 as root,
or cgroup v2 in a group delegated to the caller: see cgroups.py), these
limits hold for each run as a whole, not only for each process: the
program's processes together get 10 s of CPU, 512 MB of memory and 64
processes, the compile's 20 s of CPU, 1 GB and 16 processes, and the whole
run, compile and tracer included, 2 GB of memory and 120 s of CPU.
Elsewhere each process has its own limits.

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
import ctypes
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

import cgroups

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
COMPILE_SECONDS = 20
# timeout(1)'s exit status when it stopped the compile.
COMPILE_TIMEOUT_STATUS = 124
SCRATCH_BYTES = 64 << 20
# What is read back of the sandbox's own output, and of the compiler's.
MESSAGE_BYTES = 1 << 20
# The trace as written in there may be this much larger than --max-size.
TRACE_SLACK_BYTES = 16 << 20
# bubblewrap's own environment: its first process, which stays for the whole
# run, keeps it, and the program can read it there.
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
TOOL_MEMORY_BYTES = 2 << 30
TOOL_FILE_BYTES = 256 << 20
# The user a root caller becomes inside the sandbox: nobody.
UNPRIVILEGED_ID = 65534

# A whole run, compile, tracer and program together, when control groups
# can hold it.
RUN_MEMORY_BYTES = 2 << 30
RUN_CPU_SECONDS = 120
RUN_PROCESSES = 2 * PROCESSES
# The compile, in a group of its own: its processes together.
COMPILE_MEMORY_BYTES = 1 << 30
COMPILE_PROCESSES = 16
# Where the sandbox sees the files that move a process into the program's
# own group, and into the compile's, one per folder of the group.
LIMITS = "/run/limits"
COMPILE_LIMITS = "/run/compile-limits"
# How often the CPU time of a run's groups is read.
POLL_SECONDS = 0.2
# gdb's shell in a sandbox with groups (startup_shell). gdb runs it as
# `shell -c "exec WRAPPER PROGRAM..."`; it runs that command itself, by eval,
# and not through another shell: gdb counts the programs started until the
# traced one, and one more would stop it too early. It first waits until
# the compile's group is closed to the sandbox (cgroups.Groups.close, at
# most 30 s); a program that cannot enter its groups does not run.
LIMITED_SHELL = "limited-shell"
LIMITED_SHELL_TEXT = f"""#!/bin/sh
tries=0
while [ -w {COMPILE_LIMITS}/0 ]; do
    tries=$((tries + 1)); [ $tries -lt 300 ] || exit 126; sleep 0.1
done
for group in {LIMITS}/*; do echo $$ >"$group" || exit 126; done
shift
eval "$1"
"""


def limits_sentence(per_run: bool) -> str:
    """What the learner is told of the sandbox and its limits."""
    if per_run:
        limits = (f"its processes together at most {CPU_SECONDS} s of CPU, {MEMORY_BYTES >> 20} MB of memory "
                  f"and {PROCESSES} processes")
    else:
        limits = (f"at most {CPU_SECONDS} s of CPU and {MEMORY_BYTES >> 20} MB of memory for each of its "
                  f"processes, {PROCESSES} processes")
    return ("The program ran in a sandbox: no network, no files outside its own scratch folder, "
            f"{limits}, and {OUTPUT_BYTES >> 20} MB of output.")


def per_run_limits() -> bool:
    """Whether runs here are limited as a whole (cgroups.Groups), not only
    per process."""
    return cgroups.hierarchy() is not None


def make_groups() -> cgroups.Groups | None:
    """A run's control groups with their limits, where the machine gives
    them; where they could not be made, the run says so and goes on with
    the limits of each process."""
    try:
        return cgroups.Groups.make(run=cgroups.Limits(RUN_MEMORY_BYTES, RUN_PROCESSES),
                                   compile_limits=cgroups.Limits(COMPILE_MEMORY_BYTES, COMPILE_PROCESSES),
                                   program=cgroups.Limits(MEMORY_BYTES, PROCESSES),
                                   user=UNPRIVILEGED_ID if os.geteuid() == 0 else None)
    except cgroups.Unmade as error:
        print(f"trace.py: the run's control groups could not be made: {error}; each of its processes has "
              "its own limits instead", file=sys.stderr)
        return None


def group_mounts(groups: cgroups.Groups) -> list[str]:
    """bubblewrap's options that bind the files that move a process into the
    program's group at LIMITS, and into the compile's at COMPILE_LIMITS."""
    mounts = []
    for part, where in (("program", LIMITS), ("compile", COMPILE_LIMITS)):
        mounts += ["--size", "4096", "--tmpfs", where]
        for index, procs in enumerate(groups.procs_files(part)):
            mounts += ["--bind", str(procs), f"{where}/{index}"]
        mounts += ["--remount-ro", where]
    return mounts


# What the learner is told of the limits in force for this process's runs.
LIMITS_SENTENCE = limits_sentence(per_run_limits())


def read_capped(path: Path, cap: int) -> bytes:
    """At most cap bytes of the regular file at path, never following a
    link; nothing when it is anything else."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return b""
    with open(descriptor, "rb") as file:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return b""
        return file.read(cap)


def undumpable() -> None:
    """Keeps every process of this user but this one's parents out of this
    process's /proc entries: its descriptors, memory and environment."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_dumpable = 4
    if libc.prctl(pr_set_dumpable, 0, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_DUMPABLE) failed")


class Unavailable(Exception):
    """The sandbox cannot run here; the message says why."""


def installed() -> bool:
    return shutil.which("bwrap") is not None


def check() -> None:
    """Raises Unavailable unless bubblewrap is installed and can start a sandbox."""
    if shutil.which("bwrap") is None:
        raise Unavailable("bubblewrap is not installed (on Debian: apt-get install bubblewrap)")
    with tempfile.TemporaryDirectory(prefix="sandbox-") as given:
        prepare(Path(given))
        with tools() as copy:
            result = subprocess.run(command(Path(given), copy, ["/bin/true"]), capture_output=True,
                                    text=True, check=False, timeout=60, env=ENVIRONMENT)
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


def prepare(given: Path) -> None:
    """Makes the folder of what the sandbox is given its user's alone."""
    if os.geteuid() == 0:
        os.chown(given, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    given.chmod(0o700)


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
        (copy / LIMITED_SHELL).write_text(LIMITED_SHELL_TEXT, encoding="utf-8")
        (copy / LIMITED_SHELL).chmod(0o555)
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


def command(given: Path, copy: Path, argv: list[str], groups: cgroups.Groups | None = None) -> list[str]:
    """argv run inside a sandbox whose only writable folder is its scratch
    folder, which holds what is in given (see prepare), read-only, with copy
    (see tools) at /tracer, and the program's group's files where groups
    are given. Run it with env=ENVIRONMENT."""
    drop: list[str] = []
    if os.geteuid() == 0:
        drop = ["setpriv", f"--reuid={UNPRIVILEGED_ID}", f"--regid={UNPRIVILEGED_ID}", "--clear-groups"]
    inputs: list[str] = []
    for path in sorted(given.iterdir()):
        inputs += ["--ro-bind", str(path), f"{SCRATCH}/{path.name}"]
    # cgroup v2, mounted with nsdelegate as systemd does, lets a process in a
    # cgroup namespace move a process only between groups under that
    # namespace's root; the program's group is beside the sandbox's, not
    # under it, so there the sandbox keeps the caller's cgroup namespace.
    unshare = ["--unshare-all"]
    if groups is not None and groups.version == 2:
        unshare = ["--unshare-user", "--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts"]
    return [
        *drop, "bwrap",
        *unshare, "--die-with-parent", "--new-session", "--hostname", "sandbox",
        *_system_mounts(),
        "--ro-bind", str(copy), TOOLS,
        "--size", str(SCRATCH_BYTES), "--perms", "0700", "--tmpfs", SCRATCH,
        *inputs,
        *(group_mounts(groups) if groups is not None else []),
        "--dev", "/dev", "--proc", "/proc",
        # No RAM disk to fill: /dev read-only, and its shm folder an empty
        # read-only tmpfs.
        "--size", "4096", "--perms", "0555", "--tmpfs", "/dev/shm",
        "--remount-ro", "/dev/shm", "--remount-ro", "/dev",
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


def startup_shell() -> str:
    """The shell gdb starts the program with: inside a sandbox whose run has
    groups, one that first moves itself, and so the program it becomes,
    into the program's own groups."""
    if os.environ.get(INSIDE) == "1" and os.path.isdir(LIMITS) and os.listdir(LIMITS):
        return f"{TOOLS}/{LIMITED_SHELL}"
    return "/bin/sh"


def private(path: str, flags: int) -> int:
    """An opener for open(): a new file only its owner may read or write."""
    return os.open(path, flags | os.O_EXCL | os.O_NOFOLLOW, 0o600)


class Refused(Exception):
    """The sandbox ran trace.py and it failed; its messages are printed.
    `status` is its exit status."""

    def __init__(self, status: int):
        super().__init__(status)
        self.status = status


def run_in_sandbox(arguments: argparse.Namespace, name: str, files: list[Path],
                   cached: dict[str, Path],
                   build: Callable[[dict[Path, str]], list[list[str]]]) -> tuple[str, bool]:
    """Runs trace.py on the program's files (those given, then the headers
    they include) inside a sandbox: the trace's text as trace.py writes it
    there, unchecked (tracing.parse_trace reads it), and whether the kernel
    ended one of the program's processes for the memory they held together.
    `cached` are files for the tracer's cache in there, by name (heap.cpp
    compiled outside, once), and folders (a precompiled header):
    the sandbox never sees the caller's own cache, which holds other
    programs' traces. build(where each file is in there) gives the
    compiler's runs that build PROGRAM, which start with the sandbox, while
    trace.py starts, and stop after COMPILE_SECONDS. Raises Refused when
    trace.py failed there (a compile error, a program too large),
    Unavailable when no sandbox can start."""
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
    # Two folders of the caller's: what the sandbox is given, read-only, and
    # what comes back, which no process in there can name.
    with tempfile.TemporaryDirectory(prefix="sandbox-") as given_name, \
            tempfile.TemporaryDirectory(prefix="sandbox-out-") as back_name:
        given, back = Path(given_name), Path(back_name)
        cache_folder = given / Path(CACHE).relative_to(SCRATCH)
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
            copy_to = given / Path(inner_path).relative_to(SCRATCH)
            copy_to.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, copy_to)
        prepare(given)
        # -S: no site-packages to look through; the tracer needs only the
        # standard library.
        inner = ["/usr/bin/python3", "-S", f"{TOOLS}/trace.py", "--no-sandbox", "--json-only", "--fresh",
                 "--name", name, "--source-label", arguments.source_label or files[0].name,
                 "--max-steps", str(arguments.max_steps), "--max-depth", str(arguments.max_depth),
                 "--timeout", str(arguments.timeout), "--max-size", str(arguments.max_size),
                 "--keyframe-every", str(arguments.keyframe_every), "-o", f"{SCRATCH}/out"]
        if arguments.stdin is not None:
            shutil.copyfile(arguments.stdin, given / "stdin")
            inner += ["--stdin", f"{SCRATCH}/stdin"]
        inner += [inner_of[Path(given_name)] for given_name in arguments.sources]
        script = " && ".join(shlex.join(run) for run in build(inner_of))
        # bubblewrap's first process, which any process in there may reach
        # through /proc/1/fd, holds only /dev/null and a file for its own
        # messages; trace.py's output and its trace come back on descriptors
        # that only it holds in there. Each file is its owner's alone
        # (mode 0600): a descriptor reopened through /proc is checked
        # against the file's own mode.
        with open(back / "trace", "wb+", opener=private) as trace_file, \
                open(back / "out", "wb+", opener=private) as out_file, \
                open(back / "err", "wb+", opener=private) as err_file, \
                open(back / "bwrap", "wb+", opener=private) as bwrap_file:
            kept = (trace_file.fileno(), out_file.fileno(), err_file.fileno())
            inner += ["--json-fd", str(kept[0])]
            closed = " ".join(f"{fd}>&-" for fd in kept)
            groups = make_groups()
            # The compile starts with the sandbox, and trace.py waits for it;
            # the compiler holds none of those descriptors. With groups, it
            # first moves itself into the compile's own.
            compile_command = f"timeout -k 2 {COMPILE_SECONDS} /bin/sh -c {shlex.quote(script)}"
            if groups is not None:
                compile_command = "/bin/sh -c " + shlex.quote(
                    f'for group in {COMPILE_LIMITS}/*; do echo $$ >"$group" || exit 126; done; '
                    f"exec {compile_command}")
            shell = (f"{compile_command} >{BUILD_OUT} 2>{BUILD_ERR} {closed} & "
                     f'exec "$@" --built-by "$!" >&{kept[1]} 2>&{kept[2]} {kept[1]}>&- {kept[2]}>&-')
            try:
                with tools() as copy:
                    process = subprocess.Popen(command(given, copy, ["/bin/sh", "-c", shell, "sh", *inner], groups),
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=bwrap_file, pass_fds=kept, env=ENVIRONMENT,
                                               preexec_fn=groups.enter if groups is not None else None)
                    status, over_time = watch(process, groups)
                memory_killed = groups is not None and groups.memory_killed()
            finally:
                if groups is not None:
                    groups.remove()
            trace_file.seek(0)
            text = trace_file.read((arguments.max_size << 20) + TRACE_SLACK_BYTES)
            out_file.seek(0)
            given_out = out_file.read(MESSAGE_BYTES).decode("utf-8", "replace")
            err_file.seek(0)
            errors = err_file.read(MESSAGE_BYTES).decode("utf-8", "replace")
            bwrap_file.seek(0)
            refusal = bwrap_file.read(MESSAGE_BYTES).decode("utf-8", "replace")
    if over_time:
        print(f"trace.py: the run used more than {RUN_CPU_SECONDS} s of CPU time, compile, tracer and "
              "program together, and was stopped", file=sys.stderr)
        raise Refused(2)
    if status != 0 and not errors and refusal.startswith(("bwrap:", "setpriv:", "prlimit:")):
        message = refusal.strip().splitlines()
        raise Unavailable("bubblewrap cannot start a sandbox here: " + message[-1])
    # The compiler's messages name the files as the caller gave them.
    for path, inner_path in inner_of.items():
        errors = errors.replace(inner_path, str(path))
        given_out = given_out.replace(inner_path, str(path))
    if status in (1, 2) and ("File too large" in errors or "MemoryError" in errors):
        errors = (f"trace.py: the trace grew larger than the sandbox allows ({TOOL_FILE_BYTES >> 20} MB "
                  f"written, {TOOL_MEMORY_BYTES >> 30} GB of memory); a lower --max-steps, or less output, "
                  "makes it smaller\n")
        status = 2
    sys.stderr.write(errors)
    if status != 0:
        sys.stdout.write(given_out)
        raise Refused(status)
    return text.decode("utf-8", "replace"), memory_killed


def watch(process: subprocess.Popen, groups: cgroups.Groups | None) -> tuple[int, bool]:
    """Waits for the sandbox to end: its exit status, and whether it was
    stopped for the CPU time of the whole run. The program's processes
    together get SIGXCPU when over their time, as one process over its own
    limit would, and SIGKILL a second later; the compile's are killed when
    over theirs, which trace.py then tells as the compile's clock."""
    if groups is None:
        return process.wait(), False
    warned = None
    closed = False
    while True:
        try:
            # Often until the compile is in its group, which is then closed
            # to the sandbox; the program waits for that.
            return process.wait(timeout=POLL_SECONDS if closed else 0.02), False
        except subprocess.TimeoutExpired:
            pass
        # A compile that entered its group and ended between two looks
        # has left its CPU time there.
        if not closed and (groups.entered("compile") or groups.cpu_seconds("compile") > 0):
            groups.close()
            closed = True
        if groups.cpu_seconds("run") > RUN_CPU_SECONDS:
            groups.signal("run", signal.SIGKILL)
            process.wait()
            return process.returncode, True
        if groups.cpu_seconds("compile") > COMPILE_SECONDS:
            groups.signal("compile", signal.SIGKILL)
        if groups.cpu_seconds("program") > CPU_SECONDS:
            if warned is None:
                warned = time.monotonic()
                groups.signal("program", signal.SIGXCPU)
            elif time.monotonic() - warned > 1:
                groups.signal("program", signal.SIGKILL)
