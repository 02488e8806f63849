"""The part of the tracer that runs inside gdb, through its Python API.

trace.py starts gdb, which imports this module and calls main(), with the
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
"""

import bisect
import codecs
import ctypes
import functools
import glob
import itertools
import json
import os
import re
import signal
import sys
import struct
import time

import gdb

CONFIG = json.loads(os.environ["TRACER_CONFIG"])
# Set by the test that checks that the shortcuts change no trace: then every
# stop goes through gdb's stop and continue, every entry has a breakpoint,
# and every block is decoded anew at every step.
PLAIN = os.environ.get("LINKDEMOS_TRACE_PLAIN") == "1"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps import StepEncoder  # noqa: E402  pylint: disable=wrong-import-position


def register_printers():
    """libstdc++'s own gdb printers, shipped with libstdc++6, which know
    every container's layout; the tracer reads elements through them."""
    for folder in sorted(glob.glob("/usr/share/gcc*/python"), reverse=True):
        if os.path.isdir(os.path.join(folder, "libstdcxx")):
            sys.path.insert(0, folder)
            break
    try:
        from libstdcxx.v6.printers import register_libstdcxx_printers
    except ImportError:
        return
    register_libstdcxx_printers(None)


register_printers()

STRING_TYPE = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
CHAR_NAMES = {"char", "signed char", "unsigned char"}
# Longest string, array or text read for one value; beyond it a value is cut.
MAX_TEXT = 4096
MAX_ITEMS = 256

# heap.cpp's log: {count, capacity, events}; each event {kind, serial,
# address, size, caller}.
LOG_HEADER = struct.Struct("<QQQ")
LOG_EVENT = struct.Struct("<QQQQQ")
NEW, NEW_ARRAY, RELEASE, MALLOC = 0, 1, 2, 3
# heap.cpp's tracer_heap_error: {kind, serial, address, made_by, released_by}.
HEAP_ERROR = struct.Struct("<QQQQQ")
SECOND_RELEASE, UNKNOWN_RELEASE, WRONG_RELEASE = 1, 2, 3
# How heap.cpp's kinds are spoken of, as the maker and as the releaser.
MADE_BY = {NEW: "new", NEW_ARRAY: "new[]", MALLOC: "malloc"}
RELEASED_BY = {0: "delete", 1: "delete[]", 3: "free"}
POINTER = struct.Struct("<Q")
# The sections of the program and its libraries whose words are roots when
# the tracer looks for lost blocks, as valgrind does.
ROOT_SECTIONS = {".data", ".bss", ".data.rel.ro", ".tbss", ".tdata"}


class TraceError(Exception):
    """A failure to report in one line, without a Python stack trace."""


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


def text_before_nul(data):
    return data.split(b"\0", 1)[0].decode("utf-8", "replace")


def at_offset(target, offset):
    """A pointer's target, with the offset into it when there is one."""
    return dict(target, offset=offset) if offset else dict(target)


def char_text(code):
    """A char as a one-character string; a negative (signed) char is its byte."""
    if code < 0:
        code += 256
    try:
        return chr(code)
    except ValueError:
        return "\ufffd"


def number(value, gdb_type):
    if gdb_type.code == gdb.TYPE_CODE_FLT:
        result = float(value)
        if result != result:
            return "nan"
        if result in (float("inf"), float("-inf")):
            return "inf" if result > 0 else "-inf"
        return result
    return int(value)


class Heap:
    """The live and the released blocks, replayed from heap.cpp's log."""

    def __init__(self, read):
        self.read = read  # (address, size) -> bytes
        self.log_address = int(gdb.parse_and_eval("(unsigned long) &tracer_heap_log"))
        self.seen = 0
        self.live = {}  # serial -> (address, size, made by new[])
        self.freed = {}  # serial -> (address, size)
        self.kinds = {}  # serial -> NEW, NEW_ARRAY or MALLOC
        self.callers = {}  # serial -> the address its allocation was called from
        self.made_lines = {}  # serial -> the line that ran when the block was made
        self.freed_lines = {}  # serial -> the line that ran when it was released
        self.index = []  # sorted (address, serial) of live blocks
        self.freed_index = []

    def update(self, line=None):
        count, _capacity, events = LOG_HEADER.unpack(self.read(self.log_address, LOG_HEADER.size))
        if count == self.seen:
            return
        data = self.read(
            events + self.seen * LOG_EVENT.size, (count - self.seen) * LOG_EVENT.size
        )
        for kind, serial, address, size, caller in LOG_EVENT.iter_unpack(data):
            if kind == RELEASE:
                self.live.pop(serial, None)
                self.freed[serial] = (address, size)
                self.freed_lines[serial] = line
            else:
                self.live[serial] = (address, size, kind == NEW_ARRAY)
                self.kinds[serial] = kind
                self.made_lines[serial] = line
                self.callers[serial] = caller
        self.seen = count
        self.index = sorted((address, serial) for serial, (address, _s, _a) in self.live.items())
        self.freed_index = sorted((address, serial) for serial, (address, _s) in self.freed.items())

    @staticmethod
    def _find(index, blocks, address):
        # A pointer just past a block's end still belongs to it: blocks never
        # touch, since each one has a header before it.
        position = bisect.bisect_right(index, (address, float("inf"))) - 1
        if position < 0:
            return None
        start, serial = index[position]
        if address <= start + blocks[serial][1]:
            return serial, address - start
        return None

    def containing(self, address):
        """The live block whose bytes hold address (not just past its end)."""
        position = bisect.bisect_right(self.index, (address, float("inf"))) - 1
        if position < 0:
            return None
        start, serial = self.index[position]
        return serial if address < start + max(self.live[serial][1], 1) else None

    def find_live(self, address):
        return self._find(self.index, self.live, address)

    def find_freed(self, address):
        return self._find(self.freed_index, self.freed, address)


