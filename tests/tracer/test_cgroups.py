#!/usr/bin/env python3
"""Checks a run's control groups (tracer/cgroups.py) in cgroup v2 against a
folder that behaves as the kernel's cgroup2 files do (FakeKernel): where the
runs' groups go, their limits, the move of our own processes to a leaf, who
may move a process in from the sandbox, CPU time and memory kills read, and
the sweep of groups that killed runs left. Where this machine mounts a real
cgroup2 hierarchy and the test runs as root, the same moves are also made
there, in a sandbox (see RealKernel).

    python3 tests/tracer/test_cgroups.py
"""

import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tracer"))
sys.dont_write_bytecode = True
import cgroups  # noqa: E402
import sandbox  # noqa: E402

NOBODY = sandbox.UNPRIVILEGED_ID
CONTROL_FILES = {"cgroup.procs": "", "cgroup.controllers": "cpu memory pids", "cgroup.subtree_control": "",
                 "cgroup.events": "populated 0\nfrozen 0\n", "cgroup.kill": "", "memory.max": "max",
                 "memory.swap.max": "max", "pids.max": "max", "memory.events": "oom 0\noom_kill 0\n",
                 "cpu.stat": "usage_usec 0\nuser_usec 0\nsystem_usec 0\n"}


class FakeKernel:
    """A folder that answers as cgroup2 does, for what cgroups.py does: a
    new group comes with its files; a pid written to cgroup.procs leaves
    every other group; controllers cannot be given to the children of a
    group that holds processes (EBUSY); a group with children or processes
    cannot be removed; cgroup.kill empties a group and those under it."""

    def __init__(self, root: Path):
        self.root = root
        self.kills: list[Path] = []
        real_mkdir, real_rmdir = Path.mkdir, Path.rmdir
        kernel = self

        def mkdir(path, mode=0o777, parents=False, exist_ok=False):
            real_mkdir(path, mode, parents, exist_ok)
            if kernel.inside(path) and not (path / "cgroup.procs").exists():
                for name, text in CONTROL_FILES.items():
                    (path / name).write_text(text)

        def rmdir(path):
            if kernel.inside(path):
                if any(child.is_dir() for child in path.iterdir()) or kernel.pids(path):
                    raise OSError(errno.EBUSY, "busy", str(path))
                for child in path.iterdir():
                    child.unlink()
            real_rmdir(path)

        self.patches = [mock.patch.object(Path, "mkdir", mkdir), mock.patch.object(Path, "rmdir", rmdir),
                        mock.patch.object(cgroups, "write", self.write)]

    def __enter__(self):
        for patch in self.patches:
            patch.start()
        return self

    def __exit__(self, *_):
        for patch in self.patches:
            patch.stop()

    def inside(self, path: Path) -> bool:
        return Path(path).is_relative_to(self.root)

    @staticmethod
    def pids(folder: Path) -> list[str]:
        return (folder / "cgroup.procs").read_text().split()

    def group(self, path: Path, pids=()) -> Path:
        path.mkdir(parents=True)
        for name, text in CONTROL_FILES.items():
            (path / name).write_text(text)
        (path / "cgroup.procs").write_text("".join(f"{pid}\n" for pid in pids))
        return path

    def write(self, path: Path, value: object) -> None:
        path, text = Path(path), str(value)
        folder = path.parent
        if path.name == "cgroup.procs":
            if "memory" in (folder / "cgroup.subtree_control").read_text().split():
                raise OSError(errno.EBUSY, "a group whose children have controllers holds no process")
            for procs in self.root.rglob("cgroup.procs"):
                procs.write_text("".join(f"{pid}\n" for pid in self.pids(procs.parent) if pid != text))
            path.write_text(path.read_text() + text + "\n")
        elif path.name == "cgroup.subtree_control":
            if self.pids(folder) and folder != self.root:
                raise OSError(errno.EBUSY, "the group holds processes")
            enabled = set(path.read_text().split())
            path.write_text(" ".join(sorted(enabled | {word[1:] for word in text.split()})))
        elif path.name == "cgroup.kill":
            self.kills.append(folder)
            for procs in [folder / "cgroup.procs", *folder.rglob("*/cgroup.procs")]:
                procs.write_text("")
        else:
            path.write_text(text)


