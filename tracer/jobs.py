"""One run of a learner's program: its source, input and step limit in, the
answer the editor page shows out. The local server (serve.py) calls it in its
own process; a class's workers (worker.py) call it for each run they take
from the queue. It is the only place that starts the tracer for a page.

The answer is a dict with "status":
    "ok"             the trace's page, its steps' lines and sentences on how it ended
    "compile-error"  the compiler's messages, each with its line
    "failed"         a sentence on why there is no trace
"""

from __future__ import annotations

import ctypes
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import sandbox  # noqa: E402  (beside this file)
from page import standalone_page  # noqa: E402
from reader import Trace, TraceFormatError  # noqa: E402
from tracing import describe  # noqa: E402

HERE = Path(__file__).resolve().parent
MAX_STEPS = 10000
MAX_STDIN_BYTES = 64 << 10
# A whole run, compile and trace, is stopped after this long.
RUN_SECONDS = 180
# How long trace.py, stopped by that clock, has to clean up before it is killed.
STOP_SECONDS = 20
# A run's trace stops at this size, so that its answer stays small enough to
# send and to keep.
TRACE_MEBIBYTES = 16
PROGRAM = "program"
# How often a run still going calls its alive() callback.
ALIVE_SECONDS = 2.0


def cache_key(code: str, stdin: str, max_steps: int, sandboxed: bool) -> str:
    """Names a run's answer by everything it depends on."""
    return hashlib.sha256(json.dumps([code, stdin, max_steps, sandboxed]).encode()).hexdigest()


def problem(code: str, stdin: str, max_steps: int) -> str | None:
    """Why a run cannot be traced as asked, in a sentence, or None."""
    if len(code.encode()) > sandbox.SOURCE_BYTES:
        return f"The program is longer than {sandbox.SOURCE_BYTES >> 10} KB."
    if len(stdin.encode()) > MAX_STDIN_BYTES:
        return f"The input is longer than {MAX_STDIN_BYTES >> 10} KB."
    if not 1 <= max_steps <= MAX_STEPS:
        return f"The step limit must be between 1 and {MAX_STEPS:,}."
    return None


COMPILER_MESSAGE = re.compile(r"^[^:\n]*program\.cpp:(\d+):(\d+): (error|warning|note): (.*)$", re.MULTILINE)


def compile_errors(text: str) -> list[dict]:
    return [
        {"line": int(m.group(1)), "column": int(m.group(2)), "kind": m.group(3), "message": m.group(4)}
        for m in COMPILER_MESSAGE.finditer(text)
    ]


def end_sentences(end: dict) -> list[str]:
    """What the page says about how the run ended, beyond trace.py's own sentence."""
    said = []
    stopped_by = end.get("signal")
    if stopped_by == "SIGXFSZ":
        said.append(f"The program wrote more than {sandbox.OUTPUT_BYTES >> 20} MB of output and was stopped.")
    elif stopped_by == "SIGXCPU":
        said.append(f"The program used more than {sandbox.CPU_SECONDS} s of CPU time and was stopped.")
    elif "std::bad_alloc" in end.get("stderr", ""):
        said.append(f"The program asked for more memory than the {sandbox.MEMORY_BYTES >> 20} MB it may use.")
    return said