class Tracer:
    """Steps the program and records each stop; see the module's docstring."""

    def __init__(self):
        self.out = os.fdopen(CONFIG["fd"], "w", encoding="utf-8", closefd=True)
        os.set_inheritable(CONFIG["fd"], False)
        self.sources = [os.path.realpath(path) for path in CONFIG["sources"]]
        self.many_files = len(self.sources) > 1
        self.tables = {}  # symtab file name -> (line table, its lines sorted, as a set)
        self.last_line = None
        self.inputs = []  # [position in the output, text read], in the order read
        self.input_read = 0
        self.input_file = None
        self.max_steps = CONFIG["max_steps"]
        self.max_depth = CONFIG["max_depth"]
        self.max_bytes = CONFIG["max_mebibytes"] << 20
        self.steps = 0
        self.signal = None
        self.exit_code = None
        self.exited = False
        self.main_returned = False
        self.main_return_breakpoint = None
        self.breakpoints = []
        self.pass_starts = set()
        self.early_ends = set()
        self.line_starts = {}
        self.flushed = 0.0
        self.went_round = False
        self.pending_return = None
        self.stack = []  # [gdb.Frame, line, lines it has left], oldest first
        self.last_step = None
        # serial -> (gdb.Type or None for text, offset of the first element,
        # whether it holds one object only: make_shared's block)
        self.learned = {}
        self.pending = []  # pointers into blocks, finished by resolve()
        self.function_pcs = {}  # a function's start -> its line-table entries
        self.function_blocks = {}  # a function's start -> its blocks (blocks_of)
        self.function_pointers = {}  # a function's start -> pointers_of's answer
        self.iterators = {}  # id of a pending pointer an iterator is shown as -> of a map's
        self.elements = []  # (address, size, type, place, path) of containers' elements
        self.containers = []  # (address, size, (place, path)) of containers read
        self.claimed = {}  # serial -> (place, path) of the container that holds the block
        self.uses = {}  # serial -> the number of shared_ptrs that share the block
        self.frame_uses = {}
        # (block or None for a variable, block) for each pointer read: what
        # the values shown reach, before any scan for lost blocks
        self.edges = []
        self.source_now = None
        self.callers = {}  # an allocation's caller -> whether it is the program's code
        self.roots = []
        self.stack_top = None
        self.string_buffers = set()  # serials of the blocks that hold a string's characters, this step
        self.learned_now = False
        self.output = b""
        self.output_fd = None
        self.output_text = ""
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.globals = []
        self.heap = None
        self.places = []
        self.ended = False
        self.program_files = {}
        self.made = {}
        self.sent = 0
        self.encoder = StepEncoder(CONFIG["keyframe_every"])
        self.layouts = Layouts()
        self.paths = {}  # see path_in_type
        self.learned_version = 0  # how many times learned has changed
        self.block_cache = {}  # serial -> what cached_block keeps
        self.spans = {}  # serial -> (its learnt entry, its Layout or None, the bytes read_blocks reads)
        self.last_read = (None, None, {})
        # (heap.seen, learned_version), read_blocks's ranges, their blocks, and
        # the one range that holds them all, or None
        self.wanted = (None, [], [], None)
        self.reused, self.fresh = [], []
        self.keepable = True
        self.memory = None
        self.block_bytes = {}  # serial -> the block's bytes, read this round
        # (kept_key, blocks, their edges, reused) when every block was kept
        # from the step before: see render_blocks
        self.all_kept = None
        self.learned_all = (None, False)  # (heap.seen, learned_version), all_learned's answer
        self.library_parts = (None, [])  # the same, and the blocks render_blocks gives no owner
        self.kept_edges = None  # where render_blocks put the kept blocks' edges, this step
        # (all_kept, block -> the blocks it reaches through blocks, the blocks' edges by source)
        self.closures = (None, {}, {})
        self.pending_end = None  # the end a line breakpoint found, for loop() to send
        self.watches = set()  # the ReturnWatches made
        self.frame_kinds = {}  # (pc, newest) -> (is_program, is_main): see program_frames
        self.scope_symbols = {}  # the ranges of a block and those around it -> its variables, in order
        self.positions = {}  # (pc, newest) -> (gdb.Symtab_and_line, function name): see position
        self.frame_keys = []  # see program_frames
        self.newest_is_program = False  # program_frames's finding for the newest frame
        self.frame_only = set()  # see frame_only_paths
        self.return_sites = {}  # the address after a call -> its ReturnSite
        self.call_starts = set()  # see watch_lines
        self.called = []  # the frames CallBreakpoints saw made since the last step
        # Whether the program may have written more than its running frame
        # since the last step: at_line's finding, for record
        self.written = True
        self.quiet_step = False  # not written, for the step being recorded (see record)
        self.threaded = False  # whether the program has made a thread, which may write anything
        self.live_order = (None, [])  # (heap.seen, the live blocks' serials in order)
        self.failure = None  # an exception raised in a line breakpoint's stop()

    def send(self, message):
        text = json.dumps(message, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
        self.sent += len(text) + 1
        self.out.write(text + "\n")
        self.out.flush()

    def is_program(self, frame):
        symtab = frame.find_sal().symtab
        if symtab is None or not self.is_source(symtab):
            return False
        function = frame.function()
        return function is None or not self.compiler_made(function)

    def compiler_made(self, function):
        """Whether a function is one the compiler wrote (a constructor,
        destructor or assignment nobody declared): its line is the class's
        head, `struct Node {`, which it would only seem to run."""
        key = (function.symtab.filename if function.symtab else "", function.line, function.name)
        if key not in self.made:
            made = False
            if function.symtab is not None and function.line > 0:
                name = function.name.split("(")[0]
                last = name.split("::")[-1]
                special = last.startswith("~") or last.startswith("operator=") or (
                    "::" in name and last == name.split("::")[-2].split("<")[0]
                )
                if special:
                    line = source_line(function.symtab.fullname(), function.line)
                    made = bool(re.match(r"\s*(template\s*<.*>\s*)?(struct|class|union)\b", line))
            self.made[key] = made
        return self.made[key]

    # --- running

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
        caller = gdb.newest_frame().older()
        if caller is not None:
            self.main_return_breakpoint = gdb.Breakpoint(f"*{caller.pc()}", internal=True)
        self.loop()
        return self.finish_run()

    def is_source(self, symtab):
        name = symtab.filename
        if name not in self.program_files:
            self.program_files[name] = os.path.realpath(symtab.fullname()) in self.sources
        return self.program_files[name]

    def use_table(self, symtab):
        """Makes the line table of symtab's file the one that stepping and
        declarations look at."""
        if symtab.filename not in self.tables:
            table = symtab.linetable()
            lines = sorted(set(table.source_lines()))
            self.tables[symtab.filename] = (table, lines, set(lines))
        self.linetable, self.code_lines_sorted, self.code_lines = self.tables[symtab.filename]

    @staticmethod
    def file_name(frame):
        symtab = frame.find_sal().symtab
        return os.path.basename(symtab.filename) if symtab is not None else "??"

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
        self.pass_starts, self.early_ends, self.line_starts, quiet, code, returns, jumps = read_code(lines)
        stops = (pcs | self.pass_starts) - self.early_ends - (set() if PLAIN else quiet)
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
        if not PLAIN:
            self.frame_only = frame_only_paths(code, stops)
            self.watch_call_returns(returns, stops)
        self.last_stop = None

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
            self.return_sites[after] = ReturnSite(f"*{after}", self, name_without_arguments(function.name),
                                                  returned)

    def collect_globals(self, symtab):
        for block in (symtab.global_block(), symtab.static_block()):
            for symbol in block:
                if (
                    symbol.is_variable
                    and symbol.line > 0
                    and symbol.symtab is not None
                    and self.is_source(symbol.symtab)
                    and not symbol.name.startswith("_")
                    and not is_const(symbol.type)
                ):
                    self.globals.append(symbol)
        self.globals.sort(key=lambda symbol: (symbol.line, symbol.name))

    def on_stop(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signal = event.stop_signal
        elif isinstance(event, gdb.BreakpointEvent):
            if self.main_return_breakpoint in event.breakpoints:
                self.main_returned = True

    def done(self):
        """Whether the program has exited, crashed or returned from main."""
        return self.exited or self.signal is not None or self.main_returned

    def on_new_thread(self, _event):
        if len(gdb.selected_inferior().threads()) > 1:
            self.threaded = True

    def on_exit(self, event):
        self.exited = True
        self.exit_code = getattr(event, "exit_code", None)

    def loop(self):
        while True:
            if self.done():
                return
            if self.pending_end is not None:
                self.end_now(self.pending_end)
                return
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
            if self.steps >= self.max_steps:
                self.end_now(
                    {
                        "kind": "limit",
                        "steps": self.steps,
                        "message": f"The tracer stopped after {plural(self.steps, 'step')}: "
                        "the program may never end.",
                    }
                )
                return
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
            end = self.step(frames)
            if end is not None:
                self.end_now(end)
                return
            gdb.execute("continue", to_string=True)
            if self.failure is not None:
                raise self.failure

    def kept_frames(self, frames):
        """How many of the frames, oldest first, are those of the last step.
        gdb knows a frame by its place on the stack and its function, so a
        call that follows a return of the same function from the same place
        (two pushes in a row) has the returned call's frame id: a frame at
        its function's first stop is a new call all the same."""
        kept = 0
        while kept < min(len(self.stack), len(frames)) and self.stack[kept][0] == frames[kept]:
            kept += 1
        if kept == len(frames) and frames and (frames[-1].pc() in self.call_starts
                                               or any(frames[-1] == called for called in self.called)):
            kept -= 1
        return kept

    def needs_return_watch(self, frame):
        """Whether a frame's return value needs a ReturnWatch: its function
        returns one, and no ReturnSite waits where it returns to."""
        function = frame.function()
        if function is None or is_main(function) or function.type.target().code == gdb.TYPE_CODE_VOID:
            return False
        caller = frame.older()
        return caller is None or caller.pc() not in self.return_sites

    def needs_real_stop(self, frame):
        """Whether a frame just entered needs a ReturnWatch or poison_pointers,
        which add a breakpoint and write to the program's memory."""
        if self.needs_return_watch(frame):
            return True
        try:
            block = frame.block()
            while block.function is None:
                block = block.superblock
        except (RuntimeError, AttributeError):
            return False
        first, symbols = self.pointers_of(block)
        return bool(symbols) and frame.pc() == first

    def step(self, frames):
        """Records a step where the stop starts one; the end when the line
        about to run writes outside an array."""
        if not self.is_new_stop(frames):
            return None
        # A pass's first stop can repeat the step before it exactly (the
        # loop's head, then its first pass with nothing run).
        self.record(frames, dedupe=self.went_round)
        outside = array_overrun(frames[-1], self.position(frames, -1)[0])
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
        that catches its return value, or its pointers filled in."""
        if PLAIN or self.failure is not None or self.pending_end is not None:
            return True
        try:
            frames = self.program_frames()
            if (not frames or not self.newest_is_program or len(frames) > self.max_depth
                    or self.steps >= self.max_steps or self.sent > self.max_bytes):
                return True
            kept = self.kept_frames(frames)
            if any(self.needs_real_stop(frame) for frame in frames[kept:]):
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
        # The start of a pass of a loop written on one line: a step of its
        # own, after which the line's own locals (its counter) are declared.
        self.went_round = pc in self.pass_starts
        if last is None or self.went_round:
            return True
        last_frames, last_line, last_pc = last
        return not (last_frames == stop[0] and last_line == line and last_pc < pc)

    @staticmethod
    def alive():
        return gdb.selected_inferior().pid != 0

    def program_frames(self):
        """The program's frames, oldest first; self.frame_keys gets what
        frame_kinds knows each by, or None."""
        frames, keys = [], []
        frame = gdb.newest_frame()
        newer = None
        while frame is not None:
            # What a pc says of a frame, found once: gdb looks a caller's
            # function up by the address before its pc, and the newest
            # frame's, or one a signal interrupted, by its pc.
            key = None
            if frame.type() == gdb.NORMAL_FRAME and (newer is None or newer == gdb.NORMAL_FRAME):
                key = (frame.pc(), newer is None)
            kind = self.frame_kinds.get(key) if key is not None else None
            if kind is None:
                function = frame.function()
                kind = (self.is_program(frame), function is not None and is_main(function))
                if key is not None:
                    self.frame_kinds[key] = kind
            if newer is None:
                self.newest_is_program = kind[0]
            if kind[0]:
                frames.append(frame)
                keys.append(key)
                if kind[1]:
                    break  # the C runtime's frames below main are never the program's
            newer = frame.type()
            frame = frame.older()
        frames.reverse()
        keys.reverse()
        self.frame_keys = keys
        return frames

    def position(self, frames, index):
        """(source position, function name) of frames[index], one of the
        frames program_frames returned last: found once for each pc."""
        key = self.frame_keys[index]
        found = self.positions.get(key) if key is not None else None
        if found is None:
            frame = frames[index]
            found = (frame.find_sal(), function_name(frame))
            if key is not None:
                self.positions[key] = found
        return found

    # --- ending

    def end_now(self, end):
        self.send_end(end)
        gdb.execute("kill", to_string=True)

    def finish_run(self):
        if self.ended:
            return
        if self.signal is None and not self.exited:
            # main has returned to the C runtime: tracing ends here, and the
            # rest (static destructors, exit) runs without stops.
            for breakpoint in self.breakpoints:
                breakpoint.delete()
            if self.main_return_breakpoint is not None:
                self.main_return_breakpoint.delete()
            self.breakpoints = []
            self.main_return_breakpoint = None
            gdb.execute("continue", to_string=True)
        if self.signal is not None:
            self.end_by_signal()
        elif self.exited:
            self.send_end({"kind": "exit", "status": self.exit_code})
        else:
            raise TraceError("gdb stopped the program for an unknown reason")

    def end_by_signal(self):
        name = self.signal
        frames = self.program_frames() if self.alive() else []
        line = frames[-1].find_sal().line if frames else None
        if frames and self.heap is not None and name != "SIGINT":
            self.record(frames, dedupe=True)
        if name == "SIGINT":
            seconds = CONFIG["timeout"]
            if float(seconds).is_integer():
                seconds = int(seconds)
            where = f" in line {line}" if line is not None else ""
            end = {
                "kind": "limit",
                "seconds": seconds,
                "line": line,
                "message": f"The tracer stopped after {plural(seconds, 'second')}{where} without "
                "reaching the next line: the program may never end.",
            }
        else:
            try:
                description = signal.strsignal(signal.Signals[name])
            except (KeyError, ValueError):
                description = name
            end = {"kind": "signal", "signal": name, "description": description, "line": line}
            fault = self.memory_fault(name, line) if self.alive() and line is not None else None
            if fault is not None:
                end = dict({"kind": "memory", "line": line}, **fault, signal=name)
        self.send_end(end)
        if self.alive():
            gdb.execute("kill", to_string=True)

    def memory_fault(self, name, line):
        """The memory error that stopped the program, as a sentence naming
        its line and the block: heap.cpp's refusal of a release (SIGABRT), or
        an access that its guard pages or released blocks made fault."""
        if self.heap is None:
            return None
        self.heap.update(self.last_line)
        frames = self.program_frames()
        if self.many_files and frames:
            # "Line 12 of list.cpp": a line number alone would not say which file.
            line = f"{line} of {self.file_name(frames[-1])}"
        if name == "SIGABRT":
            return self.release_fault(line)
        if name not in ("SIGSEGV", "SIGBUS"):
            return None
        try:
            address = int(gdb.parse_and_eval("$_siginfo._sifields._sigfault.si_addr"))
        except (gdb.error, RuntimeError):
            return None
        action = access(gdb.newest_frame())
        inside = self.library_callee(frames)
        if inside is not None:
            # The library's own instructions say little of what the line asked.
            line, action = f"{line}, in {inside},", "uses"
        if address < PAGE:
            named = null_access(frames[-1], address) if frames and inside is None else None
            if named is not None:
                return {"message": f"Line {line} {action} {named}."}
            if inside is not None:
                return {"message": f"Line {line} uses a null pointer."}
            return {"message": f"Line {line} {action} through a null pointer."}
        if UNSET <= address < UNSET + PAGE:
            named = null_access(frames[-1], address, UNSET) if frames and inside is None else None
            if named is not None:
                return {"message": f"Line {line} {action} {named}."}
            return {"message": f"Line {line} {action} through a pointer that was never given "
                    "a value."}
        for serial, (start, size) in self.heap.freed.items():
            # The library reads a string in aligned words, from before its start.
            if start - start % PAGE <= address < start + max(size, 1):
                part = self.part_of(serial, address - start) if inside is None else ""
                deleted = self.heap.freed_lines.get(serial)
                verb = "freed" if self.heap.kinds.get(serial) == MALLOC else "deleted"
                when = f"which line {deleted} {verb}" if deleted else f"which was {verb}"
                return {
                    "block": f"b{serial}",
                    "message": f"Line {line} {action} {part}block #{serial}, {when}.",
                }
        blocks = dict(self.heap.freed)
        blocks.update({serial: entry[:2] for serial, entry in self.heap.live.items()})
        for serial, (start, size) in blocks.items():
            if start + size <= address < start + size + PAGE:
                owner = self.claimed.get(serial)
                if owner is not None and inside is None:
                    past = self.past_elements(serial, owner, address)
                    if past is not None:
                        return {"message": f"Line {line} {action} {past}."}
                if inside is not None:
                    action = "goes"
                return {
                    "block": f"b{serial}",
                    "message": f"Line {line} {action} {self.past(serial, address - start)}.",
                }
        return None

    def library_callee(self, frames):
        """The library function the program's newest frame called, where the
        fault happened inside it: "strcpy", from the call the line made;
        None when the fault is in the program's own code."""
        if not frames or gdb.newest_frame() == frames[-1]:
            return None
        frame = frames[-1]
        try:
            start = frame.find_sal().pc
            call = frame.architecture().disassemble(start, frame.pc() - 1)[-1]["asm"]
        except (gdb.error, RuntimeError, IndexError):
            return "a library function"
        found = re.search(r"<([A-Za-z_]\w*)(@plt)?>", call)
        if not found or not call.startswith("call"):
            return "a library function"
        # The compiler's own choice (puts for printf("%s\n", s)) is not named.
        sal = frame.find_sal()
        code = source_line(sal.symtab.fullname(), sal.line) if sal.symtab else ""
        words = re.findall(r"[A-Za-z_]\w*", code)
        if found.group(1) in words:
            return found.group(1)
        if found.group(1) in ("puts", "putchar") and "printf" in words:
            return "printf"
        return "a library function"

    def past_elements(self, serial, owner, address):
        """An access past the elements of a container, which keeps them in
        block serial: "`v[4]`, past the end of `v`: it holds 4 elements,
        [0] to [3]"; None when the container is not a variable's."""
        place, path = owner
        name = place.get("local") or place.get("global")
        if not name:
            return None
        name += path
        inside = sorted((start, size) for start, size, _type, _place, element in self.elements
                        if self.heap.containing(start) == serial
                        and re.fullmatch(re.escape(path) + r"\[\d+\]", element))
        if not inside:
            return None
        last, size = inside[-1]
        index = len(inside) - 1 + (address - last) // max(size, 1)
        return (f"`{name}[{index}]`, past the end of `{name}`: it holds "
                f"{listed_count(len(inside))}, [0] to [{len(inside) - 1}]")

    def part_of(self, serial, offset):
        path = self.path_in_block(serial, offset, None)
        if not path:
            return ""
        if path.startswith("."):
            return f"`{path[1:]}` of "
        return f"element {path} of "

    def past(self, serial, offset):
        """An access past a block's end, as a sentence names it: "element
        [5] of block #1, past its end: the block holds 5 ints, [0] to [4]"."""
        size = (self.heap.live.get(serial) or self.heap.freed.get(serial))[1]
        known = self.learned.get(serial)
        if known is None or known[0] is None:
            return f"past the end of block #{serial}, which is {plural(size, 'byte')} long"
        gdb_type, first, single = known
        element = max(gdb_type.sizeof, 1)
        count = (size - first) // element
        name = type_name(gdb_type)
        if not is_row(count, single, self.heap.kinds.get(serial) == NEW_ARRAY):
            return f"past the end of block #{serial}, which holds one {name}"
        index = (offset - first) // element
        return (
            f"element [{index}] of block #{serial}, past its end: the block holds "
            f"{plural(count, 'element')} of type {name}, [0] to [{count - 1}]"
        )

    def release_fault(self, line):
        data = self.read(int(gdb.parse_and_eval("(unsigned long) &tracer_heap_error")),
                         HEAP_ERROR.size)
        kind, serial, _address, made_by, released_by = HEAP_ERROR.unpack(data)
        releases = RELEASED_BY.get(released_by, "delete")
        if kind == SECOND_RELEASE:
            earlier = self.heap.freed_lines.get(serial)
            already = f"line {earlier} did already" if earlier else "it was released already"
            verb = "frees" if releases == "free" else "deletes"
            return {
                "block": f"b{serial}",
                "message": f"Line {line} {verb} block #{serial} a second time: {already}.",
            }
        if kind == UNKNOWN_RELEASE:
            maker = "malloc" if releases == "free" else "new"
            return {"message": f"Line {line} calls {releases} on a pointer that {maker} never returned."}
        if kind == WRONG_RELEASE:
            made = MADE_BY.get(made_by, "new")
            needed = {"new": "delete", "new[]": "delete[]", "malloc": "free"}[made]
            return {
                "block": f"b{serial}",
                "message": f"Line {line} releases block #{serial} with {releases}, but {made} made "
                f"it: it needs {needed}.",
            }
        return None

    def send_end(self, end):
        """Sends how the run ended, with the whole output of the run: also
        what came after the last step (the last line's own output,
        destructors after main), and anything the program wrote to stderr."""
        self.read_output()
        if self.alive():
            self.read_input()
        end["stdout"] = self.output_text + self.decoder.decode(b"", final=True)
        if self.inputs:
            end["input"] = [list(entry) for entry in self.inputs]
        try:
            with open(CONFIG["stderr"], "rb") as errors:
                text = errors.read().decode("utf-8", "replace")
        except OSError:
            text = ""
        if text:
            end["stderr"] = text
        self.send({"end": end})
        self.ended = True

    # --- recording

    def read_output(self):
        # Kept open: a stop costs one fstat where nothing was written.
        if self.output_fd is None:
            self.output_fd = os.open(CONFIG["stdout"], os.O_RDONLY)
        more = b""
        while os.fstat(self.output_fd).st_size > len(self.output) + len(more):
            part = os.pread(self.output_fd, 1 << 20, len(self.output) + len(more))
            if not part:
                break
            more += part
        if more:
            self.output += more
            self.output_text += self.decoder.decode(more)

    def read_input(self):
        """What the program has read from its input since the last stop:
        its input is unbuffered (heap.cpp), so the file's offset is what it
        has read. It is kept with the place in the output it was read at."""
        if self.input_file is None:
            return
        try:
            with open(f"/proc/{gdb.selected_inferior().pid}/fdinfo/0", encoding="ascii") as info:
                position = int(info.readline().split()[1])
        except (OSError, ValueError, IndexError):
            return
        if position <= self.input_read:
            return
        with open(self.input_file, "rb") as source:
            source.seek(self.input_read)
            text = source.read(position - self.input_read).decode("utf-8", "replace")
        self.input_read = position
        where = len(self.output_text)
        if self.inputs and self.inputs[-1][0] == where:
            self.inputs[-1][1] += text
        else:
            self.inputs.append([where, text])

    def record(self, frames, dedupe=False):
        # Nothing but the running frame written since the last step: the
        # heap's log, the output, the input and the blocks' bytes are as then.
        self.quiet_step, self.written = not self.written, False
        self.string_buffers = set()
        self.pending, self.elements, self.containers = [], [], []
        self.iterators = {}
        self.edges, self.source_now = [], None
        self.claimed, self.uses = {}, {}
        if not self.quiet_step:
            self.heap.update(self.last_line)
            self.read_output()
            self.read_input()
        # Which frames are new since the last stop; the others keep the lines
        # they have already stopped at.
        kept = self.kept_frames(frames)
        self.stack = self.stack[:kept] + [[frame, None, set()] for frame in frames[kept:]]
        self.called = []
        for frame in frames[kept:]:
            self.watch_return(frame)
            poison_pointers(frame, self.pointers_of)
        positions = [self.position(frames, index) for index in range(len(frames))]
        for entry, (sal, _function) in zip(self.stack, positions):
            line = sal.line
            if entry[1] is not None and entry[1] != line:
                entry[2].add(entry[1])
            entry[1] = line
        if self.went_round:
            self.stack[-1][2].add(self.stack[-1][1])

        scopes = [self.scope(frame, line, left, sal.symtab)
                  for (frame, line, left), (sal, _function) in zip(self.stack, positions)]
        if self.went_round:
            scopes[-1] = self.pass_elements(self.stack[-1][0], self.stack[-1][1], scopes[-1])
        self.places = []
        for index, symbols in enumerate(scopes):
            for name, value, _shown in symbols:
                self.add_place(value, {"frame": index, "local": name})
        for symbol in self.globals:
            self.add_place(symbol.value(), {"global": symbol.name})

        frame_list = []
        for index, ((frame, line, _left), symbols) in enumerate(zip(self.stack, scopes)):
            shown_frame = {"function": positions[index][1]}
            if self.many_files:
                shown_frame["file"] = self.file_name(frame)
            shown_frame["line"] = line
            shown_frame["locals"] = {
                name: self.value(value, ({"frame": index, "local": name}, ""))
                for name, value, shown in symbols
                if shown
            }
            frame_list.append(shown_frame)
        self.learn_from_unshown(scopes)
        self.learn_from_return()
        step = {"line": self.stack[-1][1]}
        if self.many_files:
            step["file"] = self.file_name(self.stack[-1][0])
        step["stdout"] = self.output_text
        if self.inputs:
            step["input"] = [list(entry) for entry in self.inputs]
        step["frames"] = frame_list
        if self.globals:
            step["globals"] = {
                symbol.name: self.value(symbol.value(), ({"global": symbol.name}, ""))
                for symbol in self.globals
            }
        returned = None
        if self.pending_return is not None:
            function, value = self.pending_return
            self.pending_return = None
            returned = {"function": function, "value": self.value(value)}
        self.frame_uses = dict(self.uses)
        step["heap"] = self.render_heap()
        if self.last_step is not None and step["heap"] == self.last_step["heap"]:
            # The same object as the step before's, which the encoder then
            # compares by identity alone. Equal is enough: the tracer builds
            # every dict's keys in an order fixed by which keys it has.
            step["heap"] = self.last_step["heap"]
        if returned is not None:
            step["returned"] = returned
        self.last_line = step["line"]

        if dedupe and step == self.last_step:
            return
        self.last_step = step
        self.steps += 1
        text = '{"step":' + self.encoder.encode(step) + "}"
        self.sent += len(text) + 1
        self.out.write(text + "\n")
        # A flush per step costs as much as reading a step's heap. trace.py
        # takes a silence of --timeout seconds for a line that never ends, so
        # what a step writes reaches it within FLUSH_SECONDS; the end flushes.
        now = time.monotonic()
        if now - self.flushed >= FLUSH_SECONDS:
            self.out.flush()
            self.flushed = now

    def scope(self, frame, line, left, symtab):
        """(name, value, shown) for the arguments and the locals in scope at
        the frame's line (in symtab), arguments first, then locals as
        declared."""
        if symtab is not None:
            self.use_table(symtab)
        try:
            block = frame.block()
        except RuntimeError:
            return []
        blocks = []
        while block is not None:
            blocks.append(block)
            if block.function is not None:
                break
            block = block.superblock
        key = tuple((block.start, block.end) for block in blocks)
        symbols = self.scope_symbols.get(key)
        if symbols is None:
            arguments, variables = [], []
            for block in reversed(blocks):
                for symbol in block:
                    if not (symbol.is_argument or symbol.is_variable):
                        continue
                    if symbol.name.startswith("__"):
                        continue  # the compiler's own, e.g. __for_range, __in_chrg
                    (arguments if symbol.is_argument else variables).append(symbol)
            symbols = self.scope_symbols[key] = arguments + variables
        result = {}
        for symbol in symbols:
            try:
                value = symbol.value(frame)
            except (gdb.error, RuntimeError):
                continue
            if value.is_optimized_out:
                continue
            shown = symbol.is_argument or self.declared(symbol.line, line, left)
            # A declaration in an inner block hides an outer one of the same
            # name, once it has run.
            if symbol.name in result and result[symbol.name][1] and not shown:
                continue
            result.pop(symbol.name, None)
            result[symbol.name] = (value, shown)
        return [(name, value, shown) for name, (value, shown) in result.items()]

    @staticmethod
    def pass_elements(frame, line, symbols):
        """At the start of a pass of a one-line range-for, its variable still
        holds the last pass's element (or nothing, on the first): show the
        element this pass binds it to, or hide the variable where that cannot
        be read."""
        try:
            block = frame.block()
        except RuntimeError:
            return symbols
        names = {symbol.name: symbol for symbol in block}
        begin = names.get("__for_begin")
        if begin is None:
            return symbols
        result = []
        for name, value, shown in symbols:
            symbol = names.get(name)
            if symbol is not None and symbol.line == line and shown:
                element = range_element(begin.value(frame), symbol.type)
                if element is None:
                    continue
                value = element
            result.append((name, value, shown))
        return result

    def pointers_of(self, function):
        """The pc of a function's first statement and its pointer variables
        (poison_pointers), found once per function."""
        if function.start not in self.function_pointers:
            entry = gdb.find_pc_line(function.start)
            first = None if entry.last is None else entry.last + 1
            self.function_pointers[function.start] = (
                first, pointer_variables(self.blocks_of(function)))
        return self.function_pointers[function.start]

    def blocks_of(self, function):
        """Every block of a function that holds a statement: its own and the
        ones inside it, found from its line-table entries."""
        if function.start not in self.function_blocks:
            found = {}
            for pc in self.function_pcs.get(function.start, ()):
                block = gdb.block_for_pc(pc)
                while block is not None and block.start >= function.start and \
                        block.end <= function.end:
                    found.setdefault((block.start, block.end), block)
                    if block.function is not None:
                        break
                    block = block.superblock
            found.setdefault((function.start, function.end), function)
            self.function_blocks[function.start] = list(found.values())
        return self.function_blocks[function.start]

    def learn_from_unshown(self, scopes):
        """A local whose constructor is running is not shown yet, but the
        blocks its fields already point at (`data(new int[n])`) are typed by
        them, as they will be once it is shown; the values read are dropped."""
        if self.all_learned():
            return
        building = set()
        for symbols in scopes:
            for name, value, shown in symbols:
                if name == "this" and shown:
                    try:
                        building.add(int(value))
                    except (gdb.error, RuntimeError):
                        pass
        for index, symbols in enumerate(scopes):
            for name, value, shown in symbols:
                if not shown and value.address is not None and int(value.address) in building:
                    self.value(value, ({"frame": index, "local": name}, ""))

    def all_learned(self):
        """Whether every live block's type is known."""
        world = (self.heap.seen, self.learned_version)
        if self.learned_all[0] != world:
            self.learned_all = (world, all(serial in self.learned for serial in self.heap.live))
        return self.learned_all[1]

    def learn_from_return(self):
        """At the closing line of a function that returns a pointer, the
        block it is about to return (`return new Node{...}`) is held only in
        the return register: typed by the function's return type."""
        if self.all_learned():
            return
        frame, line, _left = self.stack[-1]
        function = frame.function()
        if function is None:
            return
        returns = function.type.target().strip_typedefs()
        if returns.code != gdb.TYPE_CODE_PTR:
            return
        try:
            block = frame.block()
            while block.function is None:
                block = block.superblock
            if gdb.find_pc_line(block.end - 1).line != line:
                return
            address = int(frame.read_register("rax"))
        except (gdb.error, RuntimeError, ValueError, AttributeError):
            return
        found = self.heap.find_live(address)
        if found is not None and found[0] not in self.learned:
            self.learn_from(found[0], found[1], returns.target().strip_typedefs(),
                            gdb.Value(address).cast(returns))

    def declared(self, declaration, line, left):
        """Whether a local declared on line `declaration` has been declared by
        now, in a frame at `line` that has left the lines in `left`. Its line
        has run if the frame has left it (a loop's head runs again). A
        declaration without code (int x;) counts once the next line with code
        is reached. The line alone is not enough: code that cleans up at the
        end of a block or function can briefly stop at a later line."""
        if declaration in left:
            return True
        if declaration in self.code_lines:
            return False
        following = bisect.bisect_right(self.code_lines_sorted, declaration)
        if following == len(self.code_lines_sorted):
            return False
        following_line = self.code_lines_sorted[following]
        return following_line == line or following_line in left

    def watch_return(self, frame):
        if not self.needs_return_watch(frame):
            return
        try:
            ReturnWatch(frame, self, function_name(frame))
        except (ValueError, gdb.error, RuntimeError):
            pass  # no caller to return to; nothing to report

    # --- values

    def add_place(self, value, name):
        # A reference is not storage of its own: what it refers to belongs to
        # some other variable, element or temporary.
        if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            return
        address = value.address
        if address is None:
            return
        gdb_type = value.type.strip_typedefs()
        self.places.append((int(address), gdb_type.sizeof, gdb_type, name))

    def place(self, address, target):
        """A local or global that holds address, at its start or inside it,
        with the path to the field or element there."""
        best = None
        for start, size, gdb_type, name in self.places:
            if start <= address < start + max(size, 1):
                if best is None or size < best[1]:
                    best = (start, size, gdb_type, name)
        if best is None:
            return None
        start, _size, gdb_type, name = best
        return with_path(name, path_in_type(gdb_type, address - start, target))

    def value(self, value, at=None):
        try:
            return self.render(value, at)
        except gdb.MemoryError:
            return {"invalid": True}

    def render(self, value, at=None):
        gdb_type = value.type.strip_typedefs()
        code = gdb_type.code
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            target = value.referenced_value()
            address = target.address
            if address is not None:
                pointer = self.pointer(int(address), gdb_type.target(), target)
                if pointer is not None and "invalid" not in pointer and "text" not in pointer:
                    return pointer
            # A temporary, or a value nothing else names: shown as it is.
            return self.render(target)
        if code == gdb.TYPE_CODE_PTR:
            return self.pointer(int(value), gdb_type.target(), value)
        if code == gdb.TYPE_CODE_BOOL:
            return bool(value)
        if is_char(gdb_type):
            return char_text(int(value))
        if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT):
            return number(value, gdb_type)
        if code == gdb.TYPE_CODE_ENUM:
            number_value = int(value)
            for field in gdb_type.fields():
                if field.enumval == number_value:
                    return field.name.split("::")[-1]
            return number_value
        if code == gdb.TYPE_CODE_ARRAY:
            element = gdb_type.target().strip_typedefs()
            low, high = gdb_type.range()
            if is_byte_char(element) and value.address is not None:
                return text_before_nul(self.read(int(value.address), gdb_type.sizeof))
            return listed(
                high - low + 1,
                lambda index: self.render(value[low + index], deeper(at, f"[{index}]")),
            )
        if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            if is_string(gdb_type):
                return self.string(value)
            if is_library(gdb_type):
                return self.library(value, gdb_type, at)
            fields = {}
            self.fields(value, gdb_type, fields, at)
            return fields
        return None

    def fields(self, value, gdb_type, out, at):
        for field in gdb_type.fields():
            if field.is_base_class:
                self.fields(value[field], field.type.strip_typedefs(), out, at)
            elif not hasattr(field, "bitpos") or field.artificial:
                continue  # static members; the vtable pointer
            elif not field.name:
                self.fields(value[field], field.type.strip_typedefs(), out, at)
            else:
                name = field.name
                if name in out:
                    # A member with the name of a base class's member.
                    name = f"{type_name(gdb_type)}::{name}"
                out[name] = self.value(value[field], deeper(at, "." + field.name))

    def library(self, value, gdb_type, at):
        """A value of a library type, as its elements: never the library's
        own fields. The blocks that hold the elements become part of it."""
        kind = library_kind(gdb_type)
        if kind in ITERATORS:
            return self.iterator(value, gdb_type, kind)
        declared = value.type.unqualified()
        if declared.code == gdb.TYPE_CODE_TYPEDEF and str(declared).startswith("std::"):
            kind = library_kind(declared)
        if kind in SMART_POINTER_KINDS:
            return self.smart_pointer(value, gdb_type, kind)
        if kind == "array":
            return {"container": kind, "items": self.render(value["_M_elems"], at)}
        if kind == "function":
            try:
                empty = int(value["_M_manager"]) == 0
            except (gdb.error, RuntimeError):
                empty = False
            return {"container": kind, "empty": True} if empty else {"container": kind}
        printer = gdb.default_visualizer(value)
        if printer is None or not hasattr(printer, "children"):
            # A library value without elements to show (a stream, a mutex):
            # the blocks it points at are its own.
            if value.address is not None:
                self.containers.append((int(value.address), gdb_type.sizeof, at))
            return {"container": kind}
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        children = iter(printer.children())
        if kind == "pair":
            return {
                name: self.value(child, deeper(at, "." + name)) for name, child in children
            }
        if value.address is not None and kind in HEAP_CONTAINERS:
            self.containers.append((int(value.address), gdb_type.sizeof, at))
        if hint == "map":
            entries = []
            for index, (_name, key) in enumerate(children):
                if index >= MAX_ITEMS:
                    entries.append({"more": count_of(printer) - MAX_ITEMS})
                    break
                _name, item = next(children)
                shown_key = self.value(key)
                path = f"[{key_text(shown_key)}]"
                self.element(key, at, path + ".first")
                self.element(item, at, path)
                entries.append([shown_key, self.value(item, deeper(at, path))])
            return {"container": kind, "entries": entries}
        items = []
        for index, (_name, item) in enumerate(children):
            if index >= MAX_ITEMS:
                items.append({"more": count_of(printer) - MAX_ITEMS})
                break
            path = f"[{index}]"
            self.element(item, at, path)
            items.append(self.value(item, deeper(at, path)))
        return {"container": kind, "items": items}

    def iterator(self, value, gdb_type, kind):
        """An iterator as the pointer to the element it refers to; one that
        refers to none (end()) as {"container": "iterator"}."""
        try:
            element = gdb_type.template_argument(0).strip_typedefs()
            if kind in ("__normal_iterator", "_Deque_iterator"):
                held = value["_M_current" if kind == "__normal_iterator" else "_M_cur"]
                element = held.type.strip_typedefs().target().strip_typedefs()
                address = int(held)
            else:
                node = value["_M_cur" if kind.startswith("_Node") else "_M_node"]
                address = int(node)
                if address:
                    # The element follows the node's links, at its alignment.
                    links = ITERATORS[kind]
                    align = max(getattr(element, "alignof", 8), 1)
                    address += (links + align - 1) // align * align
        except (gdb.error, RuntimeError, ValueError):
            return {"container": "iterator"}
        found = self.heap.find_live(address) if address else None
        if found is None:
            return {"container": "iterator"}
        shown = {"ref": f"b{found[0]}"}
        self.pending.append((shown, address, element, found[0]))
        self.edges.append((self.source_now, found[0]))
        self.iterators[id(shown)] = kind.startswith(("_Rb_tree", "_Node"))
        return shown

    def element(self, item, at, path):
        """Remembers where a container's element lives, so that a pointer
        or reference to it is named by its container and index or key."""
        if at is None or not isinstance(item, gdb.Value) or item.address is None:
            return
        gdb_type = item.type.strip_typedefs()
        self.elements.append((int(item.address), gdb_type.sizeof, gdb_type, at[0], at[1] + path))

    def smart_pointer(self, value, gdb_type, kind):
        held = smart_pointer(value, gdb_type)
        if held is None:
            return {"invalid": True}
        if kind != "unique_ptr":
            self.shared_block(value, held)
        return self.render(held)

    def shared_block(self, value, held):
        """A shared_ptr's count block: made with the object by make_shared
        (the block is the object's), or apart (then part of the pointer)."""
        try:
            counts = value["_M_refcount"]["_M_pi"]
            control = int(counts)
        except (gdb.error, RuntimeError):
            return
        if control == 0:
            return
        found = self.heap.containing(control)
        if found is None:
            return
        uses = int(counts.dereference()["_M_use_count"])
        address = int(held)
        target = self.heap.containing(address) if address else None
        if target == found:
            start = self.heap.live[found][0]
            element = held.type.strip_typedefs().target().strip_typedefs()
            if element.sizeof and address - start + element.sizeof <= self.heap.live[found][1]:
                known = self.learned.get(found)
                if known is None or known[1] != address - start:
                    self.learned[found] = (element.unqualified(), address - start, True)
                    self.learned_now = True
                    self.learned_version += 1
        else:
            self.claimed[found] = None
            self.edges.append((self.source_now, found))
        if target is not None:
            self.uses[target] = uses

    def string(self, value):
        pointer = int(value["_M_dataplus"]["_M_p"])
        length = int(value["_M_string_length"])
        found = self.heap.find_live(pointer)
        if found is not None and found[1] == 0:
            self.learn(found[0], None, 0)
            self.string_buffers.add(found[0])
            self.edges.append((self.source_now, found[0]))
        return self.read(pointer, min(length, MAX_TEXT)).decode("utf-8", "replace")

    def read(self, address, size):
        """The bytes at address; gdb.MemoryError where they cannot be read."""
        data = self.memory.read_whole([(address, size)]) if size > 0 else None
        if data is not None:
            return data
        return bytes(gdb.selected_inferior().read_memory(address, size))

    def pointer(self, address, target, value):
        """A pointer as the format writes it, learning the type of the heap
        block it points at. A pointer into a block is finished once the
        whole step has been read (see resolve)."""
        if address == 0:
            return None
        target = target.strip_typedefs()
        found = self.heap.find_live(address)
        if found is not None:
            serial, offset = found
            self.learn_from(serial, offset, target, value)
            shown = {"ref": f"b{serial}"}
            self.pending.append((shown, address, target, serial))
            self.edges.append((self.source_now, serial))
            return shown
        found = self.heap.find_freed(address)
        if found is not None:
            serial, offset = found
            return with_path({"dangling": f"b{serial}"}, self.path_in_block(serial, offset, target))
        place = self.place(address, target)
        if place is not None:
            return place
        if target.code == gdb.TYPE_CODE_FUNC:
            block = gdb.block_for_pc(address)
            if block is not None and block.function is not None and block.start == address:
                return {"function": short_name(block.function.name.split("(")[0])}
            return {"invalid": True}
        if is_byte_char(target):
            # Text outside the heap and the frames: a string literal.
            try:
                return {"text": self.c_string(address)}
            except gdb.MemoryError:
                return {"invalid": True}
        return {"invalid": True}

    def path_in_block(self, serial, offset, target):
        """The path from a block's start to the field or element at offset
        bytes: "" for the block itself, None when there is none."""
        known = self.learned.get(serial)
        if known is None:
            return "" if offset == 0 else None
        gdb_type, first, single = known
        offset -= first
        if gdb_type is None or offset < 0:
            return "" if offset == 0 else None
        blocks = self.heap.live if serial in self.heap.live else self.heap.freed
        size = blocks[serial][1] - first
        element = max(gdb_type.sizeof, 1)
        if not is_row(size // element, single, self.heap.kinds.get(serial) == NEW_ARRAY) or size % element:
            return self.path_in_type(gdb_type, offset, target)
        if offset == 0:
            inner = self.path_in_type(gdb_type, 0, target) if target is not None else ""
            return f"[0]{inner}" if inner else ""
        inner = self.path_in_type(gdb_type, offset % element, target)
        return None if inner is None else f"[{offset // element}]" + inner

    def path_in_type(self, gdb_type, offset, target):
        """path_in_type(), remembered for the type objects that come back at
        every step (learnt types, decoded pointers' targets)."""
        key = (id(gdb_type), offset, id(target))
        found = self.paths.get(key)
        if found is None or found[0] is not gdb_type or found[1] is not target:
            if len(self.paths) > 100000:
                self.paths.clear()
            found = (gdb_type, target, path_in_type(gdb_type, offset, target))
            self.paths[key] = found
        return found[2]

    def resolve(self, pending):
        """Finishes the pointers into blocks, now that every block's type is
        known and the blocks that containers hold are known."""
        for shown, address, target, serial in pending:
            if id(shown) in self.iterators:
                element = self.element_at(address, target) if serial in self.claimed else None
                keyed = self.iterators[id(shown)]
                shown.clear()
                if element is None:
                    shown["container"] = "iterator"
                    continue
                if keyed and element.get("path", "").endswith(".first"):
                    # A map's iterator: the entry, named by its key.
                    element["path"] = element["path"][: -len(".first")]
                shown.update(element)
                continue
            if serial in self.claimed:
                element = self.element_at(address, target)
                owner = self.claimed[serial]
                shown.clear()
                if element is not None:
                    shown.update(element)
                elif owner is not None:
                    shown.update(with_path(owner[0], owner[1]))
                else:
                    shown["invalid"] = True
                continue
            start = self.heap.live[serial][0]
            path = self.path_in_block(serial, address - start, target)
            if path:
                shown["path"] = path
            elif path is None:
                shown["offset"] = address - start

    def element_at(self, address, target):
        best = None
        for start, size, gdb_type, place, path in self.elements:
            if start <= address < start + max(size, 1) and (best is None or size < best[1]):
                best = (start, size, gdb_type, place, path)
        if best is None:
            return None
        start, _size, gdb_type, place, path = best
        inner = path_in_type(gdb_type, address - start, target)
        return with_path(place, path + (inner or ""))

    def unreached(self):
        """Whether some live block is reached by no pointer among the values
        read in this step, from the variables on."""
        if self.kept_edges is not None:
            answer = self.unreached_from_kept()
            if answer is not None:
                return answer
        following = {}
        for source, target in self.edges:
            following.setdefault(source, []).append(target)
        reached, pending = set(), [None]
        while pending:
            for target in following.get(pending.pop(), ()):
                if target not in reached:
                    reached.add(target)
                    pending.append(target)
        return any(serial not in reached for serial in self.heap.live)

    def unreached_from_kept(self):
        """unreached(), where every block was kept from the step before:
        what each block reaches through the blocks stays the same, so it is
        found once for all such steps. None where a pointer outside the
        blocks is in a block (a container's part), which this does not
        follow."""
        first, last, kept = self.kept_edges
        roots = set()
        for source, target in itertools.chain(self.edges[:first], self.edges[last:]):
            if source is not None:
                return None
            roots.add(target)
        if self.closures[0] is not kept:
            following = {}
            for source, target in kept[2]:
                following.setdefault(source, []).append(target)
            self.closures = (kept, {}, following)
        closures, following = self.closures[1], self.closures[2]
        live = len(self.heap.live)
        reached = set()
        for root in roots:
            if root not in closures:
                found, pending = {root}, [root]
                while pending:
                    for target in following.get(pending.pop(), ()):
                        if target not in found:
                            found.add(target)
                            pending.append(target)
                closures[root] = found
            if len(closures[root]) == live:
                return False
            reached |= closures[root]
        return len(reached) != live

    def made_by_program(self, serial):
        caller = self.heap.callers.get(serial, 0)
        if caller not in self.callers:
            sal = gdb.find_pc_line(caller) if caller else None
            self.callers[caller] = bool(sal and sal.symtab and self.is_source(sal.symtab))
        return self.callers[caller]

    def claim(self):
        """The blocks that hold containers' elements and their other parts
        (a hash table's buckets, a deque's map) belong to the containers."""
        for start, _size, _type, place, path in self.elements:
            serial = self.heap.containing(start)
            if serial is not None and serial not in self.claimed:
                self.claimed[serial] = (place, path.rsplit("[", 1)[0] if "[" in path else path)
                self.edges.append((source_of(place), serial))
        for address, size, at in self.containers:
            for word in words(self.read(address, size)):
                serial = self.heap.containing(word)
                if serial is not None and serial not in self.claimed:
                    self.claimed[serial] = at
                    self.edges.append((source_of(at[0]) if at else None, serial))
        for serial in self.string_buffers:
            self.claimed.pop(serial, None)

    def c_string(self, address):
        data = b""
        while len(data) < MAX_TEXT and b"\0" not in data:
            data += self.read(address + len(data), 64)
        return text_before_nul(data)

    def learn_from(self, serial, offset, target, value):
        if target.code == gdb.TYPE_CODE_VOID or target.sizeof == 0:
            return
        if is_byte_char(target):
            if offset == 0:
                self.learn(serial, None, 0)
            return
        # Without a value (a pointer decoded from a block's bytes) the target
        # is never a class with virtual functions: see Layouts.
        through_pointer = value is not None and value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR
        if target.code == gdb.TYPE_CODE_STRUCT and through_pointer:
            # A class with virtual functions: the object's own, most derived type.
            try:
                dynamic = value.dynamic_type.strip_typedefs().target().strip_typedefs()
                if dynamic.code == gdb.TYPE_CODE_STRUCT:
                    target = dynamic
            except (gdb.error, RuntimeError):
                pass
        address, size, is_array = self.heap.live[serial]
        if offset == 0:
            self.learn(serial, target.unqualified(), 0)
        elif is_array and offset == 8 and (size - 8) % target.sizeof == 0:
            # new[] of a type with a destructor keeps the element count in
            # the first 8 bytes and hands out the address after them.
            (count,) = struct.unpack("<Q", self.read(address, 8))
            if count * target.sizeof == size - 8:
                self.learn(serial, target.unqualified(), 8)

    def learn(self, serial, gdb_type, first):
        """Remembers a block's type for the rest of the run. Text (gdb_type
        None) counts as one byte; a larger type that fits wins over a smaller
        one, so a struct wins over a pointer to its first field."""
        size = self.heap.live[serial][1]
        if weight(gdb_type) > size - first:
            return
        known = self.learned.get(serial)
        if known is not None and (known[2] or weight(gdb_type) <= weight(known[0])):
            return
        self.learned[serial] = (gdb_type, first, False)
        self.learned_now = True
        self.learned_version += 1

    def render_heap(self):
        frames = (self.pending, self.elements, self.containers, dict(self.claimed), self.edges)
        blocks = self.render_blocks(frames, not PLAIN)
        if blocks is None:
            # A block drawn as the step before drew it points at a block that
            # a container now holds, which renames the pointer: all anew.
            self.block_cache.clear()
            self.all_kept = None
            blocks = self.render_blocks(frames, False)
        # The scan for lost blocks reads much memory; it is needed only when
        # the values shown leave some block unreached.
        lost = self.lost() if self.unreached() else []
        # Marks go on copies: a block's dict may be the step before's (see
        # cached_block), which must stay as that step was written.
        for serial in self.string_buffers:
            blocks[f"b{serial}"] = dict(blocks[f"b{serial}"], string=True)
        for serial in self.claimed:
            blocks.pop(f"b{serial}", None)
        for serial, uses in self.uses.items():
            if f"b{serial}" in blocks:
                blocks[f"b{serial}"] = dict(blocks[f"b{serial}"], uses=uses)
        for serial in lost:
            if f"b{serial}" in blocks:
                blocks[f"b{serial}"] = dict(blocks[f"b{serial}"], lost=True)
        return blocks

    def render_blocks(self, frames, use_cache):
        """Every live block, its pointers resolved; None when a block reused
        from the step before turns out not to be what it would be now."""
        # Blocks can teach each other's types (a node's next), so render until
        # nothing new was learnt. The pointers and elements found in the
        # frames stay; those found in the blocks are found again each round.
        frames_pending, frames_elements, frames_containers, frames_claimed, frames_edges = frames
        for _ in range(100):
            self.learned_now = False
            self.pending, self.elements = list(frames_pending), list(frames_elements)
            self.containers, self.claimed = list(frames_containers), dict(frames_claimed)
            self.edges = list(frames_edges)
            self.uses = dict(self.frame_uses)
            self.reused, self.fresh = [], []
            self.kept_edges = None
            self.block_bytes = self.read_blocks()
            kept = self.kept_blocks(use_cache)
            if kept is not None:
                blocks = dict(kept[1])
                self.kept_edges = (len(self.edges), len(self.edges) + len(kept[2]), kept)
                self.edges.extend(kept[2])
                self.reused = kept[3]
                break
            blocks = {}
            first_edge = len(self.edges)
            cache, live, found, learned = self.block_cache, self.heap.live, self.block_bytes, self.learned
            if self.live_order[0] != self.heap.seen:
                self.live_order = (self.heap.seen, sorted(live))
            edges, reused = self.edges, self.reused
            for serial in self.live_order[1]:
                # A block's drawing kept from a step before, which most steps
                # keep for most blocks, holds while its learnt type is the
                # same object, its bytes are the same, and so is each block
                # it points at, still live, with the same learnt type (the
                # path of a pointer into it comes from that type). Other
                # blocks made, released or typed change nothing: heap.cpp
                # never gives a block an address a block had before, so a
                # pointer to a released block stays dangling.
                entry = cache.get(serial) if use_cache else None
                if entry is not None and entry[0] is learned.get(serial) and entry[1] == found.get(serial):
                    for target, was in zip(entry[4], entry[2]):
                        if target not in live or learned.get(target) is not was:
                            break
                    else:
                        edges.extend(entry[5])
                        reused.append(entry)
                        blocks[entry[6]] = entry[3]
                        continue
                self.source_now = serial
                blocks[f"b{serial}"] = self.block(serial)
            self.source_now = None
            if use_cache and len(self.reused) == len(blocks) and not self.learned_now:
                # Every block as the step before drew it: so are they all at
                # the next step, while no byte, block or learnt type changes.
                self.all_kept = (self.kept_key(), blocks, self.edges[first_edge:], self.reused)
            if not self.learned_now:
                break
        self.block_bytes = {}
        self.claim()
        world = (self.heap.seen, self.learned_version)
        if self.library_parts[0] != world:
            # Untyped and made by library code: a part of a library value
            # that has no elements to show (a stream's buffer).
            self.library_parts = (world, [serial for serial in self.heap.live
                                          if serial not in self.learned and not self.made_by_program(serial)])
        for serial in self.library_parts[1]:
            self.claimed.setdefault(serial, None)
        self.resolve(self.pending)
        # A pointer into a block that a container holds is named after the
        # container's element, which the frames tell: never kept.
        if self.claimed and any(target in self.claimed for entry in self.reused for target in entry[4]):
            return None
        for serial, entry in self.fresh:
            if not any(target in self.claimed for target in entry[4]):
                self.block_cache[serial] = entry
        return blocks

    def kept_key(self):
        # The bytes' dict itself, not its id: ids of dead objects are reused.
        return (self.heap.seen, self.learned_version, self.block_bytes)

    def kept_blocks(self, use_cache):
        """What the last step kept of every block (see render_blocks), when
        nothing they depend on has changed; else None. read_blocks returns
        the same bytes object while no byte changes."""
        key = self.kept_key()
        if (PLAIN or not use_cache or self.all_kept is None or self.all_kept[0][:2] != key[:2]
                or self.all_kept[0][2] is not key[2]):
            self.all_kept = None
            return None
        return self.all_kept

    def cached_block(self, serial, layout, first, single, known):
        """decoded_block(), and what render_blocks needs to keep the drawing
        for later steps while nothing it depends on changes (see render_blocks;
        render_blocks also checks that none of the blocks it points at is a
        container's). A block with a pointer anywhere but into a block (a
        variable, a function, text) is never kept; nor is one whose reading
        taught a type, which it might not teach again."""
        data = self.block_bytes.get(serial)
        world = self.learned_version
        edges = len(self.edges)
        self.keepable = True
        shown = self.decoded_block(serial, layout, first, single)
        if data is not None and self.keepable and world == self.learned_version:
            targets = [target for _source, target in self.edges[edges:]]
            knowns = tuple(self.learned.get(target) for target in targets)
            self.fresh.append((serial, (known, data, knowns, shown, targets, self.edges[edges:], f"b{serial}")))
        return shown

    def block(self, serial):
        address, size, made_array = self.heap.live[serial]
        known = self.learned.get(serial)
        at = ({"ref": f"b{serial}"}, "")
        if known is None:
            return {"type": None, "size": size}
        gdb_type, first, single = known
        if gdb_type is None:
            text = text_before_nul(self.read(address, min(size, MAX_TEXT)))
            return {"type": "char[]", "text": text}
        span = self.spans.get(serial)
        layout = span[1] if span is not None and span[0] is known else self.layouts.get(gdb_type)
        if layout is not None:
            try:
                return self.cached_block(serial, layout, first, single, known)
            except gdb.MemoryError:
                pass  # shown through gdb.Value, which marks what cannot be read
        element = gdb_type.sizeof
        start = gdb.Value(address + first).cast(gdb_type.pointer())
        count = (size - first) // element
        if is_row(count, single, made_array) and (size - first) % element == 0:
            items = listed(count, lambda index: self.value(start[index], deeper(at, f"[{index}]")))
            return {"type": type_name(gdb_type) + "[]", "items": items}
        shown = self.value(start.dereference(), at)
        plain = gdb_type.strip_typedefs()
        if plain.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION) and not is_string(plain):
            if isinstance(shown, dict) and not is_pointer_form(shown) and "container" not in shown:
                return {"type": type_name(gdb_type), "fields": shown}
        return {"type": type_name(gdb_type), "value": shown}

    def decoded_pointer(self, address, target):
        """pointer(), for a pointer decoded from a block's bytes; target is
        a Target."""
        found = self.heap.find_live(address) if address else None
        if found is None:
            if address and self.heap.find_freed(address) is None:
                self.keepable = False  # a variable, a function, text: see cached_block
            return self.pointer(address, target.plain, None)
        serial, offset = found
        if offset == 8 and self.heap.live[serial][2]:
            self.keepable = False  # learn_from reads the count of new[] there
        if not target.learns:
            pass  # learn_from learns nothing from a void*
        elif offset == 0 and not target.byte_char:
            # learn_from's learn(), asked first whether it would change anything.
            known = self.learned.get(serial)
            if known is None or not (known[2] or target.size <= weight(known[0])):
                self.learn(serial, target.unqualified, 0)
        else:
            self.learn_from(serial, offset, target.plain, None)
        shown = {"ref": f"b{serial}"}
        self.pending.append((shown, address, target.plain, serial))
        self.edges.append((self.source_now, serial))
        return shown

    def decoded_block(self, serial, layout, first, single):
        """block(), for a type that Layouts decodes from the block's bytes,
        read with the other blocks' in one go (see render_heap)."""
        address, size, made_array = self.heap.live[serial]
        data = self.block_bytes.get(serial)
        if data is None or len(data) != block_span(layout, size, first, single):
            data = self.read(address, block_span(layout, size, first, single))
        element = layout.size
        count = (size - first) // element
        if is_row(count, single, made_array) and (size - first) % element == 0:
            decode = layout.decode
            items = listed(count, lambda index: decode(self, data, first + index * element))
            return {"type": layout.name + "[]", "items": items}
        shown = layout.decode(self, data, first)
        if layout.is_struct and isinstance(shown, dict) and POINTER_FORM.isdisjoint(shown):
            return {"type": layout.name, "fields": shown}
        return {"type": layout.name, "value": shown}

    def read_blocks(self):
        """The bytes of every live block whose type Layouts decodes, as far
        as decoded_block shows them, all read at once; the very bytes
        objects of the last read when no byte has changed."""
        # What to read changes only with the blocks and their learnt types.
        world = (self.heap.seen, self.learned_version)
        if self.wanted[0] == world:
            wanted, serials = self.wanted[1], self.wanted[2]
        else:
            wanted, serials = [], []
            for serial, (address, size, _is_array) in self.heap.live.items():
                known = self.learned.get(serial)
                if known is None or known[0] is None:
                    continue
                span = self.spans.get(serial)
                if span is None or span[0] is not known:
                    layout = self.layouts.get(known[0])
                    span = (known, layout,
                            None if layout is None else block_span(layout, size, known[1], known[2]))
                    self.spans[serial] = span
                if span[2] is not None:
                    wanted.append((address, span[2]))
                    serials.append(serial)
            # Blocks lie close together: where they do, one range from the
            # first to the end of the last is read, far cheaper than one a block.
            around = None
            if wanted:
                low = min(address for address, _length in wanted)
                high = max(address + length for address, length in wanted)
                if high - low <= max(4 * sum(length for _address, length in wanted), 1 << 16):
                    around = [(low, high - low)]
            self.wanted = (world, wanted, serials, around)
        around = self.wanted[3]
        last_wanted, last_whole, last_found = self.last_read
        if self.quiet_step and last_wanted is wanted:
            return last_found  # no byte can have changed: see at_line
        whole = self.memory.read_whole(around or wanted)
        if whole is not None and wanted == last_wanted and whole == last_whole:
            return last_found
        if whole is None:
            found = self.memory.read_many(wanted)
        elif around:
            low = around[0][0]
            found = [whole[address - low:address - low + length] for address, length in wanted]
        else:
            found = self.memory.split(wanted, whole)
        if found is None:
            return {}
        result = dict(zip(serials, found))
        self.last_read = (wanted, whole, result)
        return result

    # --- lost blocks

    def find_roots(self):
        """The address ranges of the loaded files' data, once the program
        runs: with the stack and the registers, where valgrind looks for
        pointers before it calls a block lost."""
        text = gdb.execute("info files", to_string=True)
        self.roots = []
        for line in text.splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[1] == "-" and parts[3] == "is" and parts[4] in ROOT_SECTIONS:
                self.roots.append((int(parts[0], 16), int(parts[2], 16)))
        self.stack_top = None
        try:
            with open(f"/proc/{gdb.selected_inferior().pid}/maps", encoding="ascii") as maps:
                for line in maps:
                    if line.rstrip().endswith("[stack]"):
                        self.stack_top = int(line.split("-")[1].split()[0], 16)
        except OSError:
            pass

    def lost(self):
        """The blocks that no pointer reaches, as valgrind counts "definitely"
        and "indirectly lost": a word that points at or into a block, on the
        stack, in a register or in the data of the program and its libraries,
        keeps it, and so do the words of every block kept."""
        if not self.heap.live:
            return []
        # The registers too: a block being built may be held there only
        # (new Entry{...} before its pointer is stored).
        pending = []
        frame = gdb.newest_frame()
        sp = int(frame.read_register("rsp"))
        kept = self.live_slots(frame, sp) if self.stack_top is not None and sp < self.stack_top else None
        registers = REGISTERS
        if kept is not None:
            # At a statement's start (-O0 keeps no value in a register from
            # one statement to the next) only the value being returned (at a
            # closing brace) and an older frame's registers, which a callee
            # saves, can be live; main has no older frame of the program.
            registers = RETURNED if len(self.stack) == 1 else RETURNED + CALLEE_SAVED
        for register in registers:
            try:
                pending.append(int(frame.read_register(register)) & 0xFFFFFFFFFFFFFFFF)
            except (gdb.error, ValueError, RuntimeError):
                pass
        ranges = list(self.roots)
        if kept is not None:
            ranges.extend(kept)
        elif self.stack_top is not None and sp < self.stack_top:
            ranges.append((sp, self.stack_top))
        for start, end in ranges:
            try:
                pending.extend(words(self.read(start, end - start)))
            except gdb.MemoryError:
                continue
        reached = set()
        low = self.heap.index[0][0]
        high = self.heap.index[-1][0] + max(size for _a, size, _k in self.heap.live.values())
        while pending:
            word = pending.pop()
            if word < low or word >= high:
                continue
            serial = self.heap.containing(word)
            if serial is None or serial in reached:
                continue
            reached.add(serial)
            address, size, _kind = self.heap.live[serial]
            if size >= 8:
                pending.extend(words(self.read(address, size)))
        return [serial for serial in self.heap.live if serial not in reached]

    def live_slots(self, frame, sp):
        """The stack the scan for lost blocks reads, when the newest frame
        stands at the start of a statement: there the slots of the earlier
        statements' temporaries are dead, and an address g++ left in one
        (`new Node{1, new Node{2, nullptr}}`) must not keep a block valgrind
        would call lost once the frame is gone. So of that frame only its
        variables are read (and what its references refer to, which can be a
        temporary they keep alive); every older frame, whole. None where the
        stop is inside a statement: its temporaries may be live."""
        start = self.line_starts.get(frame.pc())
        if start is None and frame.pc() not in self.pass_starts:
            return None
        if start is not None and not begins_statement(*start):
            return None
        try:
            # Where the frame ends: its caller's stack pointer, which is the
            # frame pointer and the return address above it at -O0.
            top = int(frame.read_register("rbp")) + 16
            block = frame.block()
        except (gdb.error, RuntimeError):
            return None
        if not sp < top <= self.stack_top:
            return None
        ranges = [(top, self.stack_top)]
        while block is not None:
            for symbol in block:
                if not (symbol.is_variable or symbol.is_argument):
                    continue
                try:
                    value = symbol.value(frame)
                    places = [value]
                    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                        places.append(value.referenced_value())
                    for place in places:
                        if place.type.strip_typedefs().sizeof == 0:
                            return None  # an array whose length the type does not hold
                        if place.address is not None:
                            address = int(place.address)
                            size = max(place.type.strip_typedefs().sizeof, 8)
                            if sp <= address < top:
                                ranges.append((address, min(address + size, top)))
                except (gdb.error, RuntimeError, ValueError):
                    return None  # a variable that cannot be placed: read it all
            if block.function is not None:
                break
            block = block.superblock
        return ranges


class CallBreakpoint(gdb.Breakpoint):
    """On a function's first instruction: the frame its call makes is new,
    whatever its id (see Tracer.kept_frames)."""

    def __init__(self, location, tracer):
        super().__init__(location, internal=True)
        self.tracer = tracer

    def stop(self):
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
        tracer.watches.add(self)

    def stop(self):
        value = self.return_value
        if value is not None:
            self.tracer.pending_return = (self.name, value)
        return False

    def out_of_scope(self):
        pass


REGISTERS = ("rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12",
             "r13", "r14", "r15")
CALLEE_SAVED = ("rbx", "r12", "r13", "r14", "r15")
RETURNED = ("rax", "rdx")
SMART_POINTER_KINDS = ("unique_ptr", "shared_ptr", "weak_ptr")
# Library types whose elements live in blocks of their own.
HEAP_CONTAINERS = {
    "vector", "deque", "list", "forward_list", "map", "multimap", "set", "multiset",
    "unordered_map", "unordered_multimap", "unordered_set", "unordered_multiset",
    "queue", "stack", "priority_queue",
}


def range_element(begin, wanted):
    """The element a range-for's iterator is at, as the loop's variable of
    type `wanted` would hold it: a reference to it, or a copy that is no
    place in memory of its own."""
    try:
        current = begin
        if current.type.strip_typedefs().code != gdb.TYPE_CODE_PTR:
            current = current["_M_current"]  # a vector's, string's or array's iterator
        element = current.dereference()
        if wanted.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            if not same_type(element.type, wanted.strip_typedefs().target()):
                return None
            return element.reference_value()
        if not same_type(element.type, wanted):
            return None
        memory = gdb.selected_inferior().read_memory(int(element.address), wanted.sizeof)
        return gdb.Value(bytes(memory), wanted)
    except (gdb.error, RuntimeError):
        return None


FLUSH_SECONDS = 0.05
JUMP = re.compile(r"^j[a-z]+\s+(0x[0-9a-f]+)\b")
CALL = re.compile(r"\bcall")
DIRECT_CALL = re.compile(r"^call\s+(0x[0-9a-f]+)\b")
INDIRECT_JUMP = re.compile(r"\bjmp\s+\*")
# Instructions after which the code does not run on into the next one.
FLOW_ENDS = re.compile(r"^(?:\w+\s+)?(?:jmp|ret|ud2|hlt)\b")
LOOP_WORD = re.compile(r"\b(for|while)\b")
QUOTED = re.compile(r"\"(?:\\.|[^\"\\])*\"|'(?:\\.|[^'\\])*'")


# A line that ends a statement, or opens or closes a block (not a braced
# initialiser: `new Node{` goes on with the same statement).
STATEMENT_END = re.compile(
    r"(?:[;}]|(?:^|\)|\belse|\bdo|\btry|\b(?:struct|class|union|enum|namespace)\b[^=]*)\s*\{)\s*$")


def begins_statement(path, line):
    """Whether a line starts a statement: the code before it ends one (or
    opens or closes a block), so no temporary of an earlier line is live."""
    for number in range(line - 1, 0, -1):
        text = code_of(source_line(path, number)).strip()
        if text.startswith("#"):
            continue
        if text:
            return STATEMENT_END.search(text) is not None
    return True


def code_of(text):
    """A line without its comment and the text of its literals."""
    return QUOTED.sub('""', text).split("//")[0]


# Instructions that may change memory other than the running frame's
# without naming it as their last operand, or whose effect is unknown here.
WRITES_ANYWHERE = re.compile(r"^(?:\w+\s+)*(?:call|syscall|sysenter|int\d?|rep|repz|repnz|stos|movs|cmps|scas|lods"
                             r"|ret|leave|enter|jmp\s+\*|xchg|xadd|cmpxchg|push[a-z]*\s+\S*\(|pop[a-z]*\s+\S*\()\b")
# Those that name memory last and only read it.
READS_ONLY = re.compile(r"^(?:cmp|test|bt|push|nop|prefetch|mul|imul|div|idiv|ucomis|comis|j)[a-z]*\s")
MEMORY_LAST = re.compile(r",?\s*(?:[-\w]*:)?(-?(?:0x)?[0-9a-f]*)\(([^)]*)\)\s*(?:#.*)?$")
FRAME_REGISTERS = ("%rbp", "%rsp")


def writes_outside_frame(text):
    """Whether an instruction (gdb's AT&T text) may write memory other than
    the running frame's: through a register other than the frame's, to an
    absolute address, or in a way not written in its operands."""
    if WRITES_ANYWHERE.match(text):
        return True
    operands = text.split(None, 1)
    if len(operands) < 2:
        return False
    memory = MEMORY_LAST.search(operands[1].split("#")[0].rstrip())
    if memory is None:
        return False
    if READS_ONLY.match(text):
        return False
    base = memory.group(2).split(",")[0].strip()
    return base not in FRAME_REGISTERS


def frame_only_paths(code, stops):
    """The breakpoints from which the program, until it reaches the next
    one, can write no memory but the running frame's: no call, no return,
    no write through a pointer. After such a stretch the heap, the output
    and the input are as they were at the stop before. code is read_code's
    instructions, stops the breakpoints' addresses."""
    clean = set()
    for start in stops:
        pending, seen = [start], set()
        while pending:
            address = pending.pop()
            if address in seen or (address in stops and address != start):
                continue
            seen.add(address)
            found = code.get(address)
            if found is None or writes_outside_frame(found[0]):
                break
            text, after = found
            jump = JUMP.match(text)
            if jump is not None:
                pending.append(int(jump.group(1), 16))
                if not text.startswith("jmp"):
                    pending.append(after)
            elif text.startswith(("jmp", "hlt", "ud2")):
                break
            else:
                pending.append(after)
        else:
            clean.add(start)
    return clean


def read_code(lines):
    """What the line table does not say, read from the code itself.

    The pass starts: the targets of jumps back inside one line, where each
    pass of a loop written on one line starts. The line table has no entry
    there, so without a breakpoint of its own the whole loop would be one
    step.

    The early closing braces: entries that g++ gives a function's last line
    though they run before its body is done (the temporaries of a braced
    list, `std::vector<std::string> v{"a", "b"};`, are built and destroyed
    there). A stop there would show the closing brace before the line that
    runs them.

    The quiet entries: entries that only the line's own code before them
    runs into, with no call on the way and no jump to them. A stop there
    never starts a step (see is_new_stop), so they get no breakpoint.

    `lines` holds (pc, line, start and end of its function, file) for each
    entry."""
    lines = sorted(set(lines))
    arch = gdb.selected_inferior().architecture()
    passes, early, firsts = set(), set(), {}
    functions = {}
    texts = {}
    targets = {}  # function start -> the targets of its jumps; None where one jumps through a register
    ends = {}  # entry pc -> (whether its code calls anything, its last instruction's text)
    pcs_seen = {}
    code = {}  # address -> (instruction's text, the address after it)
    calls = {}  # the address after a direct call -> (the address it calls, its function's start)
    for index, (pc, line, function_start, function_end, path) in enumerate(lines):
        end = function_end
        if index + 1 < len(lines) and lines[index + 1][0] < end:
            end = lines[index + 1][0]
        entry = {"pc": pc, "line": line, "ret": False}
        runs = functions.setdefault(function_start, [])
        # A line's code can be several entries in a row (a for's head, then
        # its jump to the condition).
        if not runs or runs[-1][-1]["line"] != line:
            runs.append([])
            firsts[pc] = (path, line)
        runs[-1].append(entry)
        pcs_seen[pc] = pcs_seen.get(pc, 0) + 1
        if end <= pc:
            continue
        run_start = runs[-1][0]["pc"]
        jumps = targets.setdefault(function_start, set())
        calls_here, text = False, ""
        for instruction in arch.disassemble(pc, end - 1):
            text = instruction["asm"]
            code[instruction["addr"]] = (text, instruction["addr"] + instruction["length"])
            if text.startswith("ret"):
                entry["ret"] = True
            if CALL.search(text):
                calls_here = True
                direct = DIRECT_CALL.match(text)
                if direct is not None:
                    calls[instruction["addr"] + instruction["length"]] = (int(direct.group(1), 16), function_start)
            if INDIRECT_JUMP.search(text):
                targets[function_start] = jumps = None
            match = JUMP.match(text)
            if match is None:
                continue
            target = int(match.group(1), 16)
            if jumps is not None:
                jumps.add(target)
            if not run_start < target < instruction["addr"]:
                continue
            # Only a loop the line writes: the compiler's own loops (building
            # or destroying an array's elements) are no passes of the program.
            if (path, line) not in texts:
                texts[path, line] = LOOP_WORD.search(code_of(source_line(path, line))) is not None
            if texts[path, line]:
                passes.add(target)
        ends[pc] = (calls_here, text)
    quiet = set()
    for function_start, runs in functions.items():
        jumps = targets.get(function_start)
        if jumps is None:
            continue
        for run in runs:
            for before, entry in zip(run, run[1:]):
                calling, last = ends.get(before["pc"], (True, ""))
                # Not after a function's first entry, its frame's setup, which
                # gets no breakpoint of its own (a function on one line).
                if (before["pc"] != function_start and entry["pc"] not in jumps
                        and not calling and not FLOW_ENDS.match(last)
                        and pcs_seen[entry["pc"]] == 1 and pcs_seen[before["pc"]] == 1):
                    quiet.add(entry["pc"])
    for runs in functions.values():
        closing = next((index for index, run in enumerate(runs) if any(entry["ret"] for entry in run)), None)
        if closing is None:
            continue
        # The closing brace's own code follows the first code of the last
        # line before it (the landing pads after it have earlier lines too).
        last_line = runs[closing][0]["line"]
        before = [run[0]["line"] for run in runs if run[0]["line"] < last_line]
        if not before:
            continue
        last_statement = next(index for index, run in enumerate(runs) if run[0]["line"] == max(before))
        for run in runs[:last_statement]:
            if run[0]["line"] == last_line:
                early.update(entry["pc"] for entry in run)
    # Where a call returns, unless something jumps there too (a jump through
    # a register stays inside its function).
    jumped_to = set().union(*(jumps for jumps in targets.values() if jumps is not None))
    returns = {after: called for after, (called, start) in calls.items()
               if after not in jumped_to and targets.get(start) is not None}
    return passes, early, firsts, quiet - passes, code, returns, targets


# The library's iterators, by template name, with the bytes of links in
# their nodes before the element (a vector's and a deque's point at it).
ITERATORS = {
    "__normal_iterator": 0,
    "_Deque_iterator": 0,
    "_List_iterator": 16,
    "_List_const_iterator": 16,
    "_Fwd_list_iterator": 8,
    "_Fwd_list_const_iterator": 8,
    "_Rb_tree_iterator": 32,
    "_Rb_tree_const_iterator": 32,
    "_Node_iterator": 8,
    "_Node_const_iterator": 8,
}


def is_library(gdb_type):
    return str(gdb_type.unqualified()).startswith(("std::", "__gnu_cxx::"))


def library_kind(gdb_type):
    """"vector" for std::vector<int>: the template's name as the program
    writes it, without std:: and the library's inner namespaces."""
    name = str(gdb_type.unqualified()).split("<", 1)[0]
    return name.split("::")[-1]


def count_of(printer):
    """The number of elements a printer's summary gives ("with 3 elements",
    "of length 3")."""
    try:
        text = str(printer.to_string())
    except (gdb.error, RuntimeError):
        return 0
    for marker in ("with ", "of length "):
        if marker in text:
            digits = text.split(marker, 1)[1].split()[0]
            if digits.isdigit():
                return int(digits)
    return 0


def key_text(key):
    """A map's key as it is written between brackets: m["apple"], m[3]."""
    if isinstance(key, bool):
        return "true" if key else "false"
    if isinstance(key, (int, float)):
        return str(key)
    return json.dumps(key, ensure_ascii=False)


def source_of(place):
    """The block a place is in, or None for a variable's."""
    ref = place.get("ref") if isinstance(place, dict) else None
    return int(ref[1:]) if ref else None


def deeper(at, step):
    """The place of a value's field or element; at is (place, path) or None."""
    return None if at is None else (at[0], at[1] + step)


def with_path(place, path):
    """A pointer to place, to the field or element path inside it; a path
    that cannot be named (None) is left out."""
    return dict(place, path=path) if path else dict(place)


def same_type(one, other):
    return one.strip_typedefs().unqualified() == other.strip_typedefs().unqualified()


def path_in_type(gdb_type, offset, target=None):
    """How the program names what lies offset bytes into a value of
    gdb_type: "" for the value itself, ".next", "[2]", "[2].data"; None
    when no field or element starts there. A pointer of type target names
    the outermost value of its type there; without one, the innermost."""
    gdb_type = gdb_type.strip_typedefs()
    if offset == 0 and target is not None and (
        target.code == gdb.TYPE_CODE_VOID
        or is_byte_char(target)
        or same_type(gdb_type, target)
    ):
        return ""
    if gdb_type.code == gdb.TYPE_CODE_ARRAY:
        element = gdb_type.target().strip_typedefs()
        if offset == 0:
            # A pointer to an array's first element points at the array; one
            # to a field of it (&a[0].age) at that field.
            inner = path_in_type(element, 0, target) if target is not None else ""
            return f"[0]{inner}" if inner else ""
        if element.sizeof == 0:
            return None
        inner = path_in_type(element, offset % element.sizeof, target)
        return None if inner is None else f"[{offset // element.sizeof}]" + inner
    if gdb_type.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        if library_kind(gdb_type) == "array" and is_library(gdb_type):
            return path_in_type(gdb_type["_M_elems"].type, offset, target)
        if is_library(gdb_type):
            return "" if offset == 0 else None
        for field in gdb_type.fields():
            if not hasattr(field, "bitpos") or field.artificial:
                continue
            start = field.bitpos // 8
            size = field.type.strip_typedefs().sizeof
            if start <= offset < start + max(size, 1):
                inner = path_in_type(field.type, offset - start, target)
                if inner is None:
                    continue
                if field.is_base_class or not field.name:
                    return inner
                return "." + field.name + inner
    return "" if offset == 0 else None


def words(data):
    """The 8-byte words of data, as valgrind reads memory for pointers."""
    whole = len(data) // 8 * 8
    return struct.unpack(f"<{whole // 8}Q", data[:whole])


POINTER_FORM = frozenset(("ref", "dangling", "frame", "global", "invalid", "text"))


def is_pointer_form(shown):
    return any(key in shown for key in POINTER_FORM)


SMART_POINTERS = ("std::unique_ptr<", "std::shared_ptr<", "std::weak_ptr<")


def smart_pointer(value, gdb_type):
    """The pointer a std::unique_ptr, shared_ptr or weak_ptr holds, found as
    its one member of type T*, wherever the library keeps it."""
    if not str(gdb_type).startswith(SMART_POINTERS):
        return None
    try:
        held = gdb_type.template_argument(0).strip_typedefs()
    except (gdb.error, RuntimeError):
        return None
    if held.code == gdb.TYPE_CODE_ARRAY:
        held = held.target().strip_typedefs()  # unique_ptr<T[]> holds a T*
    wanted = held.pointer()
    pending = [value]
    while pending:
        current = pending.pop(0)
        for field in current.type.strip_typedefs().fields():
            if not hasattr(field, "bitpos"):
                continue
            member = current[field]
            member_type = member.type.strip_typedefs()
            if member_type.code == gdb.TYPE_CODE_PTR and member_type == wanted:
                return member
            if member_type.code == gdb.TYPE_CODE_STRUCT:
                pending.append(member)
    return None


PAGE = 4096


def access(frame):
    """"reads" or "writes", from the instruction that faulted: in gdb's
    AT&T syntax a memory operand last is written to."""
    try:
        instruction = frame.architecture().disassemble(frame.pc())[0]["asm"]
    except (gdb.error, RuntimeError, IndexError):
        return "uses"
    operands = instruction.split(None, 1)[1] if " " in instruction.strip() else ""
    if "(" not in operands:
        return "uses"
    if "," not in operands:
        return "uses"
    last = operands.rsplit(",", 1)[1]
    return "writes" if "(" in last else "reads"


# A place as a line names it: a name, then fields, arrows and subscripts of a
# name or a number. A call is never read, so naming runs none of the program.
CHAIN = re.compile(r"[A-Za-z_]\w*(?:\s*(?:->|\.)\s*[A-Za-z_]\w*|\s*\[\s*\w+\s*\])*")
LINK = re.compile(r"\s*(->|\.)\s*([A-Za-z_]\w*)|\s*\[\s*(\w+)\s*\]")


def null_access(frame, address, base=0):
    """What the frame's line reached through a null pointer (or, with base
    UNSET, a pointer never given a value), as a sentence ends: "`data`
    through `p->next`, which is null", from the first place on the line that
    holds base and has at that offset what was read; None when no place
    written on the line holds it."""
    which = "which is null" if base == 0 else "which was never given a value"
    sal = frame.find_sal()
    if sal.symtab is None:
        return None
    code = source_line(sal.symtab.fullname(), sal.line).split("//", 1)[0]
    frame.select()
    fallback = None
    for found in CHAIN.finditer(code):
        if found.start() > 0 and code[found.start() - 1] in ".>":
            continue  # inside a longer chain, which is read whole
        chain = found.group(0)
        first = re.match(r"[A-Za-z_]\w*", chain)
        value = look_up(first.group(0))
        written = first.group(0)
        dereferenced = code[: found.start()].rstrip().endswith("*")
        for link in LINK.finditer(chain, first.end()):
            if value is None:
                break
            arrow, member, index = link.groups()
            if index is not None and value.type.strip_typedefs().code == gdb.TYPE_CODE_ARRAY:
                value = look_up_in(value, None, index)
            elif arrow == "->" or index is not None:
                held = raw_pointer(value)
                if held is None:
                    value = None
                    break
                if int(held) == base:
                    if arrow == "->":
                        shown = f"`{member}` through `{written}`, {which}"
                        if member_offset(held.type.target(), member) == address - base:
                            return shown
                    else:
                        shown = f"through `{written}`, {which}"
                    fallback = fallback or shown
                    value = None
                    break
                value = look_up_in(held, member, index)
            else:
                value = look_up_in(value, member, None)
            written = (written + (arrow + member if arrow else f"[{index}]"))
        if value is None:
            continue
        plain = value.type.strip_typedefs()
        if plain.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            try:
                if base == 0 and int(value.referenced_value().address) == 0:
                    return f"`{written}`, a reference to nothing"
            except (gdb.error, RuntimeError, TypeError):
                pass
        elif dereferenced:
            held = raw_pointer(value)
            if held is not None and int(held) == base:
                fallback = fallback or f"through `{written}`, {which}"
    return fallback


# What a local pointer holds before the program gives it a value: an address
# where nothing is ever mapped, so that using it faults on its line, as it
# would in most runs alone, instead of writing over whatever the stack held.
UNSET = 0x0BAD_DEAD_0000


def poison_pointers(frame, pointers):
    """Fills the pointer variables of a frame that has just been entered,
    none of whose locals has run its declaration yet, with UNSET: those of
    the function's blocks, pointers(function's block) -> (the pc of its first
    statement, [(symbol, how many pointers it holds)])."""
    try:
        function = frame.block()
        while function.function is None:
            function = function.superblock
        first, symbols = pointers(function)
        # Only at the function's first statement, past its prologue.
        if not symbols or frame.pc() != first:
            return
        low = int(frame.read_register("rsp")) - 128  # a leaf function's locals: the red zone
        high = int(frame.read_register("rbp"))
    except (gdb.error, RuntimeError, AttributeError):
        return
    for symbol, count in symbols:
        try:
            address = int(symbol.value(frame).address)
        except (gdb.error, RuntimeError, TypeError):
            continue
        if low <= address and address + 8 * count <= high:
            gdb.selected_inferior().write_memory(address, struct.pack("<Q", UNSET) * count)


def pointer_variables(blocks):
    """(symbol, how many pointers it holds) for each variable of the blocks
    that is a pointer or an array of them."""
    found = []
    for block in blocks:
        for symbol in block:
            if not symbol.is_variable or symbol.is_argument:
                continue
            gdb_type = symbol.type.strip_typedefs() if symbol.type is not None else None
            count = 1
            while gdb_type is not None and gdb_type.code == gdb.TYPE_CODE_ARRAY \
                    and gdb_type.target().sizeof:
                count *= gdb_type.sizeof // gdb_type.target().sizeof
                gdb_type = gdb_type.target().strip_typedefs()
            if gdb_type is not None and gdb_type.code == gdb.TYPE_CODE_PTR \
                    and gdb_type.sizeof == 8:
                found.append((symbol, count))
    return found


# A subscript of an array variable by a name or a number: `a[i]`, not
# `s.a[i]` nor `p->a[i]`, whose arrays the line reaches through other values.
SUBSCRIPT = re.compile(r"(?<![\w.>])([A-Za-z_]\w*)\s*\[\s*(\w+)\s*\](\s*(?:[-+*/%&|^]?=(?!=)|\+\+|--))?")
# Lines whose subscripts may not all run, or run only after the line changed them.
MAYBE_NOT_RUN = re.compile(
    r"&&|\|\||\?|\bsizeof\b|\b(?:if|for|while|switch|case|do)\b|&\s*\w+\s*\[|\]\s*\(")


def array_overrun(frame, sal):
    """The sentence end for a line about to read or write an element of a
    local or global array outside it ("writes `a[4]`, past the end of `a`:
    it holds 4 elements, [0] to [3]"): such a write lands on another
    variable without a fault. Only for lines every part of which runs, with
    an index that is a name or a number; None otherwise."""
    if sal.symtab is None:
        return None
    lines = source_lines(sal.symtab.fullname())
    code = lines[sal.line - 1].split("//", 1)[0].strip() if 0 < sal.line <= len(lines) else ""
    if "[" not in code or not code.endswith(";") or MAYBE_NOT_RUN.search(code):
        return None
    for name, index, assigned in SUBSCRIPT.findall(code):
        if re.search(r"(\+\+|--)\s*" + index + r"\b|\b" + index + r"\s*(\+\+|--)", code):
            continue  # the line changes the index itself
        frame.select()
        array = look_up(name)
        if array is None or array.type.strip_typedefs().code != gdb.TYPE_CODE_ARRAY:
            continue
        try:
            symbol = gdb.lookup_symbol(name)[0]
        except (gdb.error, RuntimeError):
            continue
        if symbol is None or symbol.line == sal.line:
            continue  # its declaration, `int a[3] = ...`, whose [3] is its length
        if index.isdigit():
            position = int(index)
        else:
            held = look_up(index)
            kinds = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM)
            if held is None or held.type.strip_typedefs().code not in kinds:
                continue
            position = int(held)
        low, high = array.type.strip_typedefs().range()
        if low <= position <= high:
            continue
        action = "writes" if assigned else "reads"
        side = "past the end" if position > high else "before the start"
        return (f"{action} `{name}[{position}]`, {side} of `{name}`: it holds "
                f"{listed_count(high - low + 1)}, [0] to [{high}]")
    return None


