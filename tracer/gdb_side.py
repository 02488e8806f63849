"""The part of the tracer that runs inside gdb, through its Python API.

trace.py starts `gdb -nx -batch -x gdb_side.py PROGRAM` with the settings in
the environment variable TRACER_CONFIG (JSON). This script runs the program
from a breakpoint on one line-table entry of the source file to the next,
from the start of main until main returns, and at every stop that starts a
step writes one message, a JSON object on a line of
its own, to the file descriptor the settings name:

    {"pid": N}           the program is running (for trace.py's watchdog)
    {"step": {...}}      one step of the trace, as the trace holds it (steps.py)
    {"end": {...}}       how the run ended; always the last message
    {"error": "..."}     the trace could not be made; always the last message

The heap comes from the log that heap.cpp, linked into the program, keeps in
the program's memory: every block that operator new made and every block
that operator delete released, each with its allocation serial.
"""

import bisect
import codecs
import json
import os
import signal
import struct
import sys

import gdb

CONFIG = json.loads(os.environ["TRACER_CONFIG"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from steps import StepEncoder  # noqa: E402  pylint: disable=wrong-import-position

STRING_TYPE = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
CHAR_NAMES = {"char", "signed char", "unsigned char"}
# Longest string, array or text read for one value; beyond it a value is cut.
MAX_TEXT = 4096
MAX_ITEMS = 256

# heap.cpp's log: {count, capacity, events}; each event {kind, serial, address, size}.
LOG_HEADER = struct.Struct("<QQQ")
LOG_EVENT = struct.Struct("<QQQQ")
NEW, NEW_ARRAY, DELETE = 0, 1, 2


class TraceError(Exception):
    """A failure to report in one line, without a Python stack trace."""


def plural(count, unit):
    """"10,000 steps", "1 second", "2.5 seconds": a count as a sentence says it."""
    return f"{count:,} {unit}" + ("" if count == 1 else "s")


def short_name(name):
    # gdb writes "> >" between closing brackets; std::string needs no blank.
    return name.replace(STRING_TYPE + " >", "std::string>").replace(STRING_TYPE, "std::string")


def type_name(gdb_type):
    return short_name(str(gdb_type.strip_typedefs().unqualified()))


def function_name(frame):
    """gdb's name of the frame's function, without its argument list."""
    function = frame.function()
    name = (function.name if function is not None else frame.name()) or "??"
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

    def __init__(self, inferior):
        self.inferior = inferior
        self.log_address = int(gdb.parse_and_eval("(unsigned long) &tracer_heap_log"))
        self.seen = 0
        self.live = {}  # serial -> (address, size, made by new[])
        self.freed = {}  # serial -> (address, size)
        self.index = []  # sorted (address, serial) of live blocks
        self.freed_index = []

    def update(self):
        count, _capacity, events = LOG_HEADER.unpack(
            self.inferior.read_memory(self.log_address, LOG_HEADER.size)
        )
        if count == self.seen:
            return
        data = self.inferior.read_memory(
            events + self.seen * LOG_EVENT.size, (count - self.seen) * LOG_EVENT.size
        )
        for kind, serial, address, size in LOG_EVENT.iter_unpack(data):
            if kind == DELETE:
                self.live.pop(serial, None)
                self.freed[serial] = (address, size)
            else:
                self.live[serial] = (address, size, kind == NEW_ARRAY)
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

    def find_live(self, address):
        return self._find(self.index, self.live, address)

    def find_freed(self, address):
        return self._find(self.freed_index, self.freed, address)


class Tracer:
    """Steps the program and records each stop; see the module's docstring."""

    def __init__(self):
        self.out = os.fdopen(CONFIG["fd"], "w", encoding="utf-8", closefd=True)
        os.set_inheritable(CONFIG["fd"], False)
        self.source = os.path.realpath(CONFIG["source"])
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
        self.pending_return = None
        self.stack = []  # [gdb.Frame, line, lines it has left], oldest first
        self.last_step = None
        self.learned = {}  # serial -> (gdb.Type or None for text, offset of the first element)
        self.string_buffers = set()  # serials of the blocks that hold a string's characters, this step
        self.learned_now = False
        self.output = b""
        self.output_text = ""
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.globals = []
        self.heap = None
        self.places = []
        self.ended = False
        self.program_files = {}
        self.sent = 0
        self.encoder = StepEncoder(CONFIG["keyframe_every"])
        self.heap_view = HeapView()

    def send(self, message):
        text = json.dumps(message, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
        self.sent += len(text) + 1
        self.out.write(text + "\n")
        self.out.flush()

    def is_program(self, frame):
        symtab = frame.find_sal().symtab
        return symtab is not None and self.is_source(symtab)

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
            "unset environment",
            "set environment PATH=/usr/local/bin:/usr/bin:/bin",
        ):
            gdb.execute(command, to_string=True)
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)

        main = gdb.lookup_global_symbol("main")
        if main is None or main.symtab is None or not self.is_source(main.symtab):
            raise TraceError("the program has no main function in " + CONFIG["source"])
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
        self.heap = Heap(gdb.selected_inferior())
        symtab = gdb.newest_frame().find_sal().symtab
        self.linetable = symtab.linetable()
        self.code_lines_sorted = sorted(set(self.linetable.source_lines()))
        self.code_lines = set(self.code_lines_sorted)
        self.collect_globals(symtab)
        self.watch_lines()
        caller = gdb.newest_frame().older()
        if caller is not None:
            self.main_return_breakpoint = gdb.Breakpoint(f"*{caller.pc()}", internal=True)
        self.loop()
        return self.finish_run()

    def is_source(self, symtab):
        name = symtab.filename
        if name not in self.program_files:
            self.program_files[name] = os.path.realpath(symtab.fullname()) == self.source
        return self.program_files[name]

    def watch_lines(self):
        """A breakpoint on every line-table entry of the source file, each
        the start of a statement: the program runs from one to the next at
        full speed, library code included, and stops in every function of
        the program, also when library code calls it (a comparator, a
        destructor). A function's first entry, the code that sets up its
        frame, gets none: its locals are not there yet. The functions are
        found from the lines of the file, which also finds lambdas and
        template instances."""
        starts = {}
        pcs = set()
        for entry in self.linetable:
            if entry.line <= 0:
                continue
            block = gdb.block_for_pc(entry.pc)
            while block is not None and block.function is None:
                block = block.superblock
            if block is None:
                continue
            starts.setdefault(block.start, set()).add(entry.pc)
            pcs.add(entry.pc)
        for start, entries in starts.items():
            # The frame's setup; a function of one entry keeps it.
            if len(entries) > 1:
                pcs.discard(start)
        for pc in sorted(pcs):
            self.breakpoints.append(gdb.Breakpoint(f"*{pc}", internal=True))
        self.last_stop = None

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

    def on_exit(self, event):
        self.exited = True
        self.exit_code = getattr(event, "exit_code", None)

    def loop(self):
        while True:
            if self.done():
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
            if self.is_new_stop(frames):
                self.record(frames)
            gdb.execute("continue", to_string=True)

    def is_new_stop(self, frames):
        """Whether a stop at a line entry starts a step, as a step in a
        debugger would: not where a line goes on to its own next entry, but
        where it jumps back to itself (a loop of one line stops each time
        round) and where it goes on after a call has returned to it
        (return fact(num - 1) * num;)."""
        pc = frames[-1].pc()
        line = frames[-1].find_sal().line
        stop = (list(frames), line, pc)
        last, self.last_stop = self.last_stop, stop
        if last is None:
            return True
        last_frames, last_line, last_pc = last
        return not (last_frames == stop[0] and last_line == line and last_pc < pc)

    @staticmethod
    def alive():
        return gdb.selected_inferior().pid != 0

    def program_frames(self):
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            if self.is_program(frame):
                frames.append(frame)
                function = frame.function()
                if function is not None and is_main(function):
                    break  # the C runtime's frames below main are never the program's
            frame = frame.older()
        frames.reverse()
        return frames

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
        self.send_end(end)
        if self.alive():
            gdb.execute("kill", to_string=True)

    def send_end(self, end):
        """Sends how the run ended, with the whole output of the run: also
        what came after the last step (the last line's own output,
        destructors after main), and anything the program wrote to stderr."""
        self.read_output()
        end["stdout"] = self.output_text + self.decoder.decode(b"", final=True)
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
        with open(CONFIG["stdout"], "rb") as output:
            output.seek(len(self.output))
            more = output.read()
        if more:
            self.output += more
            self.output_text += self.decoder.decode(more)

    def record(self, frames, dedupe=False):
        self.heap.update()
        self.string_buffers = set()
        self.read_output()
        # Which frames are new since the last stop; the others keep the lines
        # they have already stopped at.
        kept = 0
        while kept < min(len(self.stack), len(frames)) and self.stack[kept][0] == frames[kept]:
            kept += 1
        self.stack = self.stack[:kept] + [[frame, None, set()] for frame in frames[kept:]]
        for frame in frames[kept:]:
            self.watch_return(frame)
        for entry in self.stack:
            line = entry[0].find_sal().line
            if entry[1] is not None and entry[1] != line:
                entry[2].add(entry[1])
            entry[1] = line

        scopes = [self.scope(frame, line, left) for frame, line, left in self.stack]
        self.places = []
        for index, symbols in enumerate(scopes):
            for name, value, _shown in symbols:
                self.add_place(value, {"frame": index, "local": name})
        for symbol in self.globals:
            self.add_place(symbol.value(), {"global": symbol.name})

        frame_list = []
        for (frame, line, _left), symbols in zip(self.stack, scopes):
            frame_list.append(
                {
                    "function": function_name(frame),
                    "line": line,
                    "locals": {name: self.value(value) for name, value, shown in symbols if shown},
                }
            )
        step = {"line": self.stack[-1][1], "stdout": self.output_text, "frames": frame_list}
        if self.globals:
            step["globals"] = {symbol.name: self.value(symbol.value()) for symbol in self.globals}
        returned = None
        if self.pending_return is not None:
            function, value = self.pending_return
            self.pending_return = None
            returned = {"function": function, "value": self.value(value)}
        step["heap"] = self.heap_view.render(self)
        if returned is not None:
            step["returned"] = returned

        if dedupe and step == self.last_step:
            return
        self.last_step = step
        self.steps += 1
        text = '{"step":' + self.encoder.encode(step) + "}"
        self.sent += len(text) + 1
        self.out.write(text + "\n")
        self.out.flush()

    def scope(self, frame, line, left):
        """(name, value, shown) for the arguments and the locals in scope at
        the frame's line, arguments first, then locals as declared."""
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
        blocks.reverse()
        arguments, variables = [], []
        for block in blocks:
            for symbol in block:
                if not (symbol.is_argument or symbol.is_variable):
                    continue
                if symbol.name.startswith("__"):
                    continue  # the compiler's own, e.g. __for_range, __in_chrg
                (arguments if symbol.is_argument else variables).append(symbol)
        result = {}
        for symbol in arguments + variables:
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
        function = frame.function()
        if function is None or is_main(function):
            return
        if function.type.target().code == gdb.TYPE_CODE_VOID:
            return
        try:
            ReturnWatch(frame, self, function_name(frame))
        except (ValueError, gdb.error, RuntimeError):
            pass  # no caller to return to; nothing to report

    # --- values

    def add_place(self, value, name):
        address = value.address
        if address is None:
            return
        self.places.append((int(address), value.type.strip_typedefs().sizeof, name))

    def place(self, address):
        """A local or global that holds address, at its start or inside it."""
        best = None
        for start, size, name in self.places:
            if start <= address < start + max(size, 1):
                if best is None or address - start < best[0]:
                    best = (address - start, name)
        if best is None:
            return None
        offset, name = best
        return at_offset(name, offset)

    def value(self, value):
        try:
            return self.render(value)
        except gdb.MemoryError:
            return {"invalid": True}

    def render(self, value):
        gdb_type = value.type.strip_typedefs()
        code = gdb_type.code
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            target = value.referenced_value()
            address = target.address
            if address is not None:
                pointer = self.pointer(int(address), gdb_type.target(), target)
                if pointer is not None and "invalid" not in pointer and "text" not in pointer:
                    return pointer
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
            return listed(high - low + 1, lambda index: self.render(value[low + index]))
        if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            if is_string(gdb_type):
                return self.string(value)
            held = smart_pointer(value, gdb_type)
            if held is not None:
                return self.render(held)
            fields = {}
            self.fields(value, gdb_type, fields)
            return fields
        return None

    def fields(self, value, gdb_type, out):
        for field in gdb_type.fields():
            if field.is_base_class:
                self.fields(value[field], field.type.strip_typedefs(), out)
            elif not hasattr(field, "bitpos") or field.artificial:
                continue  # static members; the vtable pointer
            elif not field.name:
                self.fields(value[field], field.type.strip_typedefs(), out)
            else:
                name = field.name
                if name in out:
                    # A member with the name of a base class's member.
                    name = f"{type_name(gdb_type)}::{name}"
                out[name] = self.value(value[field])

    def string(self, value):
        pointer = int(value["_M_dataplus"]["_M_p"])
        length = int(value["_M_string_length"])
        found = self.heap.find_live(pointer)
        if found is not None and found[1] == 0:
            self.learn(found[0], None, 0)
            self.string_buffers.add(found[0])
        return self.read(pointer, min(length, MAX_TEXT)).decode("utf-8", "replace")

    def read(self, address, size):
        return bytes(gdb.selected_inferior().read_memory(address, size))

    def pointer(self, address, target, value):
        """A pointer as the format writes it, learning the type of the heap
        block it points at."""
        if address == 0:
            return None
        target = target.strip_typedefs()
        found = self.heap.find_live(address)
        if found is not None:
            serial, offset = found
            self.learn_from(serial, offset, target, value)
            return at_offset({"ref": f"b{serial}"}, offset)
        found = self.heap.find_freed(address)
        if found is not None:
            serial, offset = found
            return at_offset({"dangling": f"b{serial}"}, offset)
        place = self.place(address)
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
        through_pointer = value.type.strip_typedefs().code == gdb.TYPE_CODE_PTR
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
        if known is not None and weight(gdb_type) <= weight(known[0]):
            return
        self.learned[serial] = (gdb_type, first)
        self.learned_now = True

    def render_heap(self):
        # Blocks can teach each other's types (a node's next), so render until
        # nothing new was learnt.
        for _ in range(100):
            self.learned_now = False
            blocks = {}
            for serial in sorted(self.heap.live):
                blocks[f"b{serial}"] = self.block(serial)
            if not self.learned_now:
                break
        for serial in self.string_buffers:
            blocks[f"b{serial}"]["string"] = True
        return blocks

    def block(self, serial):
        address, size, _is_array = self.heap.live[serial]
        known = self.learned.get(serial)
        if known is None:
            return {"type": None, "size": size}
        gdb_type, first = known
        if gdb_type is None:
            text = text_before_nul(self.read(address, min(size, MAX_TEXT)))
            return {"type": "char[]", "text": text}
        element = gdb_type.sizeof
        start = gdb.Value(address + first).cast(gdb_type.pointer())
        count = (size - first) // element
        if count >= 2 and (size - first) % element == 0:
            items = listed(count, lambda index: self.value(start[index]))
            return {"type": type_name(gdb_type) + "[]", "items": items}
        shown = self.value(start.dereference())
        plain = gdb_type.strip_typedefs()
        if plain.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION) and not is_string(plain):
            if isinstance(shown, dict) and "ref" not in shown and "invalid" not in shown:
                return {"type": type_name(gdb_type), "fields": shown}
        return {"type": type_name(gdb_type), "value": shown}


