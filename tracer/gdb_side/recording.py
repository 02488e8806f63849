"""One step as the trace holds it: the frames with their arguments and the
locals declared by now, the globals, the output and input so far, the
value a call returned, and the heap (blocks.py), encoded (steps.py) and
written. A step that only the running frame can have changed reads no
heap, output or input again."""

import bisect
import re
import time

import gdb

from .frames import function_block
from .naming import is_const, library_kind, same_type
from .unset import fill_locals, unset_note
from .values import ITERATORS


def iterated(begin):
    """The element an iterator is at: a pointer's target, a vector's, a
    string's or a deque's current element, or the element a list's, a
    set's, a map's or a hash table's node holds after its links; None at
    the end or for an iterator of another kind."""
    plain = begin.type.strip_typedefs()
    if plain.code == gdb.TYPE_CODE_PTR:
        return begin.dereference()
    kind = library_kind(plain)
    if kind == "__normal_iterator":
        return begin["_M_current"].dereference()
    if kind == "_Deque_iterator":
        return begin["_M_cur"].dereference()
    links = ITERATORS.get(kind)
    if links is None:
        return None
    node = int(begin["_M_cur" if kind.startswith("_Node") else "_M_node"])
    if node == 0:
        return None
    element = plain.template_argument(0)
    align = max(getattr(element.strip_typedefs(), "alignof", 8), 1)
    address = node + (links + align - 1) // align * align
    return gdb.Value(address).cast(element.pointer()).dereference()


def range_element(begin, wanted):
    """The element a range-for's iterator is at, as the loop's variable of
    type `wanted` would hold it: a reference to it, or a copy that is no
    place in memory of its own."""
    try:
        element = iterated(begin)
        if element is None:
            return None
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


def bound_part(begin, position, wanted):
    """The part of the element a range-for's iterator is at that the
    structured binding at position names (`auto& [key, count] : tally`):
    the element's field or item there, as range_element gives it."""
    try:
        element = iterated(begin)
        if element is None:
            return None
        plain = element.type.strip_typedefs()
        if plain.code == gdb.TYPE_CODE_ARRAY:
            part = element[plain.range()[0] + position]
        elif plain.code == gdb.TYPE_CODE_STRUCT:
            fields = [field for field in plain.fields()
                      if hasattr(field, "bitpos") and not field.artificial and not field.is_base_class]
            if position >= len(fields):
                return None
            part = element[fields[position]]
        else:
            return None
        if wanted.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            return part.reference_value()
        return part
    except (gdb.error, RuntimeError, IndexError):
        return None


FLUSH_SECONDS = 0.05

# The most bytes of a frame's locals read at once (frame_locals).
SPAN_MOST = 1 << 16

ABI_TAG = re.compile(r"\[abi:[^\]]*\]")


