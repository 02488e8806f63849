"""Input and output: what the program has written to its stdout file and
read from its stdin file, and the tracer's own messages to trace.py on the
file descriptor the settings name. Reads the program's files only, never
its memory."""

import json
import os

import gdb

from .config import CONFIG


class ProgramIO:
    """Follows the program's output and input, and sends the tracer's messages."""

    def send(self, message):
        text = json.dumps(message, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
        self.sent += len(text) + 1
        self.out.write(text + "\n")
        self.out.flush()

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
