"""What makes a step: a breakpoint on every line-table entry of the
program's files (with read_code's pass starts, early ends and quiet entries),
a step where a stop starts one as a debugger's step would (one-line loops
stop each pass), calls seen as new frames, and return values caught where
calls return. A line breakpoint records its step inside gdb's stop()
without a round trip through gdb; see at_line. At the step limit the
breakpoints go and the program runs on to its end (run_on). What a step
holds is recording.py's."""

import os
import resource

import gdb

from .config import BARE, PLAIN
from .faults import array_overrun
from .machine_code import frame_only_paths, read_code
from .naming import is_main, name_without_arguments, plural
from .source import source_line


class CallBreakpoint(gdb.Breakpoint):
    """On a function's first instruction: the frame its call makes is new,
    whatever its id (see Tracer.kept_frames)."""

    def __init__(self, location, tracer):
        super().__init__(location, internal=True)
        self.tracer = tracer

    def stop(self):
        self.tracer.stop_counts["call"] += 1
        if self.tracer.calling or BARE:
            return False
        try:
            self.tracer.called.append(gdb.newest_frame())
        except (gdb.error, RuntimeError):
            pass
        return False


class LineBreakpoint(gdb.Breakpoint):
    """A breakpoint on a line-table entry: the tracer records the step in
    stop(), and gdb goes on unless the tracer needs a real stop."""

    def __init__(self, location, tracer):
        super().__init__(location, internal=True)
        self.tracer = tracer

    def stop(self):
        return self.tracer.at_line()


# The types whose values a function returns in rax (the x86-64 System V ABI).
IN_RAX = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_ENUM)


class ReturnSite(gdb.Breakpoint):
    """Where one call of a program's function returns, for every call made
    there: the value the function returns, read from rax, as a ReturnWatch
    would catch it, but without a real stop to make one for each call."""

    def __init__(self, location, tracer, name, returned):
        super().__init__(location, internal=True)
        self.tracer = tracer
        self.name = name
        self.returned = returned

    def stop(self):
        self.tracer.stop_counts["return site"] += 1
        if self.tracer.calling or BARE:
            return False
        try:
            rax = int(gdb.newest_frame().read_register("rax"))
        except (gdb.error, RuntimeError):
            return False
        bits = 8 * self.returned.strip_typedefs().sizeof
        self.tracer.pending_return = (self.name, gdb.Value(rax & ((1 << bits) - 1)).cast(self.returned))
        return False


class ReturnWatch(gdb.FinishBreakpoint):
    """Catches the value a call of the program's returns."""

    def __init__(self, frame, tracer, name):
        super().__init__(frame, internal=True)
        self.tracer = tracer
        self.name = name
        self.pc = frame.older().pc()  # where it stops: the caller's next instruction
        self.frame = frame
        tracer.watches.add(self)

    def stop(self):
        self.tracer.stop_counts["return watch"] += 1
        value = self.return_value
        if value is not None and not self.tracer.calling:
            self.tracer.pending_return = (self.name, value)
        return False

    def out_of_scope(self):
        pass


def closing_lines(code):
    """(file, line) of each function's closing brace, where it returns:
    the line of each `ret` of the program's code (read_code's), where that
    line is a `}`. A main that never returns has none."""
    found = set()
    for address, (text, _after) in code.items():
        if not text.startswith("ret"):
            continue
        sal = gdb.find_pc_line(address)
        if sal.symtab is not None and source_line(sal.symtab.fullname(), sal.line).strip().startswith("}"):
            found.add((sal.symtab.filename, sal.line))
    return found


