"""The tracer's command, trace.py: its options, the compile, gdb's run and
the trace it writes. trace.py's own text says what the command does; this
module is apart from it so that Python keeps it compiled (bytecode.py),
where a script run as a command is compiled at every run.
"""

from __future__ import annotations

import argparse
import glob
import json
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import cache
import sandbox
from block_numbers import renumbered
from reader import FORMAT, Trace, TraceFormatError, expanded_text
from steps import KEYFRAME_EVERY

HERE = Path(__file__).resolve().parent
# Where Debian's libstdc++6 puts the gdb printers that gdb_side loads.
PRINTERS = "/usr/share/gcc*/python"

COMPILE = ["g++", "-std=c++17", "-O0"]
# A C file is compiled as a course's `gcc file.c` would accept it.
COMPILE_C = ["gcc", "-std=gnu17", "-O0"]
# The program's own calls of the C allocation functions go to heap.cpp.
WRAPPED = ("malloc", "calloc", "realloc", "free", "strdup", "strndup")
LINK = ["-Wl," + ",".join(f"--wrap={name}" for name in WRAPPED)]
# gold links a small program in about a third of the time ld.bfd takes.
FAST_LINKER = ["-fuse-ld=gold"] if shutil.which("ld.gold") else []
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx")
# gdb may take this long to start and reach main before the watchdog gives up.
STARTUP_SECONDS = 60
# After the watchdog interrupts the program, gdb has this long to report.
GRACE_SECONDS = 10
# A compile that takes longer is stopped: a template or constexpr evaluation
# can keep the compiler busy without end.
COMPILE_SECONDS = sandbox.COMPILE_SECONDS
COMPILE_TIMED_OUT = f"the compile took longer than {COMPILE_SECONDS} s and was stopped"
# An included file larger than this is not shown; the compiler still reads it.
INCLUDED_BYTES = 1 << 20


class Failure(Exception):
    """A failure reported as one line, with exit status 2."""


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="trace.py",
        description="Trace a C++ or C program line by line under gdb.",
    )
    parser.add_argument("sources", metavar="FILE", nargs="*",
                        help="the program: C++17 (.cpp) or C (.c) files, one with main, "
                        "and the headers to show (.h)")
    parser.add_argument("--expand", metavar="TRACE.json",
                        help="print the trace with every step whole, one step a line, and trace nothing")
    parser.add_argument("-o", dest="out_dir", default=".", metavar="OUT_DIR",
                        help="where to write NAME.json and NAME.html (default: here)")
    parser.add_argument("--name", help="NAME of the files written and of the program in them "
                        "(default: the file's stem, or its folder's name for main.cpp)")
    parser.add_argument("--max-steps", type=int, default=10000, metavar="N",
                        help="stop after N steps (default: 10000)")
    parser.add_argument("--max-depth", type=int, default=200, metavar="N",
                        help="stop when the program's calls nest deeper than N (default: 200)")
    parser.add_argument("--timeout", type=float, default=10, metavar="SECONDS",
                        help="stop when one line runs longer than this (default: 10)")
    parser.add_argument("--max-size", type=int, default=1024, metavar="MIB",
                        help="stop when the trace reaches MIB mebibytes (default: 1024)")
    parser.add_argument("--stdin", metavar="FILE",
                        help="feed the program this file as input (default: none, /dev/null)")
    parser.add_argument("--source-label", metavar="LABEL",
                        help='"source" in the trace (default: the first file\'s base name)')
    parser.add_argument("--json-only", action="store_true", help="write NAME.json only")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="run the program without the bubblewrap sandbox, with all of your rights "
                        "(default: in the sandbox where bubblewrap is installed)")
    parser.add_argument("--fresh", action="store_true",
                        help="trace anew, even when the same trace is in the cache")
    # Inside the sandbox: the program is being built by this process, and the
    # trace goes to this descriptor, which only the sandbox's caller reads.
    parser.add_argument("--built-by", type=int, metavar="PID", help=argparse.SUPPRESS)
    parser.add_argument("--json-fd", type=int, metavar="FD", help=argparse.SUPPRESS)
    parser.add_argument("--keyframe-every", type=int, default=KEYFRAME_EVERY, metavar="N",
                        help=f"write the whole state every N steps (default: {KEYFRAME_EVERY}); "
                        "1 writes it at every step")
    arguments = parser.parse_args(argv)
    if (not arguments.sources) == (arguments.expand is None):
        parser.error("give either the program's files or --expand TRACE.json")
    if arguments.max_size < 1:
        parser.error("--max-size must be at least 1")
    if arguments.keyframe_every < 1:
        parser.error("--keyframe-every must be at least 1")
    if arguments.max_steps < 1:
        parser.error("--max-steps must be at least 1")
    if arguments.max_depth < 1:
        parser.error("--max-depth must be at least 1")
    if arguments.timeout <= 0:
        parser.error("--timeout must be positive")
    return arguments