def die_with_parent() -> None:
    # PR_SET_PDEATHSIG: the tracer, and the sandbox that dies with it, end
    # when the process that started it is killed, even by SIGKILL. SIGTERM,
    # so that trace.py still removes its folders and control groups; it
    # gives itself a bounded time for that (tracing.main).
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def run(code: str, stdin: str, max_steps: int, sandboxed: bool = True,
        alive: Callable[[], None] | None = None, whole_page: bool = True,
        run_seconds: float = RUN_SECONDS) -> dict:
    """Traces the program and returns the page's answer (see above).

    alive, when given, is called every ALIVE_SECONDS while the run goes on,
    and the tracer is then also ended when this process is killed: a queue's
    worker uses both, so that a lost worker is noticed and leaves nothing
    running. serve.py, whose threads must not fork with a callback, gives none.
    Without whole_page the answer holds the trace itself ("trace") instead of
    a page that inlines it ("page"), for a server that serves the viewer's
    files apart. A run still going after run_seconds is stopped.
    """
    with tempfile.TemporaryDirectory(prefix="serve-") as work_name:
        work = Path(work_name)
        for name, text in (("program.cpp", code), ("stdin.txt", stdin)):
            with open(work / name, "w", encoding="utf-8", opener=sandbox.private) as file:
                file.write(text)
        command = [sys.executable, str(HERE / "trace.py"), "program.cpp", "-o", "out",
                   "--name", PROGRAM, "--max-steps", str(max_steps), "--stdin", "stdin.txt",
                   "--json-only", "--max-size", str(TRACE_MEBIBYTES)]
        if not sandboxed:
            command.append("--no-sandbox")
        # trace.py's own temporary folders go in here, so that they go with
        # it however trace.py ends. The sandbox's user, whom a root caller
        # becomes, must reach them, but not read what is here.
        work.chmod(0o711)
        (work / "tmp").mkdir(mode=0o711)
        environment = dict(os.environ, TMPDIR=str(work / "tmp"))
        process = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, errors="replace",
                                   start_new_session=True, env=environment,
                                   preexec_fn=die_with_parent if alive is not None else None)
        try:
            stdout, stderr = _wait(process, alive, run_seconds)
        except subprocess.TimeoutExpired:
            _stop(process)
            return {"status": "failed",
                    "message": f"The run took longer than {run_seconds:g} s and was stopped."}
        except BaseException:
            # This process is being stopped (a worker's horse told to end):
            # trace.py ends first, so that this run's folder can go with it.
            _stop(process)
            raise
        errors = compile_errors(stderr + stdout) if process.returncode == 1 else []
        if errors:
            return {"status": "compile-error", "errors": errors, "text": stderr + stdout}
        if process.returncode != 0:
            lines = [line for line in stderr.splitlines() if line.strip()]
            message = lines[-1] if lines else f"trace.py ended with exit status {process.returncode}"
            return {"status": "failed", "message": message.removeprefix("trace.py: ")}
        trace = json.loads((work / "out" / f"{PROGRAM}.json").read_text(encoding="utf-8"))
    end = trace["end"]
    notes = [describe(end), *end_sentences(end)]
    notes.append(sandbox.LIMITS_SENTENCE if sandboxed else
                 "The program ran without a sandbox, with all of your rights (--unsafe-no-sandbox).")
    answer = {
        "status": "ok",
        "program": trace.get("program", PROGRAM),
        "end": outcome(trace),
        "lines": [step.get("line") for step in trace["steps"]],
        "notes": notes,
    }
    if whole_page:
        answer["page"] = standalone_page([trace])
    else:
        answer["trace"] = trace
    return answer


def _stop(process: subprocess.Popen) -> None:
    # The sandbox dies with trace.py, and everything in it; trace.py is given
    # a moment to remove what it made.
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.communicate(timeout=STOP_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
    except ProcessLookupError:
        process.communicate()


def _wait(process: subprocess.Popen, alive: Callable[[], None] | None, run_seconds: float) -> tuple[str, str]:
    if alive is None:
        return process.communicate(timeout=run_seconds)
    waited = 0.0
    while True:
        try:
            return process.communicate(timeout=ALIVE_SECONDS)
        except subprocess.TimeoutExpired:
            waited += ALIVE_SECONDS
            if waited >= run_seconds:
                raise
            alive()


def outcome(trace: dict) -> str:
    """How a run ended, in a word or two, for a teacher's list of runs: exit,
    crash, memory error, limit, or leak when it exited with blocks never
    deleted or freed."""
    kind = trace["end"].get("kind")
    if kind == "memory":
        return "memory error"
    if kind == "signal":
        return "limit" if trace["end"].get("signal") in ("SIGXCPU", "SIGXFSZ") else "crash"
    if kind == "limit":
        return "limit"
    try:
        steps = Trace(trace)
    except TraceFormatError:
        return "exit"
    return "leak" if steps.step(len(steps) - 1).get("heap") else "exit"
