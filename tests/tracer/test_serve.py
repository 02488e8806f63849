#!/usr/bin/env python3
"""Checks tracer/serve.py: which requests it refuses, and, with a server
running, that hostile programs end with a clear sentence while the server
keeps answering, and that a repeated program is answered from memory.

    python3 tests/tracer/test_serve.py

Only talks to 127.0.0.1. The server's tests are skipped when bubblewrap,
gdb or g++ is missing, except under CI (the environment variable CI set),
where they fail.
"""

import http.client
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

HERE = Path(__file__).resolve().parent
TRACER = HERE.parent.parent / "tracer"
sys.path.insert(0, str(TRACER))
sys.dont_write_bytecode = True
import jobs  # noqa: E402
import cgroups  # noqa: E402
import sandbox  # noqa: E402
import serve  # noqa: E402

TOKEN = "right-token"
PORT = 8765


class RequestChecks(unittest.TestCase):
    def test_only_the_token_bearing_same_site_requests_at_this_address_pass(self):
        ok = {"Host": f"127.0.0.1:{PORT}"}
        cases = [
            ("/?token=right-token", ok, None),
            ("/run?token=right-token", {"Host": f"localhost:{PORT}", "Origin": f"http://localhost:{PORT}"}, None),
            ("/run?token=right-token", dict(ok, Origin=f"http://127.0.0.1:{PORT}"), None),
            ("/", ok, "the token is missing or wrong"),
            ("/?token=wrong-token", ok, "the token is missing or wrong"),
            ("/?token=right-tokenX", ok, "the token is missing or wrong"),
            ("/?other=right-token", ok, "the token is missing or wrong"),
            # A name of the attacker's that resolves to 127.0.0.1 (DNS rebinding).
            ("/?token=right-token", {"Host": f"evil.example:{PORT}"}, "this server answers only at"),
            ("/?token=right-token", {"Host": "127.0.0.1:9999"}, "this server answers only at"),
            ("/?token=right-token", {"Host": "127.0.0.1"}, "this server answers only at"),
            ("/?token=right-token", {}, "this server answers only at"),
            # A form or a script on another site, or on another local port.
            ("/run?token=right-token", dict(ok, Origin="https://evil.example"), "requests from another site"),
            ("/run?token=right-token", dict(ok, Origin="http://127.0.0.1:9999"), "requests from another site"),
            ("/run?token=right-token", dict(ok, Origin="null"), "requests from another site"),
        ]
        for path, headers, refused in cases:
            with self.subTest(path=path, headers=headers):
                reason = serve.refusal(path, headers, TOKEN, PORT)
                if refused is None:
                    self.assertIsNone(reason)
                else:
                    self.assertIsNotNone(reason)
                    self.assertTrue(reason.startswith(refused), reason)