def default_name(source: Path) -> str:
    if source.stem == "main" and source.resolve().parent.name:
        return source.resolve().parent.name
    return source.stem


def build_commands(sources: list[Path], heap: Path, headers: dict[Path, Path],
                   work: Path) -> list[list[str]]:
    """The compiler's runs, in order, that build work/program from the
    program's files with heap.cpp's object. Each file is compiled by the
    compiler of its language, a C++ file with the folder of its precompiled
    header where headers has one; g++ links them."""
    program = work / "program"
    compiled = [source for source in sources if source.suffix.lower() not in HEADER_SUFFIXES]
    commands, objects = [], []
    for index, source in enumerate(compiled):
        if source.suffix == ".c":
            command = [*COMPILE_C, "-g"]
        else:
            command = [*COMPILE, "-g", *(["-I", str(headers[source])] if source in headers else [])]
        if len(compiled) == 1 and source.suffix != ".c":
            # One C++ file: compiled and linked by one run of g++.
            return [[*command, "-pipe", *FAST_LINKER, str(source), str(heap), *LINK, "-o", str(program)]]
        obj = work / f"{index}-{source.stem}.o"
        commands.append([*command, "-c", str(source), "-o", str(obj)])
        objects.append(str(obj))
    return [*commands, [*COMPILE, *FAST_LINKER, *objects, str(heap), *LINK, "-o", str(program)]]


def heap_object(work: Path) -> Path:
    """heap.cpp compiled without debug information, so that gdb never stops
    in it, and once for all programs (cache.py)."""
    heap, message = cache.heap_object(COMPILE, work)
    if message:
        raise Failure("could not compile heap.cpp: " + first_line(message))
    return heap


def precompiled_headers(files: list[Path], work: Path) -> dict[Path, Path]:
    """The folder of each C++ file's precompiled first header, where it has
    one (cache.py)."""
    headers = {}
    for source in files:
        if source.suffix.lower() not in HEADER_SUFFIXES and source.suffix != ".c":
            folder = cache.precompiled_headers([*COMPILE, "-g"], source.read_bytes(), work)
            if folder is not None:
                headers[source] = folder
    return headers


def compile_program(sources: list[Path], work: Path) -> Path:
    """Builds the program with heap.cpp."""
    heap = heap_object(work)
    deadline = time.monotonic() + COMPILE_SECONDS
    for command in build_commands(sources, heap, precompiled_headers(sources, work), work):
        try:
            result = subprocess.run(command, capture_output=True, text=True, check=False,
                                    timeout=max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            raise Failure(COMPILE_TIMED_OUT) from None
        if result.returncode != 0:
            sys.stdout.write(result.stdout)
            sys.stderr.write(result.stderr)
            raise SystemExit(1)
    return work / "program"


def wait_for_build(pid: int) -> Path:
    """The program that the sandbox's shell started building as it started
    (sandbox.run_in_sandbox), once built; its compiler's messages, and
    exit status 1, where it is not."""
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    # timeout(1)'s own status, or killed with its compile's group for the
    # CPU time of all its processes (sandbox.watch).
    if code in (sandbox.COMPILE_TIMEOUT_STATUS, -signal.SIGKILL):
        raise Failure(COMPILE_TIMED_OUT)
    if code != 0:
        for path, stream in ((sandbox.BUILD_OUT, sys.stdout), (sandbox.BUILD_ERR, sys.stderr)):
            stream.write(sandbox.read_capped(Path(path), sandbox.MESSAGE_BYTES).decode("utf-8", "replace"))
        raise SystemExit(1)
    return Path(sandbox.PROGRAM)


def program_files(sources: list[Path]) -> list[Path]:
    """The files given, then the headers they include with quotes (a .cpp
    that includes its own header), each once. An include counts only when
    it names, links resolved, a regular file of at most INCLUDED_BYTES
    inside a folder of the files given: the tracer reads these with the
    caller's rights, and a program must not make it read anything else.
    The compiler, in the sandbox, still sees every include."""
    folders = {path.resolve().parent for path in sources}
    found: list[Path] = []
    pending = list(sources)
    while pending:
        path = pending.pop(0)
        if any(path.resolve() == known.resolve() for known in found):
            continue
        found.append(path)
        text = path.read_bytes().decode("utf-8", "replace")
        for included in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.MULTILINE):
            candidate = path.parent / included
            try:
                resolved = candidate.resolve(strict=True)
                facts = resolved.stat()
            except (OSError, RuntimeError):
                continue
            if (stat.S_ISREG(facts.st_mode) and facts.st_size <= INCLUDED_BYTES
                    and any(resolved.is_relative_to(folder) for folder in folders)):
                pending.append(candidate)
    return found