def limits():
    return dict(run=cgroups.Limits(2 << 30, 128), compile_limits=cgroups.Limits(1 << 30, 16),
                program=cgroups.Limits(512 << 20, 64))


class Version2(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="cgroups-test-"))
        self.addCleanup(shutil.rmtree, self.root)

    def test_runs_go_only_in_a_group_that_is_ours_and_has_the_controllers(self):
        kernel = FakeKernel(self.root)
        for name, text in CONTROL_FILES.items():
            (self.root / name).write_text(text)
        scope = kernel.group(self.root / "system.slice" / "linkdemos.scope", [10])
        kernel.group(self.root / "user.slice" / "session-1.scope", [20])
        bare = kernel.group(self.root / "bare.scope", [30])
        (bare / "cgroup.controllers").write_text("cpu")
        for folder in (scope, bare):
            os.setxattr(folder, "trusted.delegate", b"1")
        mine = kernel.group(self.root / "user.slice" / "user-1000.slice" / "app.scope", [40])
        os.chown(mine, 1000, 1000)
        for own, as_user, expected in [
            ("/system.slice/linkdemos.scope", 0, scope),                         # delegated by systemd
            ("/system.slice/linkdemos.scope/linkdemos-host", 0, scope),          # after our processes moved
            ("/user.slice/session-1.scope", 0, None),                            # systemd's, not ours
            ("/bare.scope", 0, None),                                            # no memory controller
            ("/", 0, self.root),                                                 # a container's whole tree
            ("/user.slice/user-1000.slice/app.scope", 1000, mine),               # owned by the caller
            ("/user.slice/user-1000.slice/app.scope", 1001, None),
        ]:
            with self.subTest(own=own, as_user=as_user), mock.patch.object(os, "geteuid", return_value=as_user):
                self.assertEqual(cgroups.v2_base(self.root, own), expected)

    def make(self, own: str):
        with mock.patch.object(cgroups, "v1_possible", return_value=False), \
                mock.patch.object(cgroups, "v2_mount", return_value=self.root), \
                mock.patch.object(cgroups, "own_v2_group", return_value=own), \
                mock.patch.object(cgroups, "delegated", return_value=True):
            return cgroups.Groups.make(**limits(), user=NOBODY)

    def test_a_runs_groups_are_limited_and_only_the_sandboxs_user_moves_a_process_in(self):
        with FakeKernel(self.root) as kernel:
            scope = kernel.group(self.root / "linkdemos.scope", [100, 101])
            groups = self.make("/linkdemos.scope")
            self.assertIsNotNone(groups)
            run = groups.run[0]
            # Our own processes went to a leaf, so that the runs' groups may
            # have controllers.
            self.assertEqual(kernel.pids(scope / cgroups.HOST_LEAF), ["100", "101"])
            self.assertEqual(kernel.pids(scope), [])
            self.assertEqual(set((scope / "cgroup.subtree_control").read_text().split()), {"memory", "pids"})
            self.assertEqual(run.parent, scope)
            self.assertRegex(run.name, cgroups.RUN_NAME)
            for folder in (run, run / "trace"):
                self.assertEqual(set((folder / "cgroup.subtree_control").read_text().split()), {"memory", "pids"})
            for folder, memory, processes in [(run, 2 << 30, 128), (run / "compile", 1 << 30, 16),
                                              (run / "trace" / "program", 512 << 20, 64)]:
                with self.subTest(folder.name):
                    self.assertEqual((folder / "memory.max").read_text(), str(memory))
                    self.assertEqual((folder / "memory.swap.max").read_text(), "0")
                    self.assertEqual((folder / "pids.max").read_text(), str(processes))
            # The sandbox's user may write the program's and the compile's
            # cgroup.procs, and their common ancestors' with the tools',
            # which v2 requires; not the tools', where the tracer runs.

            def writers():
                return {str(path.relative_to(run)): (path.stat().st_uid, path.stat().st_mode & 0o222 != 0)
                        for path in sorted(run.rglob("cgroup.procs"))}
            self.assertEqual(writers(), {"cgroup.procs": (NOBODY, True), "compile/cgroup.procs": (NOBODY, True),
                                         "trace/cgroup.procs": (NOBODY, True),
                                         "trace/program/cgroup.procs": (NOBODY, True),
                                         "trace/tools/cgroup.procs": (0, True)})
            self.assertEqual(groups.procs_files("program"), [run / "trace" / "program" / "cgroup.procs"])

            groups.enter(200)
            self.assertEqual(kernel.pids(run / "trace" / "tools"), ["200"])
            self.assertFalse(groups.entered("compile"))
            kernel.write(run / "compile" / "cgroup.procs", 201)
            self.assertTrue(groups.entered("compile"))
            # Once the compile is in, the program may no longer follow it.
            groups.close()
            self.assertEqual(writers(), {"cgroup.procs": (0, False), "compile/cgroup.procs": (0, False),
                                         "trace/cgroup.procs": (NOBODY, True),
                                         "trace/program/cgroup.procs": (NOBODY, True),
                                         "trace/tools/cgroup.procs": (0, True)})
            program = run / "trace" / "program"
            (program / "cgroup.procs").write_text("202\n")
            (program / "cpu.stat").write_text("usage_usec 2500000\nuser_usec 2000000\n")
            self.assertEqual(groups.cpu_seconds("program"), 2.5)
            self.assertFalse(groups.memory_killed())
            (program / "memory.events").write_text("oom 1\noom_kill 1\n")
            self.assertTrue(groups.memory_killed())
            groups.signal("program", signal.SIGKILL)
            self.assertEqual(kernel.kills, [program])

            # The next run, started from the leaf, goes beside the first.
            second = self.make(f"/linkdemos.scope/{cgroups.HOST_LEAF}")
            self.assertEqual(second.run[0].parent, scope)
            for each in (groups, second):
                each.remove()
            self.assertEqual(sorted(path.name for path in scope.iterdir() if path.is_dir()), [cgroups.HOST_LEAF])

    def test_groups_that_cannot_be_limited_are_not_kept_and_the_run_is_told(self):
        with FakeKernel(self.root) as kernel:
            scope = kernel.group(self.root / "linkdemos.scope", [100])
            with mock.patch.object(cgroups.os, "chown", side_effect=PermissionError(errno.EPERM, "no")), \
                    self.assertRaisesRegex(cgroups.Unmade, "no"):
                self.make("/linkdemos.scope")
            self.assertEqual([path.name for path in scope.iterdir() if path.is_dir()], [cgroups.HOST_LEAF])

    def test_the_sweep_removes_only_old_empty_groups_of_runs(self):
        with FakeKernel(self.root) as kernel:
            scope = kernel.group(self.root / "linkdemos.scope")
            old = time.time() - cgroups.SWEEP_AGE_SECONDS - 60
            cases = {
                "linkdemos-0123456789ab": (old, None, False),        # left by a killed run
                "linkdemos-123456789abc": (old, "program", True),    # a process still in it
                "linkdemos-23456789abcd": (old, "", True),           # still in its own group
                "linkdemos-3456789abcde": (time.time(), None, True),  # a run just starting
                cgroups.HOST_LEAF: (old, None, True),
                "someone-else": (old, None, True),
            }
            for name, (when, busy, _) in cases.items():
                folder = kernel.group(scope / name)
                for part in cgroups.PARTS:
                    kernel.group(folder / part)
                if busy is not None:
                    (folder / busy / "cgroup.procs").write_text("300\n")
                    (folder / busy / "cgroup.events").write_text("populated 1\n")
                    (folder / "cgroup.events").write_text("populated 1\n")
                os.utime(folder, (when, when))
            removed = cgroups.sweep([scope], 2)
            self.assertEqual([path.name for path in removed], ["linkdemos-0123456789ab"])
            for name, (_, _, kept) in cases.items():
                self.assertEqual((scope / name).exists(), kept, name)