class Startup(unittest.TestCase):
    def test_without_bubblewrap_it_starts_only_when_told_it_is_unsafe(self):
        command = [sys.executable, str(TRACER / "serve.py"), "--port", "0"]
        without = dict(os.environ, PATH="/nonexistent")
        refused = subprocess.run(command, env=without, capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual((refused.returncode, refused.stdout), (2, ""))
        self.assertEqual(refused.stderr, "serve.py: bubblewrap is not installed (on Debian: apt-get install "
                         "bubblewrap). Without a sandbox it will not run programs sent to it; "
                         "--unsafe-no-sandbox runs them with all of your rights.\n")
        told = subprocess.Popen([*command, "--unsafe-no-sandbox"], env=without, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            self.assertRegex(told.stdout.readline(), r"^http://127\.0\.0\.1:[0-9]+/\?token=[A-Za-z0-9_-]{32}\n$")
            self.assertEqual(told.stderr.readline(),
                             "serve.py: programs run WITHOUT a sandbox, with all of your rights\n")
        finally:
            told.terminate()
            told.communicate(timeout=30)


class Connections(unittest.TestCase):
    """The server in this process, answering its menu only."""

    def setUp(self):
        patches = [mock.patch.object(serve, "CONNECTIONS", 3), mock.patch.object(serve.Handler, "timeout", 2),
                   mock.patch.object(serve.Handler, "token", TOKEN)]
        for patch in patches:
            patch.start()
            self.addCleanup(patch.stop)
        self.server = serve.Server(("127.0.0.1", 0))
        serve.Handler.port = self.server.server_address[1]
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def connect(self):
        connection = socket.create_connection(("127.0.0.1", self.server.server_address[1]), timeout=10)
        self.addCleanup(connection.close)
        return connection

    def answers(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.server_address[1], timeout=10)
        try:
            connection.request("GET", "/programs?token=" + TOKEN)
            return connection.getresponse().status == 200
        except OSError:
            return False
        finally:
            connection.close()

    def test_idle_connections_are_let_go_and_no_more_than_the_cap_are_kept(self):
        idle = [self.connect() for _ in range(3)]
        # One over the cap is closed at once, without an answer.
        self.assertEqual(self.connect().recv(1), b"")
        self.assertFalse(self.answers())
        # A silent client is let go after the timeout, and the server answers again.
        started = time.monotonic()
        self.assertEqual([connection.recv(1) for connection in idle], [b""] * 3)
        self.assertLess(time.monotonic() - started, 8)
        self.assertTrue(self.answers())

    def test_a_client_that_sends_its_request_slowly_is_let_go(self):
        with mock.patch.object(serve, "REQUEST_SECONDS", 3):
            connection = self.connect()
            started = time.monotonic()
            said = b""
            for byte in b"GET /programs?token=right-token HTTP/1.0\r\n":
                try:
                    connection.sendall(bytes([byte]))
                    time.sleep(0.5)
                except OSError:
                    break
            connection.settimeout(10)
            said = connection.recv(100)
        self.assertEqual(said, b"")
        self.assertLess(time.monotonic() - started, 10)


class Caching(unittest.TestCase):
    def test_the_answers_kept_stay_under_their_total_and_a_large_one_is_not_kept(self):
        runner = serve.Runner(sandboxed=True, jobs=1)
        sizes = {"small": 1 << 20, "large": serve.CACHED_ANSWER_BYTES + 1}
        with mock.patch.object(runner, "trace", lambda code, stdin, steps: {"status": "ok", "page": code}):
            for index in range(serve.CACHE_BYTES // sizes["small"] + 8):
                runner.run(str(index).ljust(sizes["small"]), "", 10)
            self.assertLessEqual(runner.cached_bytes, serve.CACHE_BYTES)
            self.assertGreater(runner.cached_bytes, serve.CACHE_BYTES - 2 * sizes["small"])
            self.assertEqual(runner.cached_bytes, sum(size for _, size in runner.cache.values()))
            large = "x" * sizes["large"]
            self.assertEqual([runner.run(large, "", 10)["cached"] for _ in range(2)], [False, False])
            # The latest small answers are kept, the first are gone.
            last = str(serve.CACHE_BYTES // sizes["small"] + 7).ljust(sizes["small"])
            first = "0".ljust(sizes["small"])
            self.assertEqual((runner.run(last, "", 10)["cached"], runner.run(first, "", 10)["cached"]), (True, False))


class Server:
    """serve.py on a free port, stopped at the end."""

    def __init__(self, *options, environment=None, files=None):
        def limit_files():
            if files is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

        self.process = subprocess.Popen([sys.executable, str(TRACER / "serve.py"), "--port", "0", "--jobs", "2",
                                         *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment,
                                        preexec_fn=limit_files)
        self.address = self.process.stdout.readline().strip()
        prefix = "http://127.0.0.1:"
        if not self.address.startswith(prefix):
            raise AssertionError("serve.py's first line is not its address: " + self.address
                                 + self.process.stderr.read())
        self.port = int(self.address[len(prefix):].split("/")[0])
        self.token = self.address.split("?token=")[1]

    def request(self, method, path, body=None, headers=None, timeout=300):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            sent = {"Content-Type": "application/json"} if body is not None else {}
            sent.update(headers or {})
            connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=sent)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def run(self, code, stdin="", max_steps=1000):
        status, body = self.request("POST", "/run?token=" + self.token,
                                    {"code": code, "stdin": stdin, "maxSteps": max_steps})
        assert status == 200, (status, body)
        return json.loads(body)

    def answers(self):
        status, body = self.request("GET", "/?token=" + self.token, timeout=10)
        return status == 200 and b"<textarea id=\"code\"" in body

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()


class OwnGroups:
    """Groups of this test's own, one per controller the runs use, for a
    server whose runs' groups (cgroups.Groups, made under the group of the
    process that makes them) must be told from those of other runs on this
    machine, which tests beside this one make and may leave."""

    def __init__(self):
        name = "serve-test-" + os.urandom(6).hex()
        found = cgroups.hierarchy()
        # In cgroup v2 the runs' groups go beside the caller's, not under it.
        self.folders = [parent / name for parent in found[1]] if self.possible() and found else []
        for folder in self.folders:
            folder.mkdir()

    def enter(self, pid):
        for folder in self.folders:
            (folder / "cgroup.procs").write_text(str(pid))

    @staticmethod
    def possible():
        found = cgroups.hierarchy()
        return found is not None and found[0] == 1

    def processes(self):
        return [pid for folder in self.folders for pid in (folder / "cgroup.procs").read_text().split()]

    def running_programs(self):
        """The programs' processes of the runs here."""
        return [pid for folder in self.folders for procs in folder.glob("linkdemos-*/program/cgroup.procs")
                for pid in procs.read_text().split()]

    def runs(self):
        """The runs' groups still here."""
        return sorted(str(path) for folder in self.folders for path in folder.rglob("linkdemos-*"))

    def remove(self):
        for folder in self.folders:
            for path in sorted(folder.rglob("*"), key=lambda path: -len(path.parts)):
                if path.is_dir():
                    path.rmdir()
            folder.rmdir()


def cpu_seconds(pid):
    """The CPU time a process has used, all its threads together."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def hostile(name):
    return (HERE / "hostile" / name).read_text(encoding="utf-8")


@unittest.skipIf(any(shutil.which(tool) is None for tool in ("bwrap", "gdb", "g++")) and not os.environ.get("CI"),
                 "needs bubblewrap, gdb and g++")
class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_requests_without_the_token_or_from_elsewhere_are_refused(self):
        cases = [
            ("GET", "/", None, {}),
            ("GET", "/?token=" + self.server.token, None, {"Host": "evil.example"}),
            ("POST", "/run?token=" + self.server.token, {"code": "int main() {}"},
             {"Origin": "https://evil.example"}),
        ]
        for method, path, body, headers in cases:
            with self.subTest(method=method, path=path, headers=headers):
                status, _ = self.server.request(method, path, body, headers)
                self.assertEqual(status, 403)

    def test_hostile_programs_end_with_a_sentence_while_the_server_answers(self):
        home_file = Path.home() / "linkdemos-sandbox-test"
        self.addCleanup(lambda: home_file.unlink(missing_ok=True))
        secret = Path(tempfile.mkdtemp(prefix="serve-test-")) / "secret.txt"
        self.addCleanup(shutil.rmtree, secret.parent, True)
        secret.write_text("hunter2\n", encoding="utf-8")
        secret.chmod(0o600)
        limits = sandbox.LIMITS_SENTENCE
        cases = [
            # Past the steps recorded it runs on, until the time limit or the
            # sandbox's CPU limit, whichever comes first.
            ("spin.cpp", "", ("The tracer recorded the first 1,000 steps and let the program run on: "
                              "it was still running 10 seconds later, so it may never end.",
                              f"The program used more than {sandbox.CPU_SECONDS} s of CPU time and was stopped."), ""),
            ("fork_bomb.cpp", "", "The program ended with exit status 1.",
             "Resource temporarily unavailable"),
            ("allocate.cpp", "", "The program asked for more memory than the 512 MB it may use.", "448 MB"),
            ("big_output.cpp", "", "The program wrote more than 1 MB of output and was stopped.", ""),
            ("write_home.cpp", str(home_file), "The program ended with exit status 1.",
             f"cannot write {home_file}: No such file or directory"),
            ("connect.cpp", str(self.server.port), "The program ended with exit status 1.",
             f"cannot connect to port {self.server.port}: Connection refused"),
            ("read_environ.cpp", "", "The program ended with exit status 0.", "1: PATH=/usr/bin:/bin LANG=C.UTF-8 \\n"),
            ("reach_descriptors.cpp", "", "The program ended with exit status 0.", "reached "),
            ("plant_link.cpp", "", "The program ended with exit status 0.", "planted 10 links"),
            ("fill_storage.cpp", "", "The program ended with exit status 0.", "shm 0 MB\\ndev 0 MB\\nscratch 6"),
            ("big_trace.cpp", "", "The tracer stopped after 500 steps, when the trace reached its largest size, "
             f"{jobs.TRACE_MEBIBYTES} MiB.", ""),
            # The file is not the program's: neither the tracer nor the compiler reads it.
            (f'#if 0\n#include "{secret}"\n#endif\nint main() {{}}\n', "", "The program ended with exit status 0.",
             ""),
        ]
        results = {}
        # Two at a time, as the server allows; the server answers meanwhile.
        threads = [threading.Thread(target=lambda c=c: results.__setitem__(
            c[0], self.server.run(hostile(c[0]) if c[0].endswith(".cpp") else c[0], c[1]))) for c in cases]
        for thread in threads:
            thread.start()
        while any(thread.is_alive() for thread in threads):
            self.assertTrue(self.server.answers())
            time.sleep(1)
        for fixture, _, sentence, output in cases:
            with self.subTest(fixture):
                result = results[fixture]
                self.assertEqual(result["status"], "ok", result)
                wanted = sentence if isinstance(sentence, tuple) else (sentence,)
                self.assertTrue(set(wanted) & set(result["notes"]), result["notes"])
                self.assertEqual(result["notes"][-1], limits)
                if output:
                    self.assertIn(output, result["page"])
                self.assertNotIn("hunter2", result["page"])
                self.assertNotIn("FORGED\\n", result["page"])
                self.assertLess(len(result["page"]), (jobs.TRACE_MEBIBYTES + 4) << 20)
        self.assertFalse(home_file.exists())
        self.assertTrue(self.server.answers())
        # A large answer is not kept.
        self.assertFalse(self.server.run(hostile("big_trace.cpp"))["cached"])

    def test_a_compile_that_does_not_end_is_stopped_and_a_run_stopped_by_the_clock_leaves_nothing(self):
        result = self.server.run(hostile("compile_bomb.cpp"))
        self.assertEqual(result, {"status": "failed", "message": "the compile took longer than 20 s and was stopped",
                                  "cached": False})
        temporary = Path(tempfile.mkdtemp(prefix="serve-test-"))
        self.addCleanup(shutil.rmtree, temporary, True)
        temporary.chmod(0o711)  # for the sandbox's user, whom root becomes
        groups = OwnGroups()
        self.addCleanup(groups.remove)
        hurried = Server("--run-seconds", "4", environment=dict(os.environ, TMPDIR=str(temporary)))
        try:
            groups.enter(hurried.process.pid)
            result = hurried.run(hostile("compile_bomb.cpp"))
            self.assertEqual(result["message"], "The run took longer than 4 s and was stopped.")
            self.assertTrue(hurried.answers())
        finally:
            hurried.stop()
        self.assertEqual(list(temporary.iterdir()), [])
        self.assertEqual(groups.runs(), [])

    def test_idle_connections_by_the_hundred_neither_starve_the_server_nor_spin_it(self):
        # Real connections against the server's own process: a hundred idle
        # ones leave it answering.
        held = [socket.create_connection(("127.0.0.1", self.server.port), timeout=60) for _ in range(100)]
        self.addCleanup(lambda: [connection.close() for connection in held])
        self.assertTrue(self.server.answers())
        # Where the file limit is lower than the cap, the cap follows it: the
        # connections past it are closed at once, and the server, which
        # never runs out of descriptors, waits for the idle ones without
        # spinning, then answers again.
        files = 128
        limited = Server(files=files)
        self.addCleanup(limited.stop)
        cpu_before, started = cpu_seconds(limited.process.pid), time.monotonic()
        many = [socket.create_connection(("127.0.0.1", limited.port), timeout=60) for _ in range(160)]
        self.addCleanup(lambda: [connection.close() for connection in many])
        time.sleep(2)
        closed = 0
        for connection in many:
            connection.setblocking(False)
            try:
                closed += connection.recv(1) == b""
            except BlockingIOError:
                pass
        self.assertGreaterEqual(closed, len(many) - (files - serve.OTHER_FILES))
        for connection in many:
            connection.settimeout(60)
            self.assertEqual(connection.recv(1), b"")
        used, passed = cpu_seconds(limited.process.pid) - cpu_before, time.monotonic() - started
        self.assertLess(used, passed / 10, (used, passed))
        self.assertTrue(limited.answers())

    @unittest.skipUnless(OwnGroups.possible(), "needs cgroup v1 as root, where the runs' groups are under this test's")
    def test_a_worker_killed_outright_leaves_no_control_group(self):
        # A class's worker in miniature: jobs.run with an alive callback, in
        # a process killed with SIGKILL while its program runs.
        groups = OwnGroups()
        self.addCleanup(groups.remove)
        code = "int main() {\n    volatile int x = 0;\n    while (x == 0) {}\n}\n"
        temporary = Path(tempfile.mkdtemp(prefix="serve-test-"))
        self.addCleanup(shutil.rmtree, temporary, True)
        temporary.chmod(0o711)  # for the sandbox's user, whom root becomes
        worker = subprocess.Popen(
            [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import jobs; "
             "jobs.run(sys.stdin.read(), '', 100, alive=lambda: None)", str(TRACER)],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True,
            env=dict(os.environ, TMPDIR=str(temporary)))
        groups.enter(worker.pid)
        worker.stdin.write(code)
        worker.stdin.close()
        deadline = time.monotonic() + 120
        while not groups.running_programs() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(groups.running_programs(), "the program never started")
        worker.kill()
        worker.wait()
        # trace.py, told by SIGTERM, removes the groups and ends; killed, it
        # could not.
        deadline = time.monotonic() + 60
        while (groups.runs() or groups.processes()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual((groups.runs(), groups.processes()), ([], []))

    def test_compile_errors_come_with_their_lines(self):
        result = self.server.run("int main() {\n    return undeclared;\n}\n")
        self.assertEqual(result["status"], "compile-error")
        self.assertEqual([(e["line"], e["kind"]) for e in result["errors"]], [(2, "error")])

    def test_a_repeated_program_is_answered_from_memory(self):
        code = "#include <iostream>\nint main() {\n    std::cout << \"again\\n\";\n}\n"
        first = self.server.run(code, max_steps=7)
        started = time.monotonic()
        second = self.server.run(code, max_steps=7)
        self.assertLess(time.monotonic() - started, 1)
        self.assertEqual((first["cached"], second["cached"]), (False, True))
        self.assertEqual(dict(first, cached=None), dict(second, cached=None))
        self.assertFalse(self.server.run(code, max_steps=8)["cached"])

    def test_over_long_programs_and_bad_options_are_refused_with_a_sentence(self):
        cases = [
            ({"code": "//" + "x" * sandbox.SOURCE_BYTES}, "The program is longer than 64 KB."),
            ({"code": "int main() {}", "maxSteps": 0}, "The step limit must be between 1 and 10,000."),
            ({"code": "int main() {}", "maxSteps": 10001}, "The step limit must be between 1 and 10,000."),
        ]
        for body, message in cases:
            with self.subTest(message):
                status, answer = self.server.request("POST", "/run?token=" + self.server.token, body)
                self.assertEqual((status, json.loads(answer)), (200, {"status": "failed", "message": message}))


if __name__ == "__main__":
    unittest.main(verbosity=2)
