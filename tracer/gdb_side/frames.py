"""The program's frames at a stop: which of gdb's frames are the program's
own (not the library's, not a function the compiler wrote), where each
stands, and which are those of the step before. Found once per pc where
that can be; decides nothing about steps."""

import os
import re

import gdb

from .naming import function_name, is_main, name_without_arguments
from .source import source_line


def function_block(frame):
    """The block of the frame's function, around the inner block its pc is
    in; raises RuntimeError where gdb knows no block there."""
    block = frame.block()
    while block.function is None:
        block = block.superblock
    return block


class Frames:
    """Finds the program's frames and where they stand."""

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

    def is_source(self, symtab):
        name = symtab.filename
        if name not in self.program_files:
            self.program_files[name] = os.path.realpath(symtab.fullname()) in self.sources
        return self.program_files[name]

    @staticmethod
    def file_name(frame):
        symtab = frame.find_sal().symtab
        return os.path.basename(symtab.filename) if symtab is not None else "??"

    def kept_frames(self, frames):
        """How many of the frames, oldest first, are those of the last step.
        gdb knows a frame by its place on the stack and its function, so a
        call that follows a return of the same function from the same place
        (two pushes in a row) has the returned call's frame id: a frame at
        its function's first stop is a new call all the same. Found once
        for a stop: at_line and record ask of the same frames."""
        memo = self.kept_memo
        if memo[0] is frames and memo[1] is self.stack and memo[2] == len(self.called):
            return memo[3]
        kept = self.count_kept(frames)
        self.kept_memo = (frames, self.stack, len(self.called), kept)
        return kept

    def count_kept(self, frames):
        kept = 0
        while kept < min(len(self.stack), len(frames)) and self.stack[kept][0] == frames[kept]:
            kept += 1
        if kept == len(frames) and frames and (frames[-1].pc() in self.call_starts
                                               or any(frames[-1] == called for called in self.called)):
            kept -= 1
        return kept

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
            found = (frame.find_sal(), self.title(frame))
            if key is not None:
                self.positions[key] = found
        return found

    def title(self, frame):
        """The frame's function's name, as a frame is titled."""
        name = function_name(frame)
        if name == "operator()":
            name = self.lambda_name(frame.function()) or name
        return name

    def lambda_name(self, function):
        """"lambda in main" for a lambda whose name gdb gives as operator()
        alone: named by the function of the program whose lines hold the
        lambda's, the innermost."""
        try:
            block = gdb.block_for_pc(int(function.value().address))
            if block is None or not any(symbol.name == "__closure" for symbol in block):
                return None
        except (RuntimeError, AttributeError, gdb.error):
            return None
        line = gdb.find_pc_line(int(function.value().address)).line  # gdb gives the symbol no line
        best = None
        for start, entries in self.function_pcs.items():
            if start == int(function.value().address):
                continue
            lines = [gdb.find_pc_line(pc).line for pc in entries]
            lines = [each for each in lines if each > 0]
            outer = gdb.block_for_pc(start)
            if not lines or outer is None or outer.function is None or \
                    outer.function.symtab.fullname() != function.symtab.fullname():
                continue
            if min(lines) <= line <= max(lines) and (best is None or max(lines) - min(lines) < best[0]):
                best = (max(lines) - min(lines), outer.function)
        if best is None:
            return None
        return "lambda in " + name_without_arguments(best[1].name)
