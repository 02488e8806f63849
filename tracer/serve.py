#!/usr/bin/env python3
"""Serves a page to edit a C++ program, run it and step through its trace.

    python3 tracer/serve.py [--port N] [--open] [--unsafe-no-sandbox]

prints the page's address, with its token, as its first line, for example
http://127.0.0.1:8765/?token=..., and serves until Ctrl+C.

It listens on 127.0.0.1 only. It answers only requests that carry the token,
whose Host is this address and whose Origin, if any, is this server: another
site cannot reach it, not even by a name that resolves to 127.0.0.1. Each run
is trace.py in its bubblewrap sandbox (sandbox.py); without bubblewrap the
server refuses to start unless --unsafe-no-sandbox is given. At most one run
per core at a time, the others wait; a program run before, with the same
input and options, is answered from memory.
"""

from __future__ import annotations

import argparse
import collections
import hashlib
import hmac
import html
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import webbrowser
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import sandbox  # noqa: E402  (beside this file)
from page import standalone_page  # noqa: E402
from tracing import describe  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
VIEWER = ROOT / "viewer"
DEMOS = ("nodechain", "lifodemo", "factorials")
STATIC = {
    "/editor.js": ("editor.js", "text/javascript"),
    "/editor.css": ("editor.css", "text/css"),
    "/vendor/codemirror.js": ("vendor/codemirror.js", "text/javascript"),
    "/vendor/codemirror-clike.js": ("vendor/codemirror-clike.js", "text/javascript"),
    "/vendor/codemirror.css": ("vendor/codemirror.css", "text/css"),
}
MAX_STEPS = 10000
MAX_STDIN_BYTES = 64 << 10
MAX_BODY_BYTES = 4 * (sandbox.SOURCE_BYTES + MAX_STDIN_BYTES)
# A whole run, compile and trace, is stopped after this long.
RUN_SECONDS = 180
CACHED_RUNS = 32
PROGRAM = "program"


def allowed_hosts(port: int) -> set[str]:
    return {f"127.0.0.1:{port}", f"localhost:{port}"}


def refusal(path: str, headers, token: str, port: int) -> str | None:
    """Why a request must be refused, or None when it may be answered."""
    hosts = allowed_hosts(port)
    if headers.get("Host", "").lower() not in hosts:
        return "this server answers only at " + " or ".join(sorted(hosts))
    origin = headers.get("Origin")
    if origin is not None and origin.lower() not in {"http://" + host for host in hosts}:
        return "requests from another site are refused"
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
    given = query.get("token", [""])[0]
    if not hmac.compare_digest(given.encode(), token.encode()):
        return "the token is missing or wrong: open the address serve.py printed"
    return None


def starters() -> list[dict]:
    """The programs the page's menu offers: the three demos, then the small
    starters in viewer/starters/."""
    menu = []
    for name in DEMOS:
        path = ROOT / name / "main.cpp"
        if path.is_file():
            menu.append({"name": name, "code": path.read_text(encoding="utf-8")})
    for path in sorted((VIEWER / "starters").glob("*.cpp")):
        menu.append({"name": path.stem.replace("_", " "), "code": path.read_text(encoding="utf-8")})
    return menu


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


class Runner:
    """Runs trace.py, at most one run per core at once, and remembers the
    last results by the hash of what was run."""

    def __init__(self, sandboxed: bool, jobs: int):
        self.sandboxed = sandboxed
        self.slots = threading.BoundedSemaphore(jobs)
        self.lock = threading.Lock()
        self.cache: collections.OrderedDict[str, dict] = collections.OrderedDict()

    def run(self, code: str, stdin: str, max_steps: int) -> dict:
        key = hashlib.sha256(json.dumps([code, stdin, max_steps, self.sandboxed]).encode()).hexdigest()
        with self.lock:
            if key in self.cache:
                self.cache.move_to_end(key)
                return dict(self.cache[key], cached=True)
        with self.slots:
            result = self.trace(code, stdin, max_steps)
        if result["status"] != "failed":
            with self.lock:
                self.cache[key] = result
                while len(self.cache) > CACHED_RUNS:
                    self.cache.popitem(last=False)
        return dict(result, cached=False)

    def trace(self, code: str, stdin: str, max_steps: int) -> dict:
        with tempfile.TemporaryDirectory(prefix="serve-") as work_name:
            work = Path(work_name)
            (work / "program.cpp").write_text(code, encoding="utf-8")
            (work / "stdin.txt").write_text(stdin, encoding="utf-8")
            command = [sys.executable, str(HERE / "trace.py"), "program.cpp", "-o", "out",
                       "--name", PROGRAM, "--max-steps", str(max_steps), "--stdin", "stdin.txt",
                       "--json-only"]
            if not self.sandboxed:
                command.append("--no-sandbox")
            process = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, errors="replace",
                                       start_new_session=True)
            try:
                stdout, stderr = process.communicate(timeout=RUN_SECONDS)
            except subprocess.TimeoutExpired:
                # The sandbox dies with trace.py, and everything in it.
                os.killpg(process.pid, signal.SIGKILL)
                process.communicate()
                return {"status": "failed",
                        "message": f"The run took longer than {RUN_SECONDS} s and was stopped."}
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
        notes.append(sandbox.LIMITS_SENTENCE if self.sandboxed else
                     "The program ran without a sandbox, with all of your rights (--unsafe-no-sandbox).")
        return {
            "status": "ok",
            "program": trace.get("program", PROGRAM),
            "lines": [step.get("line") for step in trace["steps"]],
            "notes": notes,
            "page": standalone_page([trace]),
        }