class Stepping:
    """Places the breakpoints and decides which stops are steps."""

    def use_table(self, symtab):
        """Makes the line table of symtab's file the one that stepping and
        declarations look at."""
        if symtab.filename not in self.tables:
            table = symtab.linetable()
            lines = sorted(set(table.source_lines()))
            self.tables[symtab.filename] = (table, lines, set(lines))
        self.linetable, self.code_lines_sorted, self.code_lines = self.tables[symtab.filename]

    def watch_lines(self, symtabs):
        """A breakpoint on every line-table entry of the program's files, each
        the start of a statement: the program runs from one to the next at
        full speed, library code included, and stops in every function of
        the program, also when library code calls it (a comparator, a
        destructor). A function's first entry, the code that sets up its
        frame, gets none: its locals are not there yet. Nor do the functions
        the compiler wrote, whose line is the class's head. The functions are
        found from the lines of the files, which also finds lambdas and
        template instances."""
        starts = {}
        pcs = set()
        lines = []
        for symtab in symtabs:
            for entry in symtab.linetable():
                if entry.line <= 0:
                    continue
                block = gdb.block_for_pc(entry.pc)
                while block is not None and block.function is None:
                    block = block.superblock
                if block is None or self.compiler_made(block.function):
                    continue
                starts.setdefault(block.start, set()).add(entry.pc)
                pcs.add(entry.pc)
                lines.append((entry.pc, entry.line, block.start, block.end, symtab.fullname()))
        for start, entries in starts.items():
            # The frame's setup; a function of one entry keeps it.
            if len(entries) > 1:
                pcs.discard(start)
            self.function_pcs[start] = sorted(entries)
        (self.pass_starts, self.early_ends, self.line_starts, quiet, returned_to, code, returns,
         jumps) = read_code(lines)
        stops = (pcs | self.pass_starts) - self.early_ends - (set() if PLAIN else quiet)
        # An entry that a call of the library's returns to starts no step
        # unless the call ran the program's code (a comparator, a destructor):
        # its breakpoint waits, disabled, until a stop finds the program's
        # code called from there (see at_line).
        dormant = set() if PLAIN else {pc for pc, called in returned_to.items()
                                       if pc in stops and not self.is_program_code(called)}
        for start, entries in self.function_pcs.items():
            # A function's first stop, where nothing jumps back to: reached
            # there, a frame is a new call (see kept_frames). Where something
            # may jump back there, a breakpoint on the function's first
            # instruction tells.
            first = entries[1] if len(entries) > 1 else entries[0]
            if jumps.get(start) is not None and first not in jumps[start]:
                self.call_starts.add(first)
            elif len(entries) > 1:
                self.breakpoints.append(CallBreakpoint(f"*{start}", self))
        for pc in sorted(stops):
            self.breakpoints.append(LineBreakpoint(f"*{pc}", self))
            self.breakpoints[-1].pc = pc
            if pc in dormant:
                self.breakpoints[-1].enabled = False
                self.dormant[pc] = self.breakpoints[-1]
        self.closing_lines = closing_lines(code)
        if not PLAIN:
            self.frame_only = frame_only_paths(code, stops)
            self.watch_call_returns(returns, stops)
        self.last_stop = None

    def is_program_code(self, address):
        """Whether the code at address, which a call calls, is a function of
        the program's files: not the library's, nor a stub that leads to a
        shared library's."""
        block = gdb.block_for_pc(address)
        while block is not None and block.function is None:
            block = block.superblock
        if block is None:
            return gdb.find_pc_line(address).symtab is not None and self.is_source(gdb.find_pc_line(address).symtab)
        return block.function.symtab is not None and self.is_source(block.function.symtab)

    def wake(self, frames):
        """Enables the waiting breakpoints where the frames' calls return
        (see at_line), or all of them once the program has made a thread,
        whose stops come between any two of another thread's; at a real
        stop, where gdb lets breakpoints change."""
        if self.threaded:
            for waiting in self.dormant.values():
                waiting.enabled = True
            self.dormant = {}
        for frame in frames[:-1]:
            waiting = self.dormant.pop(frame.pc(), None)
            if waiting is not None:
                waiting.enabled = True

    def watch_call_returns(self, returns, stops):
        """A ReturnSite where each call of the program's own functions that
        return a number, a bool, a char, an enum or a pointer returns, so
        that such a call needs no ReturnWatch, which only a real stop can
        make. Not where a line breakpoint is too: gdb may ask it first."""
        for after, called in returns.items():
            if after in stops:
                continue
            block = gdb.block_for_pc(called)
            function = block.function if block is not None else None
            if (function is None or block.start != called or is_main(function)
                    or function.symtab is None or not self.is_source(function.symtab)
                    or self.compiler_made(function)):
                continue
            returned = function.type.target()
            if returned.strip_typedefs().code not in IN_RAX or returned.strip_typedefs().sizeof > 8:
                continue
            name = name_without_arguments(function.name)
            if name == "operator()":
                name = self.lambda_name(function) or name
            self.return_sites[after] = ReturnSite(f"*{after}", self, name,
                                                  returned)

    def on_stop(self, event):
        if self.calling:
            return  # a fault in a call the tracer made, which gdb undoes
        if isinstance(event, gdb.SignalEvent):
            self.signal = event.stop_signal
        elif isinstance(event, gdb.BreakpointEvent):
            if self.main_return_breakpoint in event.breakpoints:
                self.main_returned = True
            if self.exit_breakpoint is not None and self.exit_breakpoint in event.breakpoints:
                self.at_exit = True

    def done(self):
        """Whether the program has exited, crashed or returned from main."""
        return self.exited or self.signal is not None or self.main_returned

    def on_new_thread(self, _event):
        if len(gdb.selected_inferior().threads()) > 1:
            self.threaded = True

    def on_exit(self, event):
        self.exited = True
        self.exit_code = getattr(event, "exit_code", None)

    def needs_return_watch(self, frame):
        """Whether a frame's return value needs a ReturnWatch: its function
        returns one, and no ReturnSite waits where it returns to."""
        function = frame.function()
        if function is None or is_main(function) or function.type.target().code == gdb.TYPE_CODE_VOID:
            return False
        caller = frame.older()
        return caller is None or caller.pc() not in self.return_sites

    def needs_real_stop(self, frame):
        """Whether a frame just entered needs a ReturnWatch, a breakpoint,
        which gdb lets no stop() add. (fill_locals writes the new frame's
        locals inside stop(): through gdb, whose caches of the program's
        memory then hold what was written.)"""
        return self.needs_return_watch(frame)

    def step(self, frames):
        """Records a step where the stop starts one; the end when the line
        about to run writes outside an array or uses an iterator, pointer or
        reference a vector's erase or insert left invalid."""
        if not self.is_new_stop(frames):
            return None
        if self.thrown is not None and "caught" not in self.thrown and \
                any(frames[-1] == frame for frame in self.throw_frames):
            # A frame that the exception leaves or that catches it, before the
            # handler has taken it: its cleanup, or the catch's own line. The
            # next step is in the handler. A destructor that the leaving
            # runs is a frame of its own, and steps.
            return None
        # A pass's first stop can repeat the step before it exactly (the
        # loop's head, then its first pass with nothing run).
        self.record(frames, dedupe=self.went_round)
        sal = self.position(frames, -1)[0]
        outside = self.invalid_use(frames[-1], sal) or array_overrun(frames[-1], sal)
        if outside is None:
            return None
        line = frames[-1].find_sal().line
        where = f"{line} of {self.file_name(frames[-1])}" if self.many_files else line
        return {"kind": "memory", "line": line, "message": f"Line {where} {outside}.", "signal": "SIGKILL"}

    def at_line(self):
        """A line breakpoint's stop(): records the step there and lets the
        program run on, without the round trip through gdb's stop and
        continue, which costs several times what the step does. Returns
        True (a real stop, which loop() takes) where the trace ends, and
        where a new frame needs what gdb allows only there: a breakpoint
        that catches its return value."""
        self.stop_counts["line"] += 1
        if self.calling or BARE:
            return False
        if PLAIN or self.failure is not None or self.pending_end is not None:
            return True
        try:
            frames = self.program_frames()
            if (not frames or not self.newest_is_program or len(frames) > self.max_depth
                    or self.steps >= self.max_steps or self.sent > self.max_bytes):
                # Past the step limit, only main's closing line stops: the
                # run's last step, which loop() records.
                return True
            kept = self.kept_frames(frames)
            if any(self.needs_real_stop(frame) for frame in frames[kept:]):
                return True
            # A new frame called, through the library's code, from where a
            # waiting breakpoint is: the stop after that call returns starts
            # a step, so it must be there by then.
            callers = frames[max(kept, 1) - 1:-1]
            if self.dormant and (self.threaded or any(frame.pc() in self.dormant for frame in callers)):
                return True
            # A call's return value, caught by a ReturnWatch at this very
            # instruction, which gdb may ask after this breakpoint.
            self.watches = {watch for watch in self.watches if watch.is_valid()}
            if kept < len(self.stack) and any(watch.pc == frames[-1].pc() for watch in self.watches):
                return True
            # Whether, since the stop before, in the same frame, the program
            # ran only code that writes nothing but that frame; if so since
            # the last step too, its heap, output and input are as they were
            # (see frame_only_paths).
            last = self.last_stop
            if not (not self.threaded and last is not None and kept == len(self.stack) == len(frames)
                    and last[0] == frames and last[2] in self.frame_only):
                self.written = True
            self.pending_end = self.step(frames)
            return self.pending_end is not None
        except Exception as error:  # pylint: disable=broad-except
            # Raised again by loop(), where gdb can report it.
            self.failure = error
            return True

    def is_new_stop(self, frames):
        """Whether a stop at a line entry starts a step, as a step in a
        debugger would: not where a line goes on to its own next entry, but
        where it jumps back to itself (a loop of one line stops each time
        round) and where it goes on after a call has returned to it
        (return fact(num - 1) * num;)."""
        pc = frames[-1].pc()
        if pc in self.early_ends:
            return False  # only main's first stop, by the breakpoint on main
        sal = self.position(frames, -1)[0]
        line = (sal.symtab.filename if sal.symtab is not None else None, sal.line)
        stop = (list(frames), line, pc)
        last, self.last_stop = self.last_stop, stop
        if last is not None and last[1] in self.closing_lines and last[0] == stop[0] and self.thrown is None \
                and pc not in self.call_starts and not any(frames[-1] == called for called in self.called):
            # Past its closing brace a frame only destroys its locals: the
            # compiler's loop over an array's elements runs on the
            # declaration's line, which the frame does not run again. (A
            # call right after a return from the same place has the same
            # frame id, but is a new call: see kept_frames. While an
            # exception is in flight, its landing pads may lie anywhere.)
            self.last_stop = last
            return False
        # The start of a pass of a loop written on one line: a step of its
        # own, after which the line's own locals (its counter) are declared.
        self.went_round = pc in self.pass_starts
        if last is None or self.went_round:
            return True
        last_frames, last_line, last_pc = last
        return not (last_frames == stop[0] and last_line == line and last_pc < pc)

    def watch_return(self, frame):
        if not self.needs_return_watch(frame):
            return
        try:
            ReturnWatch(frame, self, self.title(frame))
        except (ValueError, gdb.error, RuntimeError):
            pass  # no caller to return to; nothing to report

    def run_on(self):
        """At the step limit: the program runs on to its end without
        stopping, but at main's closing line, where the last step shows the
        final memory. The time limit (trace.py's silence) and a limit on the
        program's files still bound it."""
        self.recorded = self.steps
        main = gdb.lookup_global_symbol("main")
        closing = set()
        if main is not None and main.value().address is not None:
            block = gdb.block_for_pc(int(main.value().address))
            while block is not None and block.function is None:
                block = block.superblock
            if block is not None and main.symtab is not None:
                last = gdb.find_pc_line(block.end - 1).line
                # Only a closing brace: a main that never returns has no code
                # there, and its last line may be a loop's.
                if source_line(main.symtab.fullname(), last).strip().startswith("}"):
                    closing = {pc for pc in self.function_pcs.get(block.start, ())
                               if gdb.find_pc_line(pc).line == last}
        kept = []
        for breakpoint in self.breakpoints:
            if getattr(breakpoint, "pc", None) in closing:
                breakpoint.enabled = True
                kept.append(breakpoint)
            else:
                breakpoint.delete()
        self.breakpoints = kept
        for watch in list(self.return_sites.values()) + list(self.watches):
            if watch.is_valid():
                watch.delete()
        self.return_sites, self.watches = {}, set()
        self.thrown = None
        try:
            # What it writes from now on is never read a step at a time.
            written = os.fstat(self.output_fd).st_size if self.output_fd is not None else 0
            limit = written + self.max_bytes
            pid = gdb.selected_inferior().pid
            soft, hard = resource.prlimit(pid, resource.RLIMIT_FSIZE)
            if hard != resource.RLIM_INFINITY:
                limit = min(limit, hard)
            if soft == resource.RLIM_INFINITY or soft > limit:
                resource.prlimit(pid, resource.RLIMIT_FSIZE, (limit, limit))
        except (OSError, ValueError):
            pass

    def recorded_note(self):
        return {"steps": self.recorded,
                "message": f"The tracer recorded the first {plural(self.recorded, 'step')}; the program ran "
                "on without stopping, and the steps after those were not recorded."}