def real_parent():
    """Where this test may make groups in the kernel's cgroup2 hierarchy: the
    top, where this process is there (a machine that mounts cgroup v1 for
    the controllers, as CI's), or a group delegated to it; never inside a
    group that systemd manages."""
    mount, own = cgroups.v2_mount(), cgroups.own_v2_group()
    if os.geteuid() != 0 or mount is None or own is None or not shutil.which("bwrap"):
        return None
    parent = mount / own.lstrip("/")
    return parent if parent == mount or cgroups.delegated(parent) else None


@unittest.skipUnless(real_parent(), "needs root, bubblewrap and a cgroup2 group of its own")
class RealKernel(unittest.TestCase):
    """The moves of a run in the kernel's own cgroup2 hierarchy, which may
    have no controllers here (a machine that mounts cgroup v1 for them):
    the sandbox's user, in the sandbox, moves itself from the tools' group
    into the program's through the bound file, as the program's shell
    does, only because the run's cgroup.procs is its too; and cgroup.kill
    ends what is left."""

    def setUp(self):
        self.groups = cgroups.Groups(2, [real_parent()])
        self.addCleanup(self.groups.remove)
        run = self.groups.run[0]
        run.mkdir()
        (run / "trace").mkdir()
        for part in cgroups.PARTS:
            self.groups.part(part)[0].mkdir()
        os.chown(self.groups.procs_files("program")[0], NOBODY, NOBODY)

    def moved(self, where: str) -> str:
        """Where a process of the sandbox's user that moved itself through
        the file bound at where is then, as /proc/self/cgroup says."""
        with tempfile.TemporaryDirectory() as given, sandbox.tools() as copy:
            sandbox.prepare(Path(given))
            shell = f'echo $$ >{where}/0 || exit 3; grep "^0::" /proc/self/cgroup; exec sleep 30'
            process = subprocess.Popen(sandbox.command(Path(given), copy, ["/bin/sh", "-c", shell], self.groups),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                       env=sandbox.ENVIRONMENT, preexec_fn=self.groups.enter)
            line = ""
            if process.stdout is not None:
                line = process.stdout.readline()
            self.groups.signal("run", signal.SIGKILL)
            _, errors = process.communicate(timeout=60)
        return line.strip() or errors.strip()

    def group(self, part: str) -> str:
        return f"0::/{self.groups.part(part)[0].relative_to(cgroups.v2_mount())}"

    def test_the_program_moves_itself_into_its_group_only_with_the_ancestors_procs_its_own(self):
        # The kernel refuses the write (as EIO here), and the shell stops.
        self.assertNotRegex(self.moved(sandbox.LIMITS), r"^0::.*/program$")
        os.chown(self.groups.part("trace")[0] / "cgroup.procs", NOBODY, NOBODY)
        self.assertEqual(self.moved(sandbox.LIMITS), self.group("program"))
        self.assertEqual(cgroups.pids_in(self.groups.run[0]), [])

    def test_once_closed_the_compiles_group_takes_no_process_from_the_sandbox(self):
        for procs in self.groups.movers():
            os.chown(procs, NOBODY, NOBODY)
        self.assertEqual(self.moved(sandbox.COMPILE_LIMITS), self.group("compile"))
        self.groups.close()
        self.assertNotRegex(self.moved(sandbox.COMPILE_LIMITS), r"^0::.*/compile$")
        self.assertEqual(self.moved(sandbox.LIMITS), self.group("program"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
