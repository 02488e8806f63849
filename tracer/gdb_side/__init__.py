"""The part of the tracer that runs inside gdb, through its Python API.

trace.py starts gdb, which imports this package and calls main(), with the
settings in the environment variable TRACER_CONFIG (JSON). main() runs the program
from a breakpoint on one line-table entry of the program's files to the next,
from the start of main until main returns, and at every stop that starts a
step writes one message, a JSON object on a line of
its own, to the file descriptor the settings name:

    {"pid": N}           the program is running (for trace.py's watchdog)
    {"step": {...}}      one step of the trace, as the trace holds it (steps.py)
    {"end": {...}}       how the run ended; always the last message
    {"error": "..."}     the trace could not be made; always the last message

The heap comes from the log that heap.cpp, linked into the program, keeps in
the program's memory: every block that operator new or the program's malloc
made and every block released, each with its allocation serial. When
heap.cpp or a fault stops the program at a memory error, the end says so in
a sentence that names the line and the block.

This module only wires the package: Tracer is one object made of each
concern's methods (state.py holds everything they share), run() sets gdb up
and starts the program, loop() takes each real stop. What a stop records,
how values and blocks are read, and how a run ends live in the modules named
in Tracer's bases; nothing here reads the program's memory or writes a step.
"""

import ctypes
import json
import os

import gdb

from .blocks import Blocks
from .causes import Causes
from .config import CONFIG
from .ending import Ending, TraceError
from .faults import Faults
from .frames import Frames
from .heap_log import Heap
from .invalidation import Invalidation
from .machine_code import has_thread_locals
from .memory import Memory
from .naming import plural
from .paths import Paths
from .program_io import ProgramIO
from .reach import Reach
from .recording import Recording
from .state import State
from .exceptions import THROW_POINTS, Exceptions, ThrowBreakpoint
from .stepping import Stepping
from .values import Values
from .variables import Variables


class Tracer(State, ProgramIO, Frames, Stepping, Exceptions, Recording, Ending, Causes, Faults, Variables, Values,
             Paths, Blocks, Reach, Invalidation):
    """Steps the program and records each stop; see the module's docstring."""

    def run(self):
        for command in (
            "set pagination off",
            "set confirm off",
            "set width unlimited",
            "set print thread-events off",
            "set debuginfod enabled off",
            "set disable-randomization on",
            "set startup-with-shell on",
            # Left in place between stops: otherwise gdb takes out and puts
            # back every line's breakpoint at each stop, most of a step's cost.
            "set breakpoint always-inserted on",
            # What gdb prints at a stop goes nowhere; reading the frame's
            # arguments through the printers and the source line for it
            # cost more than the stop itself.
            "set print frame-arguments none",
            "set print frame-info location",
            # A breakpoint is stepped over where it is, not from a copy of its
            # instruction elsewhere, which costs gdb more system calls a stop.
            "set displaced-stepping off",
            # A call the tracer makes (an exception's what()) that faults is
            # undone, and the program stays where it stopped.
            "set unwindonsignal on",
            "unset environment",
            "set environment PATH=/usr/local/bin:/usr/bin:/bin",
        ):
            gdb.execute(command, to_string=True)
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)
        gdb.events.new_thread.connect(self.on_new_thread)
        # trace.py starts gdb while it compiles the program, and then sends
        # the program's path; nothing, when the compile failed.
        with os.fdopen(CONFIG["go_fd"], "rb") as go:
            program = go.readline().decode("utf-8").rstrip("\n")
        if not program:
            return
        if not has_thread_locals(program):
            # libthread_db, which gdb asks about the thread at each stop, is
            # needed only to read thread_local variables; the program's
            # threads are known without it. No directory holds it here.
            gdb.execute("set libthread-db-search-path " + os.devnull, to_string=True)
        gdb.execute("file " + quote(program), to_string=True)

        main = gdb.lookup_global_symbol("main")
        if main is None or main.symtab is None or not self.is_source(main.symtab):
            names = ", ".join(os.path.basename(path) for path in self.sources)
            raise TraceError("the program has no main function in " + names)
        gdb.Breakpoint(main.linkage_name, internal=True, temporary=True)
        redirect = " ".join(
            f"{sign} {quote(CONFIG[key])}"
            for sign, key in (("<", "stdin"), (">", "stdout"), ("2>", "stderr"))
        )
        gdb.execute("run " + redirect, to_string=True)
        if self.done():
            # Ended or crashed before main.
            return self.finish_run()
        self.send({"pid": gdb.selected_inferior().pid})
        self.memory = Memory(gdb.selected_inferior().pid)
        self.heap = Heap(self.read)
        self.find_roots()
        if CONFIG["stdin"] != os.devnull:
            self.input_file = CONFIG["stdin"]
        symtab = gdb.newest_frame().find_sal().symtab
        self.use_table(symtab)
        symtabs = [symtab]
        for path in self.sources:
            try:
                found = gdb.decode_line(f"{path}:1")[1] or ()
            except gdb.error:
                continue  # a header without code of its own
            symtabs.extend(sal.symtab for sal in found if sal.symtab is not None)
        for each in symtabs:
            if each.filename not in [known.filename for known in symtabs[: symtabs.index(each)]]:
                self.collect_globals(each)
        self.watch_lines(symtabs)
        self.watch_shifts(symtabs)
        for kind, location in THROW_POINTS:
            try:
                gdb.execute(f"info address {location}", to_string=True)
            except gdb.error:
                continue  # a program without exceptions: C, or no libstdc++
            self.breakpoints.append(ThrowBreakpoint(location, self, kind))
        self.watch_exit()
        caller = gdb.newest_frame().older()
        if caller is not None:
            self.main_return_breakpoint = gdb.Breakpoint(f"*{caller.pc()}", internal=True)
        self.loop()
        return self.finish_run()

    def loop(self):
        while True:
            self.stop_counts["real"] += 1
            if self.done():
                return
            if self.pending_end is not None:
                self.end_now(self.pending_end)
                return
            if self.exception_stop is not None:
                kind, self.exception_stop = self.exception_stop, None
                self.on_exception(kind)
                gdb.execute("continue", to_string=True)
                continue
            if self.at_exit:
                self.exit_called()
                continue
            frames = self.program_frames()
            if not frames:
                return
            if gdb.newest_frame() != frames[-1]:
                # Stopped in library code, by no breakpoint of ours.
                gdb.execute("continue", to_string=True)
                continue
            if len(frames) > self.max_depth:
                depth = self.max_depth
                self.end_now(
                    {
                        "kind": "limit",
                        "depth": depth,
                        "line": frames[-1].find_sal().line,
                        "message": f"The tracer stopped at a call depth of {depth:,}: "
                        "the recursion may never end.",
                    }
                )
                return
            if self.steps >= self.max_steps and self.recorded is None:
                self.run_on()
                gdb.execute("continue", to_string=True)
                continue
            if self.sent > self.max_bytes:
                size = self.max_bytes >> 20
                self.end_now(
                    {
                        "kind": "limit",
                        "mebibytes": size,
                        "message": f"The tracer stopped after {plural(self.steps, 'step')}, when the trace "
                        f"reached its largest size, {size:,} MiB.",
                    }
                )
                return
            self.written = True  # a real stop: a call, a return, a signal
            if self.dormant:
                self.wake(frames)
            if self.recorded is not None:
                # main's closing line, after a run with no steps: what its
                # earlier lines declared is there, as they have all run.
                line = frames[-1].find_sal().line
                for entry in self.stack:
                    if entry[0] == frames[-1]:
                        entry[2].update((earlier, self.records + 1) for earlier in self.code_lines_sorted
                                        if earlier < line)
            end = self.step(frames)
            if end is not None:
                self.end_now(end)
                return
            if self.recorded is not None:
                # The one step past the limit is recorded: none after it.
                for breakpoint in self.breakpoints:
                    breakpoint.delete()
                self.breakpoints = []
            gdb.execute("continue", to_string=True)
            if self.failure is not None:
                raise self.failure


def quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


def undumpable():
    """Keeps the program, which runs as gdb's user, out of gdb's /proc
    entries: through /proc/PID/fd it could write into the message pipe."""
    if ctypes.CDLL(None).prctl(4, 0, 0, 0, 0) != 0:  # PR_SET_DUMPABLE
        raise TraceError("cannot keep the program out of gdb's descriptors")


def main():
    tracer = None
    try:
        undumpable()
        os.set_inheritable(CONFIG["go_fd"], False)
        tracer = Tracer()
        tracer.run()
        if tracer.step_times is not None:
            with open(os.environ["LINKDEMOS_TRACE_STEP_TIMES"], "w", encoding="utf-8") as times:
                json.dump(tracer.step_times, times)
        if os.environ.get("LINKDEMOS_TRACE_STOPS"):
            with open(os.environ["LINKDEMOS_TRACE_STOPS"], "w", encoding="utf-8") as stops:
                json.dump({"steps": tracer.steps, **tracer.stop_counts}, stops)
        if tracer.ended:
            # gdb's own way out frees every symbol it read, which takes
            # longer than many steps; nothing of it is needed any more.
            if tracer.alive():
                gdb.execute("kill", to_string=True)
            tracer.out.flush()
            gdb.flush()
            os._exit(0)  # pylint: disable=protected-access
    except TraceError as error:
        report(tracer, str(error))
    except gdb.error as error:
        report(tracer, f"gdb failed: {error}".splitlines()[0])
    except Exception as error:  # pylint: disable=broad-except
        # Reported in one line like any failure; the details go to gdb's log.
        import traceback  # pylint: disable=import-outside-toplevel

        traceback.print_exc()
        report(tracer, f"internal error: {type(error).__name__}: {error}".splitlines()[0])


def report(tracer, message):
    if tracer is not None:
        tracer.send({"error": message})
    else:
        os.write(CONFIG["fd"], (json.dumps({"error": message}) + "\n").encode())