def look_up(name):
    try:
        value = gdb.parse_and_eval(name)
    except (gdb.error, RuntimeError):
        return None
    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_FUNC, gdb.TYPE_CODE_METHOD):
        return None
    return value


def raw_pointer(value):
    """The address a pointer, an array or a smart pointer holds."""
    gdb_type = value.type.strip_typedefs()
    if gdb_type.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
        value = value.referenced_value()
        gdb_type = value.type.strip_typedefs()
    if gdb_type.code == gdb.TYPE_CODE_PTR:
        return value
    if gdb_type.code == gdb.TYPE_CODE_STRUCT:
        return smart_pointer(value, gdb_type)
    return None


def look_up_in(pointer_or_value, member, index):
    """The member or element a link of a chain reaches; None when gdb would
    have to run code (an operator[]) or cannot read it."""
    try:
        if index is None:
            value = pointer_or_value
            if value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR:
                value = value.dereference()
            return value[member]
        position = int(index) if index.isdigit() else look_up(index)
        return None if position is None else pointer_or_value[int(position)]
    except (gdb.error, RuntimeError, TypeError, ValueError):
        return None


def member_offset(gdb_type, member):
    gdb_type = gdb_type.strip_typedefs()
    if gdb_type.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return None
    for field in gdb_type.fields():
        if not hasattr(field, "bitpos"):
            continue
        if field.name == member:
            return field.bitpos // 8
        if field.is_base_class or not field.name:
            inner = member_offset(field.type, member)
            if inner is not None:
                return field.bitpos // 8 + inner
    return None