def first_line(text: str) -> str:
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[0] if lines else "no message"


class Run:
    """gdb running the gdb_side package on the program, and the messages it sends."""

    def __init__(self, config: dict, work: Path):
        """Starts gdb, which loads its Python and the printers while the
        program is still being compiled, and waits for go() before it loads
        the program."""
        self.config = config
        reader, writer = os.pipe()
        go_reader, self.go_writer = os.pipe()
        config = dict(config, fd=writer, go_fd=go_reader)
        environment = dict(os.environ, TRACER_CONFIG=json.dumps(config), SHELL=sandbox.startup_shell())
        self.gdb_log = work / "gdb.log"
        with open(self.gdb_log, "wb") as log:
            self.process = subprocess.Popen(
                # No separate debug information for the C and C++ libraries:
                # stops are in the program's own code only, and loading it
                # would be most of gdb's start.
                ["gdb", "-nx", "-batch", "-iex", "set auto-load off", "-iex", "set debug-file-directory",
                 *sandbox.inferior_options(),
                 # Imported, not run as a script, so that its compiled form
                 # and the printers' are kept (see bytecode.py).
                 "-ex", f"python import sys; sys.path.insert(0, {str(HERE)!r}); import bytecode; "
                 f"bytecode.keep(*{[str(HERE), *glob.glob(PRINTERS)]!r}); import gdb_side; gdb_side.main()"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                env=environment, pass_fds=(writer, go_reader), start_new_session=True)
        os.close(writer)
        os.close(go_reader)
        self.reader = reader
        self.pending = b""
        self.steps: list[str] = []
        self.end: dict | None = None
        self.pid: int | None = None

    def go(self, program: Path) -> None:
        """Tells gdb that the program is built: it loads it and runs it."""
        os.write(self.go_writer, (str(program) + "\n").encode())
        os.close(self.go_writer)
        self.go_writer = -1

    def messages(self, wait: float):
        """The messages that arrive within wait seconds; None at the end of
        the stream."""
        ready, _, _ = select.select([self.reader], [], [], wait)
        if not ready:
            return []
        data = os.read(self.reader, 1 << 16)
        if not data:
            return None
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        return [line.decode("utf-8") for line in lines]

    def collect(self) -> None:
        """Reads the messages until the end. The caller stops gdb if this
        raises."""
        timeout = self.config["timeout"]
        last = time.monotonic()
        interrupted = False
        while True:
            limit = STARTUP_SECONDS if self.pid is None else timeout
            if interrupted:
                limit = GRACE_SECONDS
            batch = self.messages(0.5)
            if batch is None:
                break
            if batch:
                last = time.monotonic()
            for line in batch:
                self.handle(line)
            if self.end is not None:
                break
            if time.monotonic() - last > limit:
                if self.pid is None:
                    raise Failure(f"the program did not reach main within {STARTUP_SECONDS} s")
                if interrupted:
                    raise Failure("gdb did not answer after the program was interrupted")
                # The program has run one line for too long: interrupt it, and
                # gdb ends the trace there.
                interrupted = True
                last = time.monotonic()
                kill(self.pid, signal.SIGINT)
        self.wait()
        if self.end is None:
            raise Failure("gdb ended without finishing the trace: " + self.gdb_message())

    def handle(self, line: str) -> None:
        try:
            message = json.loads(line)
        except ValueError:
            raise Failure("gdb sent a message that is not JSON: " + line[:80]) from None
        if not isinstance(message, dict) or len(message) != 1:
            raise Failure("gdb sent a message that is not one: " + line[:80])
        if "step" in message:
            # Written anew, never passed on as it came.
            self.steps.append(checked_step(message["step"]))
        elif "pid" in message and isinstance(message["pid"], int) and message["pid"] > 0:
            self.pid = message["pid"]
        elif "end" in message:
            self.end = checked_end(message["end"])
        elif "error" in message and isinstance(message["error"], str):
            raise Failure(message["error"])
        else:
            raise Failure("gdb sent a message that is not one: " + line[:80])

    def gdb_message(self) -> str:
        text = self.gdb_log.read_text(encoding="utf-8", errors="replace")
        return first_line(text) if text.strip() else f"exit status {self.process.returncode}"

    def wait(self) -> None:
        try:
            self.process.wait(timeout=GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            self.stop()
        os.close(self.reader)

    def stop(self) -> None:
        if self.go_writer >= 0:
            os.close(self.go_writer)  # gdb, still waiting for the program, ends
            self.go_writer = -1
        if self.process.poll() is None:
            # The program first, while gdb still holds it: a program that
            # loses its debugger would run on.
            if self.pid is not None:
                kill(self.pid, signal.SIGKILL)
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()


def checked_step(step: object) -> str:
    """A step as the trace holds it, as JSON, or Failure when it is no step."""
    if not isinstance(step, dict) or not isinstance(step.get("line"), int) or isinstance(step["line"], bool):
        raise Failure("gdb sent a step without a line")
    return json.dumps(step, ensure_ascii=False, separators=(",", ":"), allow_nan=False)


def checked_end(end: object) -> dict:
    """How a run ended, or Failure when it says no such thing."""
    if not isinstance(end, dict) or not isinstance(end.get("kind"), str):
        raise Failure("gdb sent an end without its kind")
    return end


def parse_trace(text: str) -> tuple[dict, list[str]]:
    """A trace's end and its steps, each checked and written anew, from the
    text trace_text writes. Raises Failure when the text is not such a trace."""
    lines = text.rstrip("\n").split("\n")
    if len(lines) < 2 or not lines[0].endswith(',"steps":[') or lines[-1] != "]}":
        raise Failure("the trace the sandbox wrote is not one")
    try:
        header = json.loads(lines[0] + "]}")
        steps = [checked_step(json.loads(line.removesuffix(","))) for line in lines[1:-1] if line]
    except ValueError:
        raise Failure("the trace the sandbox wrote is not JSON") from None
    if not isinstance(header, dict):
        raise Failure("the trace the sandbox wrote is not one")
    return checked_end(header.get("end")), steps


def kill(pid: int, signal_number: int) -> None:
    try:
        os.kill(pid, signal_number)
    except ProcessLookupError:
        pass


def trace_text(header: dict, steps: list[str]) -> str:
    """The trace's JSON: the header's keys in a fixed order, then one step a line."""
    head = json.dumps(header, ensure_ascii=False, separators=(",", ":"))
    return head[:-1] + ',"steps":[\n' + ",\n".join(steps) + "\n]}\n"


def write_atomically(path: Path, text: str) -> None:
    temporary = path.with_name(path.name + ".part")
    temporary.write_text(text, encoding="utf-8")
    temporary.replace(path)


def describe(end: dict) -> str:
    """How the run ended, as a sentence."""
    if end["kind"] == "exit":
        text = f"The program ended with exit status {end['status']}."
        if end.get("unfreed"):
            names = [f"#{name[1:]}" for name in end["unfreed"]]
            listed = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]
            text += (f" {'Block' if len(names) == 1 else 'Blocks'} {listed} "
                     f"{'was' if len(names) == 1 else 'were'} never deleted or freed: a memory leak.")
    elif end["kind"] == "signal":
        where = f" at line {end['line']}" if end.get("line") else ""
        text = f"The program crashed{where}: {end['signal']} ({end['description']})."
        if "message" in end:
            text += " " + end["message"]  # the exception nobody caught
    else:
        return end.get("message", "The trace ended.")
    if "recorded" in end:
        text += " " + end["recorded"]["message"]
    return text


def trace(arguments: argparse.Namespace, sandboxed: bool) -> None:
    sources = [Path(name) for name in arguments.sources]
    needed = ["g++", "gdb"] + (["gcc"] if any(path.suffix == ".c" for path in sources) else [])
    for tool in needed:
        if shutil.which(tool) is None:
            raise Failure(f"{tool} is not installed (on Debian: apt-get install {tool})")
    for path in sources:
        if not path.is_file():
            raise Failure(f"{path}: no such file")
    if arguments.stdin is not None and not Path(arguments.stdin).is_file():
        raise Failure(f"{arguments.stdin}: no such file")
    files = program_files(sources)
    names = [path.name for path in files]
    if len(set(names)) != len(names):
        raise Failure("two of the program's files have the same name: " + ", ".join(names))
    source = files[0]
    code = source.read_bytes().decode("utf-8", "replace")
    name = arguments.name or default_name(source)
    out_dir = Path(arguments.out_dir)

    options = {
        "max_steps": arguments.max_steps,
        "max_depth": arguments.max_depth,
        "timeout": arguments.timeout,
        "max_mebibytes": arguments.max_size,
        "keyframe_every": arguments.keyframe_every,
    }
    stdin = Path(arguments.stdin).read_bytes() if arguments.stdin else b""
    program = b"".join(
        path.name.encode() + b"\0" + str(path.stat().st_size).encode() + b"\0" + path.read_bytes()
        for path in files
    )
    key = cache.trace_key(program, stdin, dict(options, sandboxed=sandboxed))
    runner = run_sandboxed if sandboxed else run_program
    cached = None if arguments.fresh else cache.load_trace(key)
    if cached is not None:
        end, steps = cached["end"], cached["steps"]
    else:
        end, steps = runner(arguments, name, sources, files, options)
        # A run stopped by the clock may end elsewhere on a busy machine; a
        # sandbox's cache is thrown away with it.
        if "seconds" not in end and os.environ.get(sandbox.INSIDE) != "1":
            cache.store_trace(key, end, steps)

    header = {
        "format": FORMAT,
        "program": name,
        "source": arguments.source_label or source.name,
        "code": code,
    }
    if len(files) > 1:
        header["files"] = [
            {"name": path.name, "code": path.read_bytes().decode("utf-8", "replace")}
            for path in files
        ]
    header["end"] = end
    text = trace_text(header, steps)
    if arguments.json_fd is not None:
        with open(arguments.json_fd, "w", encoding="utf-8", closefd=True) as result:
            result.write(text)
        return
    out_dir.mkdir(parents=True, exist_ok=True)
    json_path = out_dir / f"{name}.json"
    write_atomically(json_path, text)
    written = [str(json_path)]
    if not arguments.json_only:
        html_path = out_dir / f"{name}.html"
        try:
            from page import standalone_page  # pylint: disable=import-outside-toplevel
            page = standalone_page([json.loads(text)])
        except (ImportError, OSError, ValueError) as error:
            raise Failure(f"wrote {json_path}, but not the page: {error}") from None
        write_atomically(html_path, page)
        written.append(str(html_path))
    count = f"{len(steps):,} step" + ("" if len(steps) == 1 else "s")
    reused = " (reused from the cache)" if cached is not None else ""
    print(f"wrote {' and '.join(written)}: {count}{reused}. {describe(end)}")
    if sandboxed:
        print(sandbox.LIMITS_SENTENCE)


def run_program(arguments: argparse.Namespace, _name: str, sources: list[Path], files: list[Path],
                options: dict) -> tuple[dict, list[str]]:
    """Compiles the program and traces it under gdb: how it ended, and its steps."""
    with tempfile.TemporaryDirectory(prefix="trace-") as work_name:
        work = Path(work_name)
        config = dict(
            options,
            sources=[str(path.resolve()) for path in files],
            stdin=str(Path(arguments.stdin).resolve()) if arguments.stdin else os.devnull,
            stdout=str(work / "stdout"),
            stderr=str(work / "stderr"),
        )
        run = Run(config, work)
        try:
            built_by = arguments.built_by
            run.go(compile_program(sources, work) if built_by is None else wait_for_build(built_by))
            run.collect()
        except BaseException:
            run.stop()
            raise
    assert run.end is not None, "collect() returns only once the trace has ended"
    return renumbered(run.end, run.steps)


def run_sandboxed(arguments: argparse.Namespace, name: str, _sources: list[Path], files: list[Path],
                  _options: dict) -> tuple[dict, list[str]]:
    """The same, in the sandbox: trace.py runs there on copies of the files,
    while the program compiles there."""
    with tempfile.TemporaryDirectory(prefix="trace-") as work:
        heap = heap_object(Path(work))
        given: dict[str, Path] = {heap.name: heap}
        given.update((name, Path(path)) for name, path in cache.compiled_modules(sandbox_modules()).items())
        # The library's headers, precompiled out here: trusted, and far slower
        # to make than the program, so never made anew in each sandbox.
        headers = precompiled_headers(files, Path(work))
        given.update((folder.name, folder) for folder in headers.values())
        inside = Path(sandbox.CACHE)

        def build(inner_of: dict[Path, str]) -> list[list[str]]:
            sources = [Path(inner_of[Path(given_name)]) for given_name in arguments.sources]
            folders = {Path(inner_of[source]): inside / folder.name for source, folder in headers.items()}
            return build_commands(sources, inside / heap.name, folders, Path(sandbox.PROGRAM).parent)

        try:
            text, memory_killed = sandbox.run_in_sandbox(arguments, name, files, given, build)
        except sandbox.Refused as refused:
            raise SystemExit(refused.status) from None
    end, steps = parse_trace(text)
    if memory_killed and end.get("signal") == "SIGKILL":
        end["description"] = (f"Killed: its processes together held more than the {sandbox.MEMORY_BYTES >> 20} MB "
                              "of memory a run may use")
    return end, steps


def sandbox_modules() -> list[tuple[str, str]]:
    """The modules that trace.py and gdb import through bytecode.py in the
    sandbox, and where they are seen there: the tracer's at sandbox.TOOLS,
    the printers where they are."""
    modules = [(str(HERE / f"{name}.py"), f"{sandbox.TOOLS}/{name}.py")
               for name in ("tracing", "cache", "sandbox", "cgroups", "reader", "steps")]
    for module in sorted((HERE / "gdb_side").glob("*.py")):
        modules.append((str(module), f"{sandbox.TOOLS}/gdb_side/{module.name}"))
    for found in sorted(glob.glob(PRINTERS + "/libstdcxx/**/*.py", recursive=True)):
        modules.append((found, found))
    return modules


def expand(path: str) -> None:
    try:
        text = expanded_text(Trace.load(path))
    except TraceFormatError as error:
        raise Failure(f"{path}: {error}") from None
    sys.stdout.write(text)


# How long trace.py, told to stop, may take to remove what it made.
STOP_SECONDS = 15


def stopped(*_: object) -> None:
    # Once: a second SIGTERM must not cut the removal short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.alarm(STOP_SECONDS)
    sys.exit(143)


def main(argv: list[str]) -> int:
    arguments = parse_arguments(argv)
    # Stopped from outside (serve.py's clock, or a worker killed, through
    # jobs.die_with_parent), it still removes what it made: its temporary
    # folders, a sandbox's control groups. SIGALRM's default ends it should
    # that take longer; the sandbox ends with it.
    signal.signal(signal.SIGTERM, stopped)
    try:
        if arguments.expand is not None:
            expand(arguments.expand)
            return 0
        inside = os.environ.get(sandbox.INSIDE) == "1"
        if inside:
            # The program runs as this process's user: it must not reach this
            # process's descriptors, which lead to the trace, through /proc.
            sandbox.undumpable()
            if arguments.json_fd is not None:
                os.set_inheritable(arguments.json_fd, False)
        sandboxed = not arguments.no_sandbox and not inside
        if arguments.no_sandbox and not inside:
            print("trace.py: the program runs WITHOUT a sandbox, with all of your rights (--no-sandbox)",
                  file=sys.stderr)
        if sandboxed and not sandbox.installed():
            print("trace.py: bubblewrap is not installed, so the program runs without a sandbox "
                  "(on Debian: apt-get install bubblewrap)", file=sys.stderr)
            sandboxed = False
        trace(arguments, sandboxed)
    except (Failure, OSError) as error:
        print(f"trace.py: {error}", file=sys.stderr)
        return 2
    except sandbox.Unavailable as error:
        print(f"trace.py: {error}; --no-sandbox runs the program without one", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("trace.py: interrupted", file=sys.stderr)
        return 130
    return 0
