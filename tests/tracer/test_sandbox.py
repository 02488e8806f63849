#!/usr/bin/env python3
"""Checks the tracer's sandbox (tracer/sandbox.py) from outside: what a
program in it can reach and how far it gets, as root too, where process
limits do not bind by themselves.

    python3 tests/tracer/test_sandbox.py

Exits with status 77 (skipped) when bubblewrap, gdb or g++ is missing,
except under CI (the environment variable CI set), where that is a failure.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
from unittest import mock
from pathlib import Path

HERE = Path(__file__).resolve().parent
TRACER = HERE.parent.parent / "tracer"
sys.path.insert(0, str(TRACER))
sys.dont_write_bytecode = True
import cache  # noqa: E402
import sandbox  # noqa: E402
import tracing  # noqa: E402


def in_sandbox(test, shell_command, given=None):
    """Runs shell_command in a sandbox whose scratch folder holds the files
    given (name: path); returns its output."""
    folder = Path(tempfile.mkdtemp(prefix="sandbox-test-"))
    test.addCleanup(shutil.rmtree, folder, True)
    for name, path in (given or {}).items():
        shutil.copy(path, folder / name)
    sandbox.prepare(folder)
    with sandbox.tools() as copy:
        result = subprocess.run(sandbox.command(folder, copy, ["/bin/sh", "-c", shell_command]),
                                capture_output=True, text=True, timeout=120, check=False, env=sandbox.ENVIRONMENT)
    return result.stdout + result.stderr


def unprivileged():
    """How a test that root runs starts a command as nobody, as the sandbox
    does, where a limit does not bind root; nothing for anyone else."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", f"--reuid={sandbox.UNPRIVILEGED_ID}", f"--regid={sandbox.UNPRIVILEGED_ID}", "--clear-groups"]


def trace(test, fixture, stdin="", as_user=False, environment=None, status=0):
    """Traces a hostile fixture with trace.py, sandboxed, by root as nobody
    when as_user; returns the trace (None unless status is 0) and
    trace.py's messages."""
    out = Path(tempfile.mkdtemp(prefix="sandbox-test-"))
    test.addCleanup(shutil.rmtree, out, True)
    (out / "stdin").write_text(stdin, encoding="utf-8")
    python, start = sys.executable, []
    if as_user:
        # The system's Python, which nobody may run, and a cache of its own.
        python, start = "/usr/bin/python3", unprivileged()
        if start:
            os.chown(out, sandbox.UNPRIVILEGED_ID, sandbox.UNPRIVILEGED_ID)
    environment = dict(os.environ, **(environment or {}))
    if as_user:
        environment.update(HOME=str(out), LINKDEMOS_TRACE_CACHE=str(out / "cache"))
    result = subprocess.run([*start, python, str(TRACER / "trace.py"), str(HERE / "hostile" / fixture),
                             "-o", str(out), "--json-only", "--stdin", str(out / "stdin"), "--fresh"],
                            capture_output=True, text=True, timeout=300, check=False, env=environment)
    test.assertEqual(result.returncode, status, result.stderr[-2000:])
    if status != 0:
        return None, result.stderr
    return json.loads((out / (Path(fixture).stem + ".json")).read_text(encoding="utf-8")), result.stderr


