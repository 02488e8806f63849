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
input and options, is answered from memory, as long as the answers kept stay
small. A connection that sends nothing for a while, or takes too long to
send its request, is closed, and past a number of open connections a new one
is closed at once: no client can starve the server of threads or
descriptors.

    python3 tracer/serve.py --class CLASSDIR --bind ADDRESS:PORT --redis URL

serves a class instead (class_server.py): sign-in codes, runs traced by
workers through Redis.
"""

from __future__ import annotations

import argparse
import collections
import hmac
import html
import json
import os
import resource
import secrets
import socket
import sys
import threading
import urllib.parse
import webbrowser
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import jobs  # noqa: E402  (beside this file)
import sandbox  # noqa: E402
from page import script_sources  # noqa: E402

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
MAX_BODY_BYTES = 4 * (sandbox.SOURCE_BYTES + jobs.MAX_STDIN_BYTES)
# The answers kept in memory, by their size as sent; a larger one is not kept.
CACHE_BYTES = 64 << 20
CACHED_ANSWER_BYTES = 8 << 20
# A connection is closed after this long without a byte from its client, or
# when its request has not arrived whole after REQUEST_SECONDS.
IDLE_SECONDS = 10
REQUEST_SECONDS = 30
CONNECTIONS = 256
# Descriptors kept for what is not a connection: the listening socket, the
# runs' pipes and files. Fewer connections are taken where the file limit
# leaves less than CONNECTIONS beside these (connection_cap).
OTHER_FILES = 64
# Connections the kernel completes before the server takes them: beyond,
# a client's connection waits a second or more for its retry.
BACKLOG = 128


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


def editor_policy() -> str:
    """The editor page's Content-Security-Policy: its own scripts, and the
    step-through page's, by their hashes (its frame, a srcdoc, keeps this
    policy); no inline script of any other text and nothing from another
    origin."""
    return (f"default-src 'none'; script-src 'self' {script_sources()}; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self'; frame-src 'self'; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'")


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


class Runner:
    """Runs trace.py, at most one run per core at once, and remembers the
    last results by the hash of what was run."""

    def __init__(self, sandboxed: bool, jobs: int, run_seconds: float = jobs.RUN_SECONDS):
        self.sandboxed = sandboxed
        self.run_seconds = run_seconds
        self.slots = threading.BoundedSemaphore(jobs)
        self.lock = threading.Lock()
        # Answers by key, each with its size; cached_bytes is their sum.
        self.cache: collections.OrderedDict[str, tuple[dict, int]] = collections.OrderedDict()
        self.cached_bytes = 0

    def run(self, code: str, stdin: str, max_steps: int) -> dict:
        key = jobs.cache_key(code, stdin, max_steps, self.sandboxed)
        with self.lock:
            if key in self.cache:
                self.cache.move_to_end(key)
                return dict(self.cache[key][0], cached=True)
        with self.slots:
            result = self.trace(code, stdin, max_steps)
        size = len(json.dumps(result))
        if result["status"] != "failed" and size <= CACHED_ANSWER_BYTES:
            with self.lock:
                if key not in self.cache:
                    self.cache[key] = (result, size)
                    self.cached_bytes += size
                while self.cached_bytes > CACHE_BYTES:
                    _, (_, dropped) = self.cache.popitem(last=False)
                    self.cached_bytes -= dropped
        return dict(result, cached=False)

    def trace(self, code: str, stdin: str, max_steps: int) -> dict:
        return jobs.run(code, stdin, max_steps, self.sandboxed, run_seconds=self.run_seconds)


class Handler(BaseHTTPRequestHandler):
    server_version = "linkdemos-serve"
    token = ""
    port = 0
    runner: Runner
    # The socket's timeout: a client silent this long is let go.
    timeout = IDLE_SECONDS

    def setup(self) -> None:
        super().setup()
        # A client that sends its request a byte at a time is let go too.
        self.cut_off = False
        self.deadline = threading.Timer(REQUEST_SECONDS, self.cut)
        self.deadline.daemon = True
        self.deadline.start()

    def cut(self) -> None:
        self.cut_off = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def arrived(self) -> bool:
        """Whether the request arrived whole in time; then its answer may
        take as long as a run. A request cut off may look whole: what came
        before the cut is no request to answer."""
        self.deadline.cancel()
        return not self.cut_off

    def finish(self) -> None:
        self.deadline.cancel()
        super().finish()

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
        self.send_header("Content-Security-Policy", editor_policy())
        self.end_headers()
        self.wfile.write(body)

    def reply_json(self, status: HTTPStatus, value: object) -> None:
        self.reply(status, "application/json", json.dumps(value).encode())

    def do_GET(self) -> None:  # noqa: N802  (http.server's name)
        if not self.arrived() or self.refuse():
            return
        path = urllib.parse.urlsplit(self.path).path
        if path == "/":
            page = (VIEWER / "editor.html").read_text(encoding="utf-8")
            page = page.replace("{{token}}", html.escape(self.token)).replace("{{mode}}", "local")
            self.reply(HTTPStatus.OK, "text/html; charset=utf-8", page.encode())
        elif path in STATIC:
            name, kind = STATIC[path]
            self.reply(HTTPStatus.OK, kind + "; charset=utf-8", (VIEWER / name).read_bytes())
        elif path == "/programs":
            self.reply_json(HTTPStatus.OK, starters())
        else:
            self.reply(HTTPStatus.NOT_FOUND, "text/plain; charset=utf-8", b"not found\n")

    def do_POST(self) -> None:  # noqa: N802  (http.server's name)
        if self.cut_off or self.refuse():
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
            body = self.rfile.read(length)
            if not self.arrived():
                return
            request = json.loads(body)
            code, stdin, max_steps = request["code"], request.get("stdin", ""), request.get("maxSteps", 1000)
            if not (isinstance(code, str) and isinstance(stdin, str) and isinstance(max_steps, int)):
                raise ValueError
        except (ValueError, KeyError, TypeError):
            self.reply_json(HTTPStatus.BAD_REQUEST, {"status": "failed", "message": "a malformed request"})
            return
        problem = jobs.problem(code, stdin, max_steps)
        if problem:
            self.reply_json(HTTPStatus.OK, {"status": "failed", "message": problem})
            return
        self.reply_json(HTTPStatus.OK, self.runner.run(code, stdin, max_steps))


def class_main(argv: list[str]) -> int:
    """The class server (class_server.py), which needs Debian's python3-starlette,
    python3-uvicorn, python3-redis and python3-rq: another Python than Debian's
    does not see them, so it is left for /usr/bin/python3."""
    try:
        import class_server
    except ImportError as error:
        debian = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(debian) and os.path.exists(debian):
            os.execv(debian, [debian, str(HERE / "serve.py"), *argv])
        print(f"serve.py: the class server needs {error.name} (on Debian: apt-get install python3-starlette "
              "python3-uvicorn python3-redis python3-rq redis-server), run by /usr/bin/python3", file=sys.stderr)
        return 2
    return class_server.main(argv)


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="serve.py",
        description="Serve a page on this computer to edit a C++ program, run it and step through "
        "what it does in memory. Prints the page's address first; Ctrl+C stops it.",
        epilog="For a class, give --class CLASSDIR --bind ADDRESS:PORT --redis URL instead "
        "(--class CLASSDIR --help lists that mode's options).",
    )
    parser.add_argument("--port", type=int, default=8765,
                        help="the port on 127.0.0.1 (default: 8765; 0 picks a free one)")
    parser.add_argument("--open", action="store_true", help="open the page in the browser")
    parser.add_argument("--unsafe-no-sandbox", action="store_true",
                        help="run programs without the bubblewrap sandbox, with all of your rights")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="how many programs may run at once (default: one per core)")
    parser.add_argument("--run-seconds", type=float, default=jobs.RUN_SECONDS, metavar="SECONDS",
                        help=f"stop a run, compile and trace, after this long (default: {jobs.RUN_SECONDS})")
    arguments = parser.parse_args(argv)
    if arguments.jobs < 1:
        parser.error("--jobs must be at least 1")
    if arguments.run_seconds <= 0:
        parser.error("--run-seconds must be positive")
    return arguments


def connection_cap() -> int:
    """CONNECTIONS, or as many as the file limit leaves beside OTHER_FILES:
    a server out of descriptors can take no connection, not even to close
    it, and would wake for it without end."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return CONNECTIONS
    return max(1, min(CONNECTIONS, soft - OTHER_FILES))


class Server(ThreadingHTTPServer):
    """A thread per connection, up to connection_cap() at once; a
    connection beyond them is closed at once, before the process runs out
    of descriptors."""

    daemon_threads = True
    request_queue_size = BACKLOG

    def __init__(self, address: tuple[str, int]):
        super().__init__(address, Handler)
        self.connections = threading.BoundedSemaphore(connection_cap())

    def process_request(self, request, client_address) -> None:
        if not self.connections.acquire(blocking=False):
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.connections.release()
            raise

    def handle_error(self, request, client_address) -> None:
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)
        # A client that went away, or was let go, is no error of the server's.

    def process_request_thread(self, request, client_address) -> None:
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.connections.release()


def main(argv: list[str]) -> int:
    if any(argument == "--class" or argument.startswith("--class=") for argument in argv):
        return class_main(argv)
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
        server = Server(("127.0.0.1", arguments.port))
    except OSError as error:
        print(f"serve.py: cannot listen on 127.0.0.1:{arguments.port}: {error.strerror}", file=sys.stderr)
        return 2
    Handler.port = server.server_address[1]
    Handler.token = secrets.token_urlsafe(24)
    Handler.runner = Runner(sandboxed, arguments.jobs, arguments.run_seconds)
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