@functools.lru_cache(maxsize=None)
def source_lines(path):
    """A program's file as lines, read once: it is looked at every step."""
    try:
        with open(path, encoding="utf-8", errors="replace") as source:
            return source.read().splitlines()
    except OSError:
        return []


def source_line(path, line):
    lines = source_lines(path)
    return lines[line - 1] if 0 < line <= len(lines) else ""


def listed_count(count):
    return "1 element" if count == 1 else f"{count} elements"


def listed(count, item):
    """item(0), item(1) ... for an array of count items, cut after MAX_ITEMS."""
    items = [item(index) for index in range(min(count, MAX_ITEMS))]
    if count > MAX_ITEMS:
        items.append({"more": count - MAX_ITEMS})
    return items


def weight(learned_type):
    return 1 if learned_type is None else learned_type.sizeof


def is_main(symbol):
    return symbol.name == "main" or symbol.name.startswith("main(")


def is_const(gdb_type):
    text = str(gdb_type)
    return text.startswith("const ") or text.endswith(" const")


def quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


class Memory:
    """Reads many ranges of the stopped program's memory in one system call
    (process_vm_readv), far faster than a read through gdb for each; gdb's
    reads where that call is refused."""

    IOV_MAX = 1024

    def __init__(self, pid):
        self.pid = pid
        try:
            call = ctypes.CDLL(None, use_errno=True).process_vm_readv
        except (OSError, AttributeError):
            call = None
        else:
            call.restype = ctypes.c_ssize_t
            call.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p,
                             ctypes.c_ulong, ctypes.c_ulong]
        self.call = call
        self.last_packed = (None, [])
        try:
            self.file = os.open(f"/proc/{pid}/mem", os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            self.file = None

    def read_many(self, ranges):
        """The bytes of each (address, length), or None when one cannot be read."""
        whole = self.read_whole(ranges)
        if whole is not None:
            return self.split(ranges, whole)
        try:
            return [bytes(gdb.selected_inferior().read_memory(address, length)) for address, length in ranges]
        except gdb.MemoryError:
            return None

    def packed(self, ranges):
        """ranges as the system call takes them, in parts of at most IOV_MAX:
        [(count, total length, packed ranges)]; kept while the caller asks
        for the same list of many again (read_blocks keeps it while no block
        or type changes)."""
        if len(ranges) == 1:
            address, length = ranges[0]
            return [(1, length, struct.pack("<QQ", address, length))]
        if self.last_packed[0] is not ranges:
            parts = []
            for first in range(0, len(ranges), self.IOV_MAX):
                part = ranges[first:first + self.IOV_MAX]
                total = sum(length for _address, length in part)
                remote = struct.pack(f"<{2 * len(part)}Q", *(number for pair in part for number in pair))
                parts.append((len(part), total, remote))
            self.last_packed = (ranges, parts)
        return self.last_packed[1]

    def read_whole(self, ranges):
        """The bytes of all ranges, one after another, or None."""
        if len(ranges) == 1 and self.file is not None:
            # One range: a read of /proc/PID/mem, which gdb may read as the
            # program's tracer, costs half of process_vm_readv.
            address, length = ranges[0]
            try:
                data = os.pread(self.file, length, address)
            except OSError:
                return None
            return data if len(data) == length else None
        if self.call is None:
            return None
        parts = []
        for count, total, remote in self.packed(ranges):
            buffer = ctypes.create_string_buffer(max(total, 1))
            local = struct.pack("<QQ", ctypes.addressof(buffer), total)
            if self.call(self.pid, local, 1, remote, count, 0) != total:
                if ctypes.get_errno() in (1, 38):  # EPERM, ENOSYS: never allowed here
                    self.call = None
                return None
            parts.append(buffer.raw[:total])
        return b"".join(parts)

    @staticmethod
    def split(ranges, whole):
        found, offset = [], 0
        for _address, length in ranges:
            found.append(whole[offset:offset + length])
            offset += length
        return found


class Unsupported(Exception):
    """A type that Layouts leaves to gdb.Value."""


class Layout:
    """How a block of one type is shown from its bytes alone."""

    __slots__ = ("size", "name", "is_struct", "decode")

    def __init__(self, size, name, is_struct, decode):
        self.size, self.name, self.is_struct, self.decode = size, name, is_struct, decode


class Layouts:
    """Decoders that turn a block's bytes into the value render() would show
    through gdb.Value, for the types made of numbers, chars, bools, enums,
    pointers, arrays and plain structs of these: the same fields in the same
    order, each pointer through Tracer.pointer. Anything else (library
    types, strings, unions, references, bit-fields, long double) is left to
    gdb.Value, and so is a pointer to a class with virtual functions, whose
    target's type only gdb can tell from the object."""

    def __init__(self):
        self.known = {}  # id of a learnt gdb.Type -> (that type, its Layout or None)
        # Set by the test that compares the two ways of reading a block.
        self.off = os.environ.get("LINKDEMOS_TRACE_GDB_VALUES") == "1"

    def get(self, gdb_type):
        if self.off:
            return None
        entry = self.known.get(id(gdb_type))
        if entry is None or entry[0] is not gdb_type:
            plain = gdb_type.strip_typedefs()
            try:
                layout = Layout(plain.sizeof, type_name(gdb_type), plain.code == gdb.TYPE_CODE_STRUCT,
                                decoder(plain)) if plain.sizeof > 0 else None
            except (Unsupported, gdb.error, RuntimeError, ValueError):
                layout = None
            entry = (gdb_type, layout)
            self.known[id(gdb_type)] = entry
        return entry[1]


NUMBER_FORMATS = {(1, True): "<b", (1, False): "<B", (2, True): "<h", (2, False): "<H",
                  (4, True): "<i", (4, False): "<I", (8, True): "<q", (8, False): "<Q"}


class Target:
    """What a decoded pointer's target type tells Tracer.learn_from, asked
    of gdb once per pointer field rather than once per pointer read."""

    __slots__ = ("plain", "unqualified", "learns", "byte_char", "size")

    def __init__(self, plain):
        self.plain = plain
        self.size = plain.sizeof
        self.unqualified = plain.unqualified()
        self.learns = plain.code != gdb.TYPE_CODE_VOID and plain.sizeof != 0
        self.byte_char = is_byte_char(plain)


def integer_format(gdb_type):
    found = NUMBER_FORMATS.get((gdb_type.sizeof, gdb_type.is_signed))
    if found is None:
        raise Unsupported
    return struct.Struct(found)


def shown_float(result):
    if result != result:
        return "nan"
    if result in (float("inf"), float("-inf")):
        return "inf" if result > 0 else "-inf"
    return result


def polymorphic(gdb_type):
    for field in gdb_type.fields():
        if field.artificial and (field.name or "").startswith("_vptr"):
            return True
        if field.is_base_class and polymorphic(field.type.strip_typedefs()):
            return True
    return False


def decoder(gdb_type):
    """decode(tracer, data, offset) for a type without typedefs, as
    Tracer.render shows it; raises Unsupported."""
    code = gdb_type.code
    if code == gdb.TYPE_CODE_PTR:
        target = gdb_type.target()
        plain = target.strip_typedefs()
        if plain.code == gdb.TYPE_CODE_STRUCT and polymorphic(plain):
            raise Unsupported
        prepared = Target(plain)
        return lambda tracer, data, offset: tracer.decoded_pointer(POINTER.unpack_from(data, offset)[0], prepared)
    if code == gdb.TYPE_CODE_BOOL:
        if gdb_type.sizeof != 1:
            raise Unsupported
        return lambda tracer, data, offset: data[offset] != 0
    if is_char(gdb_type):
        fmt = integer_format(gdb_type)
        return lambda tracer, data, offset: char_text(fmt.unpack_from(data, offset)[0])
    if code == gdb.TYPE_CODE_INT:
        fmt = integer_format(gdb_type)
        return lambda tracer, data, offset: fmt.unpack_from(data, offset)[0]
    if code == gdb.TYPE_CODE_FLT:
        fmt = {4: struct.Struct("<f"), 8: struct.Struct("<d")}.get(gdb_type.sizeof)
        if fmt is None:
            raise Unsupported
        return lambda tracer, data, offset: shown_float(fmt.unpack_from(data, offset)[0])
    if code == gdb.TYPE_CODE_ENUM:
        fmt = integer_format(gdb_type)
        names = {}
        for field in gdb_type.fields():
            names.setdefault(field.enumval, field.name.split("::")[-1])
        return lambda tracer, data, offset: names.get(fmt.unpack_from(data, offset)[0],
                                                      fmt.unpack_from(data, offset)[0])
    if code == gdb.TYPE_CODE_ARRAY:
        return array_decoder(gdb_type)
    if code == gdb.TYPE_CODE_STRUCT and not is_string(gdb_type) and not is_library(gdb_type):
        return struct_decoder(gdb_type)
    raise Unsupported


def array_decoder(gdb_type):
    element = gdb_type.target().strip_typedefs()
    low, high = gdb_type.range()
    count = high - low + 1
    if is_byte_char(element):
        size = gdb_type.sizeof
        return lambda tracer, data, offset: text_before_nul(data[offset:offset + size])
    inner, step = decoder(element), element.sizeof
    return lambda tracer, data, offset: listed(count, lambda index: inner(tracer, data, offset + index * step))


def struct_decoder(gdb_type):
    parts = []  # (name, offset, decode), as Tracer.fields names them
    names = set()

    def collect(current, base):
        for field in current.fields():
            if field.is_base_class or (hasattr(field, "bitpos") and not field.artificial and not field.name):
                inner = field.type.strip_typedefs()
                if inner.code != gdb.TYPE_CODE_STRUCT or is_library(inner) or is_string(inner):
                    raise Unsupported
                collect(inner, base + field.bitpos // 8)
            elif not hasattr(field, "bitpos") or field.artificial:
                continue
            else:
                if field.bitsize or field.bitpos % 8:
                    raise Unsupported
                name = field.name
                if name in names:
                    name = f"{type_name(current)}::{name}"
                names.add(name)
                parts.append((name, base + field.bitpos // 8, decoder(field.type.strip_typedefs())))

    collect(gdb_type, 0)

    def decode(tracer, data, offset):
        out = {}
        for name, start, inner in parts:
            out[name] = inner(tracer, data, offset + start)
        return out

    return decode


def has_thread_locals(path):
    """Whether an ELF file has a segment of thread-local storage; True for
    a file this cannot read as a 64-bit ELF file."""
    try:
        with open(path, "rb") as file:
            header = file.read(64)
            if len(header) < 64 or header[:4] != b"\x7fELF" or header[4] != 2:
                return True
            order = "<" if header[5] == 1 else ">"
            (table_at,) = struct.unpack_from(order + "Q", header, 32)
            entry_size, count = struct.unpack_from(order + "HH", header, 54)
            file.seek(table_at)
            table = file.read(entry_size * count)
    except OSError:
        return True
    pt_tls = 7
    return any(struct.unpack_from(order + "I", table, index * entry_size)[0] == pt_tls
               for index in range(min(count, len(table) // max(entry_size, 1))))


def is_row(count, single, made_by_new_array):
    """Whether a block of count elements is shown as a row of them: two or
    more, or the one that new T[1] made; never what was learnt to be one
    object."""
    return not single and (count >= 2 or (count == 1 and made_by_new_array))


def block_span(layout, size, first, single):
    """How many bytes of a block decoded_block reads: its elements up to
    MAX_ITEMS, or the one object."""
    element = layout.size
    count = (size - first) // element
    if not single and count >= 2 and (size - first) % element == 0:
        return first + min(count, MAX_ITEMS) * element
    return first + element


def main():
    tracer = None
    try:
        tracer = Tracer()
        tracer.run()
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


if __name__ == "__main__":
    main()