class Recording:
    """Records a step: frames, locals in scope, globals and the heap."""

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
        # A global's demangled name carries its type's ABI tag (a std::string
        # is `greeting[abi:cxx11]`); the program writes `greeting`.
        self.global_names = [ABI_TAG.sub("", symbol.name) for symbol in self.globals]

    def record(self, frames, dedupe=False):
        if self.step_times is not None:
            self.step_times.append(time.perf_counter())
        # Nothing but the running frame written since the last step: the
        # heap's log, the output, the input and the blocks' bytes are as then.
        self.quiet_step, self.written = not self.written, False
        if not self.quiet_step:
            # Before this step's readings start afresh: who released a block
            # is told by the last step's.
            self.note_releases()
        self.string_buffers = set()
        self.pending, self.elements, self.containers = [], [], []
        self.iterators = {}
        self.edges, self.source_now = [], None
        self.claimed, self.uses = {}, {}
        if not self.quiet_step:
            self.read_output()
            self.read_input()
        # Which frames are new since the last stop; the others keep the lines
        # they have already stopped at.
        kept = self.kept_frames(frames)
        self.stack = self.stack[:kept] + [[frame, None, {}, {}] for frame in frames[kept:]]
        self.records += 1
        self.called = []
        for frame in frames[kept:]:
            self.watch_return(frame)
            fill_locals(frame, self.locals_of)
        positions = [self.position(frames, index) for index in range(len(frames))]
        leaving = self.thrown is not None and "caught" not in self.thrown
        for entry, (sal, _function) in zip(self.stack, positions):
            line = sal.line
            if leaving and entry[1] is not None and any(entry[0] == frame for frame in self.throw_frames):
                # A frame the exception is leaving (its locals' destructors
                # run) stays at the line that called what threw.
                line = entry[1]
            if entry[1] is not None and entry[1] != line:
                entry[2][entry[1]] = self.records
            entry[1] = line
        if self.went_round:
            self.stack[-1][2][self.stack[-1][1]] = self.records

        scopes = [self.scope(entry, sal.symtab, self.frame_keys[index], newest=index == len(self.stack) - 1)
                  for index, (entry, (sal, _function)) in enumerate(zip(self.stack, positions))]
        if self.went_round:
            scopes[-1] = self.pass_elements(self.stack[-1][0], self.stack[-1][1], scopes[-1])
        self.places = []
        addresses = [[self.add_place(value, {"frame": index, "local": name}, self.symbol_facts(symbol, value)[1])
                      for name, value, _shown, symbol in symbols]
                     for index, symbols in enumerate(scopes)]
        for symbol, name in zip(self.globals, self.global_names):
            self.add_place(symbol.value(), {"global": name})

        frame_list = []
        for index, ((frame, line, _left, _entered), symbols) in enumerate(zip(self.stack, scopes)):
            shown_frame = {"function": positions[index][1]}
            if self.many_files:
                shown_frame["file"] = self.file_name(frame)
            shown_frame["line"] = line
            shown_frame["locals"] = self.frame_locals(self.stack[index], index, symbols, addresses[index])
            frame_list.append(shown_frame)
        live = {id(entry) for entry in self.stack}
        self.locals_spans = {key: span for key, span in self.locals_spans.items() if key in live}
        self.note_local_return(self.stack[-1][0], positions[-1][0])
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
                name: self.variable(symbol.value(), ({"global": name}, ""))
                for symbol, name in zip(self.globals, self.global_names)
            }
        returned = None
        if self.pending_return is not None:
            function, value = self.pending_return
            self.pending_return = None
            returned = {"function": function, "value": self.value(value)}
            local = self.returned_local(function)
            if local is not None:
                returned["local"] = local
        self.frame_uses = dict(self.uses)
        step["heap"] = self.render_heap()
        if self.last_step is not None and step["heap"] == self.last_step["heap"]:
            # The same object as the step before's, which the encoder then
            # compares by identity alone. Equal is enough: the tracer builds
            # every dict's keys in an order fixed by which keys it has.
            step["heap"] = self.last_step["heap"]
        self.mark_invalid(step)
        if returned is not None:
            step["returned"] = returned
        moved = self.taken_moved()
        if moved:
            step["moved"] = moved
        if self.thrown is not None and "caught" in self.thrown:
            step["threw"], self.thrown = self.thrown, None
        sal = positions[-1][0]
        note = unset_note(sal, frame_list[-1]["locals"],
                          f"{sal.line} of {self.file_name(self.stack[-1][0])}" if self.many_files else sal.line,
                          step["heap"])
        if note is not None:
            step["never_set"] = note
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

    def frame_locals(self, entry, index, symbols, addresses):
        """The shown locals of the frame at stack entry number index, each
        symbol's at its address in addresses (add_place's). The
        bytes around those read from their bytes at the frame's last step
        are read at once first: a frame's locals lie together, and one
        read costs about what each does. Nothing of the program runs while
        they are read, so those bytes are this stop's."""
        span = self.locals_spans.get(id(entry))
        if span is not None and not self.exceptions:
            try:
                self.read_ahead = (span[0], self.read(span[0], span[1] - span[0]))
            except gdb.MemoryError:
                pass
        self.locals_span = [float("inf"), 0]
        try:
            shown = {
                name: self.local_value(name, value, index, self.symbol_facts(symbol, value)[0], address)
                for (name, value, shown, symbol), address in zip(symbols, addresses)
                if shown
            }
        finally:
            low, high = self.locals_span
            self.locals_span = self.read_ahead = None
        if 0 < high - low <= SPAN_MOST:
            self.locals_spans[id(entry)] = (low, high)
        return shown

    def scope(self, entry, symtab, frame_key, newest=False):
        """(name, value, shown, symbol) for the arguments and the locals in
        scope at the line of a frame's stack entry (in symtab), arguments
        first, then locals as declared; symbol is None where the value is
        not the symbol's own. frame_key is program_frames's key for the
        frame, by which its blocks are found once."""
        frame, line, left, entered = entry
        if symtab is not None:
            self.use_table(symtab)
        found = self.frame_blocks.get(frame_key) if frame_key is not None else None
        if found is None:
            found = self.blocks_around(frame)
            if frame_key is not None:
                self.frame_blocks[frame_key] = found
        key, blocks = found
        if not blocks:
            return []
        # A block is entered anew when it was not around the step before, or
        # when its first instruction is about to run again (a loop that jumps
        # back into its body without leaving it): its variables are then
        # declared again, and their old values are a dead pass's.
        pc = frame.pc() if newest else None
        for ranges, block in zip(key, blocks):
            if ranges not in entered or pc == block.start:
                entered[ranges] = self.records
        for ranges in list(entered):
            if ranges not in key:
                del entered[ranges]
        symbols = self.scope_symbols.get(key)
        if symbols is None:
            arguments, variables = [], []
            for ranges, block in reversed(list(zip(key, blocks))):
                for symbol in block:
                    if not (symbol.is_argument or symbol.is_variable):
                        continue
                    if symbol.name.startswith("__"):
                        continue  # the compiler's own, e.g. __for_range, __in_chrg
                    (arguments if symbol.is_argument else variables).append((symbol, ranges))
            symbols = self.scope_symbols[key] = arguments + variables
        result = {}
        if newest:
            self.hidden = set()
        for symbol, ranges in symbols:
            try:
                value = symbol.value(frame)
            except (gdb.error, RuntimeError):
                continue
            if value.is_optimized_out:
                continue
            shown = symbol.is_argument or self.declared(symbol.line, line, left, entered[ranges])
            if newest and not shown:
                self.hidden.add((symbol.name, symbol.line))
            # A declaration in an inner block hides an outer one of the same
            # name, once it has run.
            if symbol.name in result and result[symbol.name][1] and not shown:
                continue
            result.pop(symbol.name, None)
            result[symbol.name] = (value, shown, symbol)
        return [(name, value, shown, symbol) for name, (value, shown, symbol) in result.items()]

    @staticmethod
    def blocks_around(frame):
        """(the blocks' ranges, the blocks) from the frame's innermost block
        out to its function's; nothing where gdb knows no block there."""
        try:
            block = frame.block()
        except RuntimeError:
            return (), []
        blocks = []
        while block is not None:
            blocks.append(block)
            if block.function is not None:
                break
            block = block.superblock
        return tuple((block.start, block.end) for block in blocks), blocks

    def symbol_facts(self, symbol, value):
        """(plan_for(value), the value's type without typedefs) for a
        symbol's own value, found once per symbol (a scope's symbols are
        kept, so each is one object); for any other value, and a
        variable-length array's, whose length each call sets, found anew."""
        facts = self.symbol_facts_found.get(symbol) if symbol is not None else None
        if facts is None:
            facts = (self.plan_for(value), value.type.strip_typedefs())
            if symbol is not None and not symbol.type.dynamic:
                self.symbol_facts_found[symbol] = facts
        return facts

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
        declared = [symbol.name for symbol in block if symbol.line == line and symbol.is_variable]
        result = []
        for name, value, shown, own in symbols:
            symbol = names.get(name)
            if symbol is not None and symbol.line == line and shown:
                element = range_element(begin.value(frame), symbol.type)
                if element is None and len(declared) > 1:
                    element = bound_part(begin.value(frame), declared.index(name), symbol.type)
                if element is None:
                    continue
                value, own = element, None
            result.append((name, value, shown, own))
        return result

    def local_value(self, name, value, index, plan, address):
        """A shown local's value, from its plan and address (as variable()
        takes them). `this` on an object that no variable names (the copy
        a by-value parameter was, which the caller destroys once the call
        is over; a temporary) is that object as it is, as a reference to
        one is: what its destructor is about to release must show."""
        shown = self.variable(value, ({"frame": index, "local": name}, ""), plan, address)
        if name == "this" and shown == {"invalid": True}:
            try:
                return self.value(value.dereference())
            except gdb.error:
                return shown
        return shown

    def learn_from_unshown(self, scopes):
        """A local whose constructor is running is not shown yet, but the
        blocks its fields already point at (`data(new int[n])`) are typed by
        them, as they will be once it is shown; the values read are dropped."""
        if self.all_learned():
            return
        building = set()
        for symbols in scopes:
            for name, value, shown, _symbol in symbols:
                if name == "this" and shown:
                    try:
                        building.add(int(value))
                    except (gdb.error, RuntimeError):
                        pass
        for index, symbols in enumerate(scopes):
            for name, value, shown, _symbol in symbols:
                if not shown and value.address is not None and int(value.address) in building:
                    self.value(value, ({"frame": index, "local": name}, ""))

    def learn_from_return(self):
        """At the closing line of a function that returns a pointer, the
        block it is about to return (`return new Node{...}`) is held only in
        the return register: typed by the function's return type."""
        if self.all_learned():
            return
        frame, line = self.stack[-1][:2]
        function = frame.function()
        if function is None:
            return
        returns = function.type.target().strip_typedefs()
        if returns.code != gdb.TYPE_CODE_PTR:
            return
        try:
            block = function_block(frame)
            if gdb.find_pc_line(block.end - 1).line != line:
                return
            address = int(frame.read_register("rax"))
        except (gdb.error, RuntimeError, ValueError, AttributeError):
            return
        found = self.heap.find_live(address)
        if found is not None and found[0] not in self.learned:
            self.learn_from(found[0], found[1], returns.target().strip_typedefs(),
                            gdb.Value(address).cast(returns))

    def declared(self, declaration, line, left, since):
        """Whether a local declared on line `declaration` has been declared by
        now, in a frame at `line` whose block around the local was entered at
        record() number `since`; `left` maps each line the frame has left to
        when it last did. Its line has run if the frame has left it since the
        block was entered (a loop's head runs again; a loop's body is entered
        anew each pass). A declaration without code (int x;) counts once the
        next line with code is reached. The line alone is not enough: code
        that cleans up at the end of a block or function can briefly stop at
        a later line."""
        if left.get(declaration, -1) >= since:
            return True
        if declaration in self.code_lines:
            return False
        following = bisect.bisect_right(self.code_lines_sorted, declaration)
        if following == len(self.code_lines_sorted):
            return False
        following_line = self.code_lines_sorted[following]
        return following_line == line or left.get(following_line, -1) >= since
