"""What the program's code says that the line table does not, read once
before the run: where one-line loops start each pass, closing braces that
run early, entries no step starts at, where calls return, and the stretches
that can write nothing but their own frame; also whether the ELF file has
thread-local storage. Pure: it places no breakpoint."""

import re
import struct

import gdb

from .source import code_of, source_line


JUMP = re.compile(r"^j[a-z]+\s+(0x[0-9a-f]+)\b")


CALL = re.compile(r"\bcall")


DIRECT_CALL = re.compile(r"^call\s+(0x[0-9a-f]+)\b")


INDIRECT_JUMP = re.compile(r"\bjmp\s+\*")


# Instructions after which the code does not run on into the next one.
FLOW_ENDS = re.compile(r"^(?:\w+\s+)?(?:jmp|ret|ud2|hlt)\b")


LOOP_WORD = re.compile(r"\b(for|while)\b")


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

    The ways into the closing brace: entries of a line that has run before
    (an array's declaration, where g++ starts the loop that destroys its
    elements) whose code, with no call, leads only into the function's
    closing line. The function's end is the closing brace's step, not a
    step back to the declaration.

    The quiet entries: entries that only the line's own code before them
    runs into, with no call on the way and no jump to them. A stop there
    never starts a step (see is_new_stop), so they get no breakpoint.

    The entries returned to: those that the line's own code before them
    reaches only by a call that returns there (its one call, its last
    instruction, made to a known address), with no jump to them or into
    that code; each with the address called. A stop there starts a step
    only where the call ran a function of the program's on the way.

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
        calls_here, text, called = 0, "", None
        for instruction in arch.disassemble(pc, end - 1):
            text = instruction["asm"]
            code[instruction["addr"]] = (text, instruction["addr"] + instruction["length"])
            if text.startswith("ret"):
                entry["ret"] = True
            if CALL.search(text):
                calls_here += 1
                direct = DIRECT_CALL.match(text)
                called = int(direct.group(1), 16) if direct is not None else None
                if direct is not None:
                    calls[instruction["addr"] + instruction["length"]] = (called, function_start)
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
        ends[pc] = (calls_here, text, called)
    quiet, returned_to = set(), {}
    for function_start, runs in functions.items():
        jumps = targets.get(function_start)
        if jumps is None:
            continue
        for run in runs:
            for before, entry in zip(run, run[1:]):
                calling, last, called = ends.get(before["pc"], (1, "", None))
                # Not after a function's first entry, its frame's setup, which
                # gets no breakpoint of its own (a function on one line).
                if (before["pc"] == function_start or entry["pc"] in jumps
                        or pcs_seen[entry["pc"]] > 1 or pcs_seen[before["pc"]] > 1):
                    continue
                if not calling and not FLOW_ENDS.match(last):
                    quiet.add(entry["pc"])
                elif (calling == 1 and called is not None and DIRECT_CALL.match(last)
                        and not any(before["pc"] < target < entry["pc"] for target in jumps)):
                    # Its code's one call is its last instruction, and no jump
                    # leads into it: the entry is reached only as that call
                    # returns, from the line's own code.
                    returned_to[entry["pc"]] = called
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
        if source_line(firsts[runs[closing][0]["pc"]][0], last_line).strip().startswith("}"):
            early.update(into_closing(runs, last_line, code, pcs_seen))
    # Where a call returns, unless something jumps there too (a jump through
    # a register stays inside its function).
    jumped_to = set().union(*(jumps for jumps in targets.values() if jumps is not None))
    returns = {after: called for after, (called, start) in calls.items()
               if after not in jumped_to and targets.get(start) is not None}
    returned_to = {pc: called for pc, called in returned_to.items() if pc not in passes}
    return passes, early, firsts, quiet - passes, returned_to, code, returns, targets


def into_closing(runs, closing_line, code, entries):
    """The entries of a function (its runs, in address order) on a line
    that an earlier run already had whose code, followed through its jumps
    up to the next entries, calls nothing and reaches only entries of the
    closing line. code is read_code's instructions, entries every entry's
    address."""
    lines = {entry["pc"]: entry["line"] for run in runs for entry in run}
    found = set()
    seen_lines = set()
    for run in runs:
        line = run[0]["line"]
        if line in seen_lines and line != closing_line:
            found.update(entry["pc"] for entry in run
                         if leads_only_to(entry["pc"], closing_line, lines, code, entries))
        seen_lines.add(line)
    return found


def leads_only_to(start, line, lines, code, entries):
    """Whether the code from the entry at start, with no call, return or
    jump through a register on the way, reaches only entries (of entries;
    lines gives the function's own their line) of line."""
    pending, seen, reached = [start], set(), False
    while pending:
        address = pending.pop()
        if address in seen:
            continue
        seen.add(address)
        if address != start and address in entries:
            if lines.get(address) != line:
                return False
            reached = True
            continue
        found = code.get(address)
        if found is None or CALL.search(found[0]) or FLOW_ENDS.match(found[0]) and not found[0].startswith("jmp"):
            return False
        text, after = found
        if INDIRECT_JUMP.search(text):
            return False
        jump = JUMP.match(text)
        if jump is not None:
            pending.append(int(jump.group(1), 16))
        if not text.startswith("jmp"):
            pending.append(after)
    return reached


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
