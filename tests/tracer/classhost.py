#!/usr/bin/python3
"""A class server for tests, all on 127.0.0.1 in a temporary folder: its own
redis-server (append-only file on) on a free port, a class of three students
and a teacher, the front and two workers, each a process the test can stop,
kill and start again.

    /usr/bin/python3 tests/tracer/classhost.py

starts one for the browser test and prints one line of JSON, the front's
address and the codes; it stops everything when its standard input closes.
Meanwhile the lines "stop workers" and "start workers" on its standard input
do that, and each is answered with a line "done" once it is.
Debian's /usr/bin/python3 runs it: it sees python3-rq and python3-redis.
"""

from __future__ import annotations

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TRACER = HERE.parent.parent / "tracer"
DEBIAN_PYTHON = "/usr/bin/python3"
STUDENTS = ("Ada", "Bob", "Cy")


def missing() -> list[str]:
    """What a class server needs that this machine lacks."""
    needed = [tool for tool in ("redis-server", "bwrap", "gdb", "g++") if shutil.which(tool) is None]
    probe = subprocess.run([DEBIAN_PYTHON, "-c", "import redis, rq, starlette, uvicorn"], capture_output=True,
                           check=False) if os.path.exists(DEBIAN_PYTHON) else None
    if probe is None or probe.returncode != 0:
        needed.append("python3-redis python3-rq python3-starlette python3-uvicorn")
    return needed


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(check, seconds: float, what: str):
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {seconds} s for {what}")
        time.sleep(0.2)


class Host:
    def __init__(self, per_minute: int = 10, queue_cap: int = 500, students: tuple[str, ...] = STUDENTS,
                 workers: int = 2):
        self.folder = Path(tempfile.mkdtemp(prefix="classhost-"))
        self.redis_port = free_port()
        self.port = free_port()
        self.redis_url = f"redis://127.0.0.1:{self.redis_port}"
        self.options = ["--per-minute", str(per_minute), "--queue-cap", str(queue_cap), "--check-every", "1"]
        self.redis: subprocess.Popen | None = None
        self.front: subprocess.Popen | None = None
        self.workers: dict[str, subprocess.Popen] = {}
        (self.folder / "redis").mkdir()
        roster = self.folder / "roster.txt"
        roster.write_text("\n".join(students) + "\n", encoding="utf-8")
        made = subprocess.run([DEBIAN_PYTHON, str(TRACER / "classroom.py"), "add", str(roster),
                               "--class", str(self.folder / "class")], capture_output=True, text=True, check=True)
        self.codes = {}
        for line in made.stdout.splitlines():
            code, name, *_ = line.split("\t")
            self.codes[name] = code
        self.start_redis()
        self.start_front()
        for number in range(1, workers + 1):
            self.start_worker(f"w{number}")

    def start(self, name: str, command: list[str]) -> subprocess.Popen:
        with open(self.folder / f"{name}.log", "ab") as log:
            return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)

    def start_redis(self) -> None:
        self.redis = self.start("redis", [
            "redis-server", "--port", str(self.redis_port), "--bind", "127.0.0.1", "--dir", str(self.folder / "redis"),
            "--appendonly", "yes", "--appendfsync", "always", "--save", ""])
        wait_for(lambda: self._connects(self.redis_port), 30, "redis-server to listen")

    def start_front(self) -> None:
        self.front = self.start("front", [
            DEBIAN_PYTHON, str(TRACER / "serve.py"), "--class", str(self.folder / "class"),
            "--bind", f"127.0.0.1:{self.port}", "--redis", self.redis_url, *self.options])
        wait_for(lambda: self._connects(self.port), 60, "the front to listen")

    def start_worker(self, name: str) -> None:
        self.workers[name] = self.start(
            name, [DEBIAN_PYTHON, str(TRACER / "worker.py"), "--redis", self.redis_url, "--name", name])

    def kill_worker(self, name: str) -> None:
        """kill -9 of the worker's process alone: what it started must end with it."""
        process = self.workers.pop(self.started_as(name))
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=30)

    def started_as(self, name: str) -> str:
        """The name a worker was started with: one started again while its
        killed self is still registered in Redis takes a suffix."""
        return next(given for given in self.workers if name == given or name.startswith(given + "."))

    def stop_worker(self, name: str) -> None:
        process = self.workers.pop(name)
        process.terminate()
        process.wait(timeout=300)

    @staticmethod
    def _connects(port: int) -> bool:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def request(self, method: str, path: str, body: object = None, cookie: str | None = None,
                headers: dict | None = None) -> tuple[int, dict, bytes]:
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            sent = {"Content-Type": "application/json"} if body is not None else {}
            if cookie:
                sent["Cookie"] = cookie
            sent.update(headers or {})
            connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=sent)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def sign_in(self, name: str) -> str:
        status, headers, body = self.request("POST", "/signin", {"code": self.codes[name]})
        assert status == 200, (status, body)
        return headers["set-cookie"].split(";")[0]

    def stop(self) -> None:
        for name in list(self.workers):
            pid = self.workers[name].pid
            self.kill_worker(name)
            # A worker killed outright leaves its (empty) folder to the next
            # worker started on the machine; the tests leave nothing.
            for folder in Path(tempfile.gettempdir()).glob(f"linkdemos-worker-{pid}-*"):
                shutil.rmtree(folder, ignore_errors=True)
        for process in (self.front, self.redis):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


if __name__ == "__main__":
    host = Host()
    try:
        print(json.dumps({"address": f"http://127.0.0.1:{host.port}", "codes": host.codes}), flush=True)
        for line in sys.stdin:
            if line.strip() == "stop workers":
                for worker in list(host.workers):
                    host.stop_worker(worker)
            elif line.strip() == "start workers":
                for worker in ("w1", "w2"):
                    host.start_worker(worker)
            print("done", flush=True)
    finally:
        host.stop()