class Handler(BaseHTTPRequestHandler):
    server_version = "linkdemos-serve"
    token = ""
    port = 0
    runner: Runner

    def log_message(self, format, *args):  # noqa: A002  (the base class's name)
        pass  # the address printed first stays the only line a learner reads

    def refuse(self) -> bool:
        reason = refusal(self.path, self.headers, self.token, self.port)
        if reason is not None:
            self.reply(HTTPStatus.FORBIDDEN, "text/plain; charset=utf-8", (reason + "\n").encode())
            return True
        return False

    def reply(self, status: HTTPStatus, kind: str, body: bytes) -> None:
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("X-Frame-Options", "DENY")
        self.end_headers()
        self.wfile.write(body)

    def reply_json(self, status: HTTPStatus, value: object) -> None:
        self.reply(status, "application/json", json.dumps(value).encode())

    def do_GET(self) -> None:  # noqa: N802  (http.server's name)
        if self.refuse():
            return
        path = urllib.parse.urlsplit(self.path).path
        if path == "/":
            page = (VIEWER / "editor.html").read_text(encoding="utf-8")
            page = page.replace("{{token}}", html.escape(self.token))
            self.reply(HTTPStatus.OK, "text/html; charset=utf-8", page.encode())
        elif path in STATIC:
            name, kind = STATIC[path]
            self.reply(HTTPStatus.OK, kind + "; charset=utf-8", (VIEWER / name).read_bytes())
        elif path == "/programs":
            self.reply_json(HTTPStatus.OK, starters())
        else:
            self.reply(HTTPStatus.NOT_FOUND, "text/plain; charset=utf-8", b"not found\n")

    def do_POST(self) -> None:  # noqa: N802  (http.server's name)
        if self.refuse():
            return
        if urllib.parse.urlsplit(self.path).path != "/run":
            self.reply(HTTPStatus.NOT_FOUND, "text/plain; charset=utf-8", b"not found\n")
            return
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
            self.reply_json(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, {"status": "failed", "message": "JSON only"})
            return
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if not 0 <= length <= MAX_BODY_BYTES:
            self.reply_json(HTTPStatus.REQUEST_ENTITY_TOO_LARGE,
                            {"status": "failed", "message": "The program or its input is too long."})
            return
        try:
            request = json.loads(self.rfile.read(length))
            code, stdin, max_steps = request["code"], request.get("stdin", ""), request.get("maxSteps", 1000)
            if not (isinstance(code, str) and isinstance(stdin, str) and isinstance(max_steps, int)):
                raise ValueError
        except (ValueError, KeyError, TypeError):
            self.reply_json(HTTPStatus.BAD_REQUEST, {"status": "failed", "message": "a malformed request"})
            return
        problem = None
        if len(code.encode()) > sandbox.SOURCE_BYTES:
            problem = f"The program is longer than {sandbox.SOURCE_BYTES >> 10} KB."
        elif len(stdin.encode()) > MAX_STDIN_BYTES:
            problem = f"The input is longer than {MAX_STDIN_BYTES >> 10} KB."
        elif not 1 <= max_steps <= MAX_STEPS:
            problem = f"The step limit must be between 1 and {MAX_STEPS:,}."
        if problem:
            self.reply_json(HTTPStatus.OK, {"status": "failed", "message": problem})
            return
        self.reply_json(HTTPStatus.OK, self.runner.run(code, stdin, max_steps))


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="serve.py",
        description="Serve a page on this computer to edit a C++ program, run it and step through "
        "what it does in memory. Prints the page's address first; Ctrl+C stops it.",
    )
    parser.add_argument("--port", type=int, default=8765,
                        help="the port on 127.0.0.1 (default: 8765; 0 picks a free one)")
    parser.add_argument("--open", action="store_true", help="open the page in the browser")
    parser.add_argument("--unsafe-no-sandbox", action="store_true",
                        help="run programs without the bubblewrap sandbox, with all of your rights")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="how many programs may run at once (default: one per core)")
    arguments = parser.parse_args(argv)
    if arguments.jobs < 1:
        parser.error("--jobs must be at least 1")
    return arguments


def main(argv: list[str]) -> int:
    arguments = parse_arguments(argv)
    sandboxed = not arguments.unsafe_no_sandbox
    if sandboxed:
        try:
            sandbox.check()
        except sandbox.Unavailable as error:
            print(f"serve.py: {error}. Without a sandbox it will not run programs sent to it; "
                  "--unsafe-no-sandbox runs them with all of your rights.", file=sys.stderr)
            return 2
    try:
        server = ThreadingHTTPServer(("127.0.0.1", arguments.port), Handler)
    except OSError as error:
        print(f"serve.py: cannot listen on 127.0.0.1:{arguments.port}: {error.strerror}", file=sys.stderr)
        return 2
    server.daemon_threads = True
    Handler.port = server.server_address[1]
    Handler.token = secrets.token_urlsafe(24)
    Handler.runner = Runner(sandboxed, arguments.jobs)
    address = f"http://127.0.0.1:{Handler.port}/?token={Handler.token}"
    print(address, flush=True)
    if not sandboxed:
        print("serve.py: programs run WITHOUT a sandbox, with all of your rights", file=sys.stderr)
    if arguments.open:
        webbrowser.open(address)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
