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


def in_sandbox(test, shell_command):
    """Runs shell_command in a sandbox; returns its scratch folder and output."""
    scratch = Path(tempfile.mkdtemp(prefix="sandbox-test-"))
    test.addCleanup(shutil.rmtree, scratch, True)
    sandbox.prepare(scratch)
    with sandbox.tools() as copy:
        result = subprocess.run(sandbox.command(scratch, copy, ["/bin/sh", "-c", shell_command]),
                                capture_output=True, text=True, timeout=120, check=False)
    return scratch, result.stdout + result.stderr


def trace(test, fixture, stdin=""):
    """Traces a hostile fixture with trace.py, sandboxed; returns the trace."""
    out = Path(tempfile.mkdtemp(prefix="sandbox-test-"))
    test.addCleanup(shutil.rmtree, out, True)
    (out / "stdin").write_text(stdin, encoding="utf-8")
    result = subprocess.run([sys.executable, str(TRACER / "trace.py"), str(HERE / "hostile" / fixture),
                             "-o", str(out), "--json-only", "--stdin", str(out / "stdin")],
                            capture_output=True, text=True, timeout=300, check=False)
    test.assertEqual(result.returncode, 0, result.stderr)
    return json.loads((out / (Path(fixture).stem + ".json")).read_text(encoding="utf-8"))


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
        scratch, said = in_sandbox(self, script + "echo x > /scratch/mine && echo 'wrote /scratch/mine'")
        expected = "".join(f"/bin/sh: 1: cannot create {target}: {why}\n" for target, why in refused)
        self.assertEqual(said, expected + "wrote /scratch/mine\n")
        self.assertTrue((scratch / "mine").is_file())
        self.assertFalse((home / "sandbox-test-file").exists())

    def test_no_network_not_even_this_machines(self):
        with socket.create_server(("127.0.0.1", 0)) as server:
            port = server.getsockname()[1]
            connect = f"import socket; socket.create_connection(('127.0.0.1', {port}), 5)"
            _, said = in_sandbox(self, f'/usr/bin/python3 -c "{connect}" 2>&1 | tail -n 1')
        self.assertIn("ConnectionRefusedError", said)

    def test_at_most_64_processes_even_for_root(self):
        binary = Path(tempfile.mkdtemp(prefix="sandbox-test-"))
        self.addCleanup(shutil.rmtree, binary, True)
        subprocess.run(["g++", "-O1", str(HERE / "hostile" / "fork_bomb.cpp"), "-o", str(binary / "fork_bomb")],
                       check=True)
        scratch, _ = in_sandbox(self, "true")
        shutil.copy(binary / "fork_bomb", scratch / "fork_bomb")
        with sandbox.tools() as copy:
            result = subprocess.run(sandbox.command(scratch, copy, ["/scratch/fork_bomb"]),
                                    capture_output=True, text=True, timeout=120, check=False)
        # The sandbox's own processes (bwrap's init, the program) count too.
        self.assertRegex(result.stdout, r"^fork failed after (5[0-9]|6[0-3]): Resource temporarily unavailable\n$")

    def test_the_traced_program_runs_under_its_limits(self):
        end = trace(self, "limits.cpp")["end"]
        self.assertEqual(end["stdout"], "cpu 10\nmemory 536870912\noutput 1048576\nprocesses 64\n")

    def test_the_traced_programs_own_limits(self):
        cases = [
            ("allocate.cpp", "SIGABRT", "std::bad_alloc"),
            ("big_output.cpp", "SIGXFSZ", ""),
        ]
        for fixture, signal, stderr in cases:
            with self.subTest(fixture):
                end = trace(self, fixture)["end"]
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
            runs = []
            for options in ([], ["--no-sandbox"]):
                result = subprocess.run([sys.executable, str(TRACER / "trace.py"), str(source), "-o", folder,
                                         "--json-only", "--fresh", *options],
                                        capture_output=True, text=True, timeout=120, check=False)
                runs.append((result.returncode, result.stdout, (Path(folder) / "early.json").read_text()))
        self.assertEqual(runs[0], runs[1])
        self.assertIn(": 0 steps. The program ended with exit status 3.", runs[0][1])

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