class Sandbox(unittest.TestCase):
    def test_only_the_scratch_folder_is_writable(self):
        home = Path.home()
        refused = [
            (str(home / "sandbox-test-file"), "Directory nonexistent"),
            ("/usr/sandbox-test-file", "Read-only file system"),
            ("/etc/sandbox-test-file", "Read-only file system"),
            ("/sandbox-test-file", "Read-only file system"),
            (sandbox.TOOLS + "/trace.py", "Read-only file system"),
        ]
        script = "exec 2>&1; " + "".join(f"echo x > '{target}'; " for target, _ in refused)
        said = in_sandbox(self, script + "echo x > /scratch/mine && cat /scratch/mine")
        expected = "".join(f"/bin/sh: 1: cannot create {target}: {why}\n" for target, why in refused)
        self.assertEqual(said, expected + "x\n")
        self.assertFalse((home / "sandbox-test-file").exists())

    def test_no_network_not_even_this_machines(self):
        with socket.create_server(("127.0.0.1", 0)) as server:
            port = server.getsockname()[1]
            connect = f"import socket; socket.create_connection(('127.0.0.1', {port}), 5)"
            said = in_sandbox(self, f'/usr/bin/python3 -c "{connect}" 2>&1 | tail -n 1')
        self.assertIn("ConnectionRefusedError", said)

    def test_at_most_64_processes_even_for_root(self):
        binary = Path(tempfile.mkdtemp(prefix="sandbox-test-"))
        self.addCleanup(shutil.rmtree, binary, True)
        subprocess.run(["g++", "-O1", str(HERE / "hostile" / "fork_bomb.cpp"), "-o", str(binary / "fork_bomb")],
                       check=True)
        said = in_sandbox(self, "/scratch/fork_bomb", {"fork_bomb": binary / "fork_bomb"})
        # The sandbox's own processes (bwrap's init, the shell, the program)
        # count too.
        self.assertRegex(said, r"^fork failed after (5[0-9]|6[0-3]): Resource temporarily unavailable\n$")

    def test_the_traced_program_runs_under_its_limits(self):
        end = trace(self, "limits.cpp")[0]["end"]
        self.assertEqual(end["stdout"], "cpu 10\nmemory 536870912\noutput 1048576\nprocesses 64\n")

    def test_the_traced_programs_own_limits(self):
        cases = [
            ("allocate.cpp", "SIGABRT", "std::bad_alloc"),
            ("big_output.cpp", "SIGXFSZ", ""),
        ]
        for fixture, signal, stderr in cases:
            with self.subTest(fixture):
                end = trace(self, fixture)[0]["end"]
                self.assertEqual((end["kind"], end["signal"]), ("signal", signal))
                self.assertIn(stderr, end.get("stderr", ""))
                self.assertLessEqual(len(end["stdout"]), sandbox.OUTPUT_BYTES)
                if fixture == "allocate.cpp":
                    # The program's own 512 MB, not the tracer's larger limit.
                    self.assertEqual(end["stdout"].splitlines()[-1], "448 MB")

    def test_python_takes_the_compiled_modules_given_to_the_sandbox(self):
        # As run_in_sandbox lays them out: the tracer's copy at its place,
        # each module's compiled form where Python looks under the cache.
        work = Path(tempfile.mkdtemp(prefix="sandbox-test-"))
        self.addCleanup(shutil.rmtree, work, True)
        inside = work / "inside"
        with mock.patch.dict(os.environ, {"LINKDEMOS_TRACE_CACHE": str(work / "outside")}), \
                sandbox.tools() as copy:
            given = cache.compiled_modules([(str(TRACER / "steps.py"), f"{copy}/steps.py")])
            for name, path in given.items():
                (inside / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, inside / name)
            result = subprocess.run([sys.executable, "-v", "-X", f"pycache_prefix={inside / 'python'}",
                                     "-c", f"import sys; sys.path.insert(0, {str(copy)!r}); import steps"],
                                    capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual(list(given), [f"python{copy}/steps.{sys.implementation.cache_tag}.pyc"])
        self.assertIn(f"code object from '{inside / given.popitem()[0]}'", result.stderr)

    def test_a_program_that_ends_before_main_has_no_steps_in_the_sandbox_too(self):
        with tempfile.TemporaryDirectory() as folder, \
                mock.patch.dict(os.environ, {"LINKDEMOS_TRACE_CACHE": folder + "/cache"}):
            source = Path(folder) / "early.cpp"
            source.write_text("#include <cstdlib>\nstruct Early { Early() { std::exit(3); } } early;\n"
                              "int main() { return 0; }\n", encoding="utf-8")
            runs, said = [], []
            for options in ([], ["--no-sandbox"]):
                result = subprocess.run([sys.executable, str(TRACER / "trace.py"), str(source), "-o", folder,
                                         "--json-only", "--fresh", *options],
                                        capture_output=True, text=True, timeout=120, check=False)
                wrote, *more = result.stdout.splitlines()
                runs.append((result.returncode, wrote, (Path(folder) / "early.json").read_text()))
                said.append((more, result.stderr))
        self.assertEqual(runs[0], runs[1])
        self.assertIn(": 0 steps. The program ended with exit status 3.", runs[0][1])
        # Each says how it ran: with the sandbox's limits, or without, in one line.
        self.assertEqual(said, [([sandbox.LIMITS_SENTENCE], ""),
                                ([], "trace.py: the program runs WITHOUT a sandbox, with all of your rights "
                                 "(--no-sandbox)\n")])

    def test_only_the_programs_own_files_are_read(self):
        with tempfile.TemporaryDirectory() as folder:
            top = Path(folder)
            (top / "outside").mkdir()
            secret = top / "outside" / "secret.txt"
            secret.write_text("the teacher's secret\n", encoding="utf-8")
            program = top / "program"
            (program / "sub").mkdir(parents=True)
            (program / "own.h").write_text('#include "sub/deep.h"\n', encoding="utf-8")
            (program / "sub" / "deep.h").write_text('#include "../../outside/secret.txt"\n', encoding="utf-8")
            (program / "link.h").symlink_to(secret)
            os.mkfifo(program / "pipe.h")
            (program / "big.h").write_text("//" + "x" * tracing.INCLUDED_BYTES + "\n", encoding="utf-8")
            includes = ["own.h", "../outside/secret.txt", str(secret), "link.h", "pipe.h", "big.h", "missing.h",
                        "/dev/zero", "/proc/self/environ"]
            main = program / "main.cpp"
            main.write_text("#if 0\n" + "".join(f'#include "{name}"\n' for name in includes) + "#endif\n"
                            "int main() {}\n", encoding="utf-8")
            found = [str(path.relative_to(program)) for path in tracing.program_files([main])]
        self.assertEqual(found, ["main.cpp", "own.h", "sub/deep.h"])

    def test_what_a_program_reads_or_leaves_in_there_stays_there(self):
        cases = [
            # bubblewrap's first process keeps its own environment, not the caller's.
            ("read_environ.cpp", "1: PATH=/usr/bin:/bin LANG=C.UTF-8 \n"),
            ("plant_link.cpp", "planted 10 links\n"),
            # The scratch folder holds the program, its output and a trace, and no more.
            ("fill_storage.cpp", "shm 0 MB\ndev 0 MB\nscratch "),
        ]
        for fixture, said in cases:
            with self.subTest(fixture):
                found, _ = trace(self, fixture, environment={"LINKDEMOS_TEST_SECRET": "hunter2"})
                end = found["end"]
                self.assertEqual((end["kind"], end.get("status")), ("exit", 0), end)
                self.assertIn(said, end["stdout"])
                self.assertNotIn("hunter2", json.dumps(found))
                if fixture == "fill_storage.cpp":
                    self.assertLess(int(end["stdout"].split("scratch ")[1].split()[0]), sandbox.SCRATCH_BYTES >> 20)

    def test_no_descriptor_outside_the_program_is_within_its_reach(self):
        # Run as an ordinary user, whose files and pipes the program's user
        # could open through /proc, were they within its reach.
        found, said = trace(self, "reach_descriptors.cpp", as_user=True)
        self.assertNotIn("FORGED", json.dumps([found["steps"], found["end"]]))
        self.assertEqual(found["end"]["kind"], "exit")
        self.assertRegex(found["end"]["stdout"], r"^reached [0-9]+ descriptors\n$")
        self.assertEqual(said, "")

    @unittest.skipUnless(sandbox.per_run_limits() or os.environ.get("CI"),
                         "control groups are made by root only; elsewhere each process has its limits")
    def test_the_programs_processes_share_one_memory_and_cpu_limit(self):
        found, _ = trace(self, "memory_together.cpp")
        held = int(found["end"]["stdout"].split(" of ")[0])
        # 600 MB in all: without a limit per run, all six hold their part.
        self.assertLessEqual(held * 100, sandbox.MEMORY_BYTES >> 20, found["end"])
        self.assertEqual(found["end"]["kind"], "exit")
        # The program cannot leave its group for the compile's.
        found, _ = trace(self, "leave_group.cpp")
        self.assertEqual(found["end"].get("stdout"), "moved 0\n", found["end"])
        # 3 processes under 10 s each, more together: the one that waits is stopped too.
        found, _ = trace(self, "cpu_together.cpp")
        self.assertEqual((found["end"]["kind"], found["end"].get("signal")), ("signal", "SIGXCPU"), found["end"])

    def test_a_compile_that_does_not_end_is_stopped(self):
        _, said = trace(self, "compile_bomb.cpp", status=2)
        self.assertEqual(said, "trace.py: the compile took longer than 20 s and was stopped\n")

    def test_a_source_over_64_kb_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            big = Path(folder) / "big.cpp"
            big.write_text("int main() {}\n" + "//" + "x" * sandbox.SOURCE_BYTES + "\n", encoding="utf-8")
            result = subprocess.run([sys.executable, str(TRACER / "trace.py"), str(big), "-o", folder],
                                    capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("the sandbox takes at most 64 KB of source", result.stderr)


if __name__ == "__main__":
    missing = [tool for tool in ("bwrap", "gdb", "g++") if shutil.which(tool) is None]
    if missing:
        print("test_sandbox.py: missing " + ", ".join(missing))
        sys.exit(1 if os.environ.get("CI") else 77)
    unittest.main(verbosity=2)