class HeapView:
    """The heap as the last step showed it, kept while nothing it was made
    from has changed, so that a step that writes no block reads one memory
    span instead of every block field by field.

    A block is shown from its own bytes, the bytes of the blocks it points
    into (a string's characters), the blocks that exist and were freed, the
    types learnt so far, where the locals and globals lie, and which blocks
    hold a string's characters. All of that is the key; anything else a
    block could show (text behind a char pointer outside the heap) turns
    the reuse off for that step."""

    # One read of the span from the first block to the last, when it is no
    # larger than this; block by block otherwise.
    MAX_SPAN = 1 << 20

    def __init__(self):
        self.key = None
        self.blocks = None
        self.strings = set()

    def render(self, tracer):
        key = self.key_of(tracer)
        if key is not None and key == self.key:
            tracer.string_buffers |= self.strings
            return self.blocks
        before = set(tracer.string_buffers)
        blocks = tracer.render_heap()
        self.key, self.blocks = key, blocks
        self.strings = tracer.string_buffers - before
        if key is not None and '{"text":' in json.dumps(blocks, separators=(",", ":")):
            self.key = None
        return blocks

    def key_of(self, tracer):
        heap = tracer.heap
        try:
            contents = self.contents(heap)
        except gdb.MemoryError:
            return None
        learned = tuple((serial, id(known[0]), known[1]) for serial, known in tracer.learned.items())
        places = tuple((start, size, tuple(name.items())) for start, size, name in tracer.places)
        return (heap.seen, contents, learned, places, frozenset(tracer.string_buffers))

    def contents(self, heap):
        blocks = sorted(heap.live.values())
        if not blocks:
            return ()
        first = blocks[0][0]
        span = blocks[-1][0] + blocks[-1][1] - first
        if span <= self.MAX_SPAN:
            data = bytes(heap.inferior.read_memory(first, span))
            return tuple(data[address - first:address - first + size] for address, size, _array in blocks)
        return tuple(bytes(heap.inferior.read_memory(address, size)) for address, size, _array in blocks)


class ReturnWatch(gdb.FinishBreakpoint):
    """Catches the value a call of the program's returns."""

    def __init__(self, frame, tracer, name):
        super().__init__(frame, internal=True)
        self.tracer = tracer
        self.name = name

    def stop(self):
        value = self.return_value
        if value is not None:
            self.tracer.pending_return = (self.name, value)
        return False

    def out_of_scope(self):
        pass


SMART_POINTERS = ("std::unique_ptr<", "std::shared_ptr<", "std::weak_ptr<")


def smart_pointer(value, gdb_type):
    """The pointer a std::unique_ptr, shared_ptr or weak_ptr holds, found as
    its one member of type T*, wherever the library keeps it."""
    if not str(gdb_type).startswith(SMART_POINTERS):
        return None
    try:
        wanted = gdb_type.template_argument(0).strip_typedefs().pointer()
    except (gdb.error, RuntimeError):
        return None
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


def main():
    tracer = None
    try:
        tracer = Tracer()
        tracer.run()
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


main()
