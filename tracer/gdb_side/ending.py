"""How a run ends: main returned, the program exited, a signal or a timeout
stopped it, or a limit was reached, and the end message with the run's
whole output. A failure to report in one line is a TraceError. The
sentence for a memory error is faults.py's."""

import signal

import gdb

from .config import CONFIG
from .naming import plural
from .exceptions import thrown_sentence


class TraceError(Exception):
    """A failure to report in one line, without a Python stack trace."""


class Ending:
    """Ends the run and sends how it ended."""

    def end_now(self, end):
        self.send_end(end)
        gdb.execute("kill", to_string=True)

    def finish_run(self):
        if self.ended:
            return
        unfreed = self.unfreed
        if self.signal is None and not self.exited:
            # main has returned to the C runtime: tracing ends here, and the
            # rest (main's locals' and the statics' destructors, exit) runs
            # without stops but one, where the process exits.
            for breakpoint in self.breakpoints:
                breakpoint.delete()
            if self.main_return_breakpoint is not None:
                self.main_return_breakpoint.delete()
            self.breakpoints = []
            self.main_return_breakpoint = None
            if not self.at_exit:
                gdb.execute("continue", to_string=True)
            if self.at_exit and self.signal is None and not self.exited:
                unfreed = self.unfreed_at_exit()
                self.exit_breakpoint.delete()
                gdb.execute("continue", to_string=True)
        if self.signal is not None:
            self.end_by_signal()
        elif self.exited:
            end = {"kind": "exit", "status": self.exit_code}
            if unfreed:
                end["unfreed"] = unfreed
            self.send_end(end)
        else:
            raise TraceError("gdb stopped the program for an unknown reason")

    def watch_exit(self):
        """A stop where the process exits (libc's _exit), once exit has run
        the destructors and atexit's handlers: see unfreed_at_exit."""
        try:
            self.exit_breakpoint = gdb.Breakpoint("_exit", internal=True)
        except (gdb.error, RuntimeError):
            self.exit_breakpoint = None

    def exit_called(self):
        """At _exit before main returned: the program called exit itself
        (in a helper, on an error), which runs atexit's handlers and the
        statics' destructors but never returns to free what main's locals
        hold. What the last step showed and is still live leaks all the
        same; the run goes on to its exit."""
        self.unfreed = self.unfreed_at_exit()
        self.at_exit = False
        self.exit_breakpoint.delete()
        self.exit_breakpoint = None
        gdb.execute("continue", to_string=True)

    def unfreed_at_exit(self):
        """The ids of the blocks the last step showed that nothing released
        by the time the process exits: a leak. The last step, at main's
        closing brace, cannot show it, as main's locals still hold those
        blocks; the destructors that run after it (a list's, a
        shared_ptr's) may release them or not. A long string's characters
        are its string's, which says nothing of them."""
        if self.last_step is None or self.heap is None:
            return []
        try:
            self.heap.update()
        except (gdb.error, gdb.MemoryError):
            return []
        return [name for name, block in self.last_step.get("heap", {}).items()
                if not block.get("string") and int(name[1:]) in self.heap.live]

    def end_by_signal(self):
        name = self.signal
        frames = self.program_frames() if self.alive() else []
        line = frames[-1].find_sal().line if frames else None
        if frames and self.heap is not None and name != "SIGINT":
            # The signal may come from library code that wrote into blocks
            # (strcpy past a block's end): the step reads every block anew,
            # not as the last read found them.
            self.last_read = (None, None, {})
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
            if self.recorded is not None:
                end = {
                    "kind": "limit",
                    "steps": self.recorded,
                    "seconds": seconds,
                    "message": f"The tracer recorded the first {plural(self.recorded, 'step')} and let the "
                    f"program run on: it was still running {plural(seconds, 'second')} later, so it may never end.",
                }
        else:
            try:
                description = signal.strsignal(signal.Signals[name])
            except (KeyError, ValueError):
                description = name
            end = {"kind": "signal", "signal": name, "description": description, "line": line}
            if name == "SIGABRT" and self.thrown is not None and "caught" not in self.thrown:
                end["exception"] = self.thrown
                end["message"] = thrown_sentence(self.thrown)
            fault = self.memory_fault(name, line) if self.alive() and line is not None else None
            if fault is not None:
                end = dict({"kind": "memory", "line": line}, **fault, signal=name)
        self.send_end(end)
        if self.alive():
            gdb.execute("kill", to_string=True)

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
        if self.recorded is not None and end["kind"] != "limit":
            end["recorded"] = self.recorded_note()
        try:
            with open(CONFIG["stderr"], "rb") as errors:
                text = errors.read().decode("utf-8", "replace")
        except OSError:
            text = ""
        if text:
            end["stderr"] = text
        self.send({"end": end})
        self.ended = True
