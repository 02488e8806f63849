"""Control groups for one sandboxed run: which hierarchy the machine gives
(cgroup v1 as root, or cgroup v2 where our group is ours to divide), the
groups of a run, their limits, their CPU time, and their removal, including
the sweep of groups left by runs whose tracer was killed outright.

A run's groups, in cgroup v2:

    linkdemos-XXXXXXXXXXXX      the whole run: the run's limits
        compile                 the compiler's processes: the compile's limits
        trace
            tools               bubblewrap, the tracer, gdb
            program             the traced program's processes: the program's limits

In cgroup v1, the same without trace and tools: bubblewrap and the tracer
stay in the run's group itself. The compile and the program move themselves
into their groups from inside the sandbox, whose user may write those
groups' cgroup.procs (and, in v2, the common ancestor's, which v2 requires).
Once the compile is in, that right is taken back (close), so that the
program cannot move itself into the compile's more generous group; the
program's shell waits for that (sandbox.LIMITED_SHELL_TEXT).

The kernel holds memory and processes; CPU time is read by the caller
(cpu_seconds) and a group over its time is stopped (sandbox.watch).

cgroup v2 forbids processes in a group whose children have controllers, so
where our own group holds processes (a scope started with
`systemd-run --scope -p Delegate=yes`, or a container's root), they are
first moved to a leaf of their own, HOST_LEAF, and the runs are made beside
it. That is done only where the group is ours: delegated to us (systemd marks
such a group), owned by us, or the hierarchy's top as root. Nothing is ever
written elsewhere in a tree that systemd manages.
"""

from __future__ import annotations

import errno
import os
import re
import signal
import time
import uuid
from pathlib import Path

V1_ROOT = Path("/sys/fs/cgroup")
V1_CONTROLLERS = ("memory", "pids", "cpuacct")
V2_CONTROLLERS = ("memory", "pids")
# Where the processes that were in our v2 group go, so that its children may
# have controllers. Not a run's name: the sweep never takes it.
HOST_LEAF = "linkdemos-host"
RUN_NAME = re.compile(r"linkdemos-[0-9a-f]{12}")
# A group left by a run is removed once it is empty and older than this. A
# live run's group is never empty (its sandbox's first process stays in it
# from start to end) and no run lives this long; both are checked.
SWEEP_AGE_SECONDS = 3600
# The parts of a run, and the user that may move a process into each from
# inside the sandbox (None: no one in there).
PARTS = ("compile", "tools", "program")


class Unmade(Exception):
    """A run's groups could not be made where the machine gives them."""


class Limits:
    """Memory (bytes) and processes for one group."""

    def __init__(self, memory: int, processes: int):
        self.memory = memory
        self.processes = processes


def write(path: Path, value: object) -> None:
    with open(path, "w", encoding="ascii") as file:
        file.write(str(value))


def own_v1_group(controller: str, proc_cgroup: str = "/proc/self/cgroup") -> str:
    """This process's group for a cgroup v1 controller."""
    for line in Path(proc_cgroup).read_text().splitlines():
        _, controllers, path = line.split(":", 2)
        if controller in controllers.split(","):
            return path
    return "/"


def own_v2_group(proc_cgroup: str = "/proc/self/cgroup") -> str | None:
    for line in Path(proc_cgroup).read_text().splitlines():
        if line.startswith("0::"):
            return line[3:]
    return None


def v2_mount(mounts: str = "/proc/self/mounts") -> Path | None:
    """Where the cgroup v2 hierarchy is mounted, if it is."""
    for line in Path(mounts).read_text().splitlines():
        fields = line.split()
        if len(fields) > 2 and fields[2] == "cgroup2":
            return Path(fields[1].replace("\\040", " "))
    return None


def v1_possible() -> bool:
    return os.geteuid() == 0 and all((V1_ROOT / controller / "cgroup.procs").is_file()
                                     for controller in V1_CONTROLLERS)


def delegated(folder: Path) -> bool:
    """Whether systemd delegated this group (Delegate=yes), to root or to a
    user's manager."""
    for name in ("trusted.delegate", "user.delegate"):
        try:
            if os.getxattr(folder, name) == b"1":
                return True
        except OSError:
            pass
    return False


def v2_base(mount: Path, own: str) -> Path | None:
    """The group under which our runs' groups go, where it is ours to
    divide and has the controllers they need; None elsewhere."""
    base = mount / own.lstrip("/")
    if base.name == HOST_LEAF:
        base = base.parent
    try:
        controllers = (base / "cgroup.controllers").read_text().split()
    except OSError:
        return None
    if not all(controller in controllers for controller in V2_CONTROLLERS):
        return None
    ours = delegated(base) or (os.geteuid() == 0 and base == mount)
    if os.geteuid() != 0:
        ours = ours or base.stat().st_uid == os.geteuid()
    if not ours:
        return None
    writable = all(os.access(base / name, os.W_OK) for name in ("cgroup.procs", "cgroup.subtree_control"))
    return base if writable and os.access(base, os.W_OK) else None


def hierarchy() -> tuple[int, list[Path]] | None:
    """The cgroup version a run's groups are made in here, and the folders
    they go in (one per controller in v1); None where there are none."""
    if v1_possible():
        return 1, [V1_ROOT / controller / own_v1_group(controller).lstrip("/") for controller in V1_CONTROLLERS]
    mount, own = v2_mount(), own_v2_group()
    base = v2_base(mount, own) if mount is not None and own is not None else None
    return (2, [base]) if base is not None else None


class Groups:
    """A run's groups (see the module's opening lines), in cgroup v1 or v2.
    Each part is a list of folders: one per controller in v1, one in v2."""

    def __init__(self, version: int, parents: list[Path], name: str | None = None):
        self.version = version
        self.name = name or "linkdemos-" + uuid.uuid4().hex[:12]
        self.run = [parent / self.name for parent in parents]

    def part(self, name: str) -> list[Path]:
        if name == "run" or (name == "tools" and self.version == 1):
            return self.run
        if name in ("tools", "program", "trace") and self.version == 2:
            return [folder / "trace" / name if name != "trace" else folder / "trace" for folder in self.run]
        return [folder / name for folder in self.run]

    @classmethod
    def make(cls, run: Limits, compile_limits: Limits, program: Limits, user: int | None) -> "Groups | None":
        """A run's groups, made and limited, where the machine gives them
        (see the module's opening lines); None elsewhere, and Unmade where
        it should but they could not be made. user, when given, may move
        processes into the compile's and the program's groups."""
        found = hierarchy()
        if found is None:
            return None
        version, parents = found
        sweep(parents, version)
        groups = cls(version, parents)
        try:
            groups.build(run, compile_limits, program, user)
        except OSError as error:
            groups.remove()
            raise Unmade(f"{error.strerror or error} ({error.filename or groups.run[0]})") from None
        return groups

    def build(self, run: Limits, compile_limits: Limits, program: Limits, user: int | None) -> None:
        if self.version == 2:
            enable_controllers(self.run[0].parent)
        for folder in self.run:
            folder.mkdir()
        if self.version == 2:
            controllers = " ".join("+" + name for name in V2_CONTROLLERS)
            write(self.run[0] / "cgroup.subtree_control", controllers)
            self.part("trace")[0].mkdir()
            write(self.part("trace")[0] / "cgroup.subtree_control", controllers)
        for part in PARTS:
            for folder in self.part(part):
                folder.mkdir(exist_ok=True)
        for part, limits in (("run", run), ("compile", compile_limits), ("program", program)):
            self.limit(self.part(part), limits)
        if user is not None:
            for procs in self.movers():
                os.chown(procs, user, user)

    def movers(self) -> list[Path]:
        """The cgroup.procs files the sandbox's user must write: the
        compile's and the program's, and in v2 their common ancestors' with
        the tools' group (v2 lets a process move another only with the
        right to write those too). Writing an ancestor's moves nothing: its
        children have controllers, so the kernel takes no process into it."""
        files = [*self.procs_files("compile"), *self.procs_files("program")]
        if self.version == 2:
            files += [self.run[0] / "cgroup.procs", self.part("trace")[0] / "cgroup.procs"]
        return files

    def entered(self, part: str) -> bool:
        """Whether a process is in each of the part's folders."""
        return all(pids_in(folder) for folder in self.part(part))

    def close(self) -> None:
        """Takes back the sandbox's right to move a process into the
        compile's group, the ancestor's first, its own last: the program's
        shell waits until it may no longer write the compile's own."""
        files = self.procs_files("compile")
        if self.version == 2:
            files = [self.run[0] / "cgroup.procs", *files]
        for procs in files:
            if os.geteuid() == 0:
                os.chown(procs, 0, 0)
            procs.chmod(0o444)

    def limit(self, folders: list[Path], limits: Limits) -> None:
        if self.version == 1:
            memory, pids = folders[V1_CONTROLLERS.index("memory")], folders[V1_CONTROLLERS.index("pids")]
            write(memory / "memory.limit_in_bytes", limits.memory)
            if (memory / "memory.memsw.limit_in_bytes").exists():
                write(memory / "memory.memsw.limit_in_bytes", limits.memory)
            write(pids / "pids.max", limits.processes)
        else:
            write(folders[0] / "memory.max", limits.memory)
            if (folders[0] / "memory.swap.max").exists():
                write(folders[0] / "memory.swap.max", 0)
            write(folders[0] / "pids.max", limits.processes)

    def enter(self, pid: int | None = None) -> None:
        """Moves a process, this one by default, into the run's tools."""
        for folder in self.part("tools"):
            write(folder / "cgroup.procs", pid or os.getpid())

    def procs_files(self, part: str) -> list[Path]:
        """The files that move a process into a part, one per folder."""
        return [folder / "cgroup.procs" for folder in self.part(part)]

    def cpu_seconds(self, part: str) -> float:
        """The CPU time the part's processes have used, the ended included."""
        try:
            if self.version == 1:
                folder = self.part(part)[V1_CONTROLLERS.index("cpuacct")]
                return int((folder / "cpuacct.usage").read_text()) / 1e9
            for line in (self.part(part)[0] / "cpu.stat").read_text().splitlines():
                if line.startswith("usage_usec "):
                    return int(line.split()[1]) / 1e6
        except (OSError, ValueError):
            pass
        return 0.0

    def signal(self, part: str, signal_number: int) -> None:
        """Sends a signal to every process in a part and the groups under it."""
        for folder in self.part(part):
            if signal_number == signal.SIGKILL and self.version == 2 and (folder / "cgroup.kill").exists():
                try:
                    write(folder / "cgroup.kill", 1)
                    continue
                except OSError:
                    pass
            for pid in pids_in(folder):
                try:
                    os.kill(pid, signal_number)
                except ProcessLookupError:
                    pass

    def memory_killed(self, part: str = "program") -> bool:
        """Whether the kernel ended one of the part's processes for the
        memory of them all."""
        folder = self.part(part)[V1_CONTROLLERS.index("memory") if self.version == 1 else 0]
        name = "memory.oom_control" if self.version == 1 else "memory.events"
        try:
            text = (folder / name).read_text()
        except OSError:
            return False
        return any(line.split() != ["oom_kill", "0"] for line in text.splitlines() if line.startswith("oom_kill "))

    def remove(self) -> None:
        """Ends whatever is left in the groups and removes them, the
        deepest first: a group goes only once its processes are gone, which
        for a large one may take a few seconds."""
        remove_tree(self.run, self.version)


def pids_in(folder: Path) -> list[int]:
    """The processes in a group and the groups under it."""
    found = []
    for procs in [folder / "cgroup.procs", *folder.glob("*/cgroup.procs")]:
        try:
            found += [int(pid) for pid in procs.read_text().split()]
        except (OSError, ValueError):
            pass
    return found


def populated(folder: Path, version: int) -> bool:
    if version == 2:
        try:
            return "populated 0" not in (folder / "cgroup.events").read_text().splitlines()
        except OSError:
            return True
    return bool(pids_in(folder))


def enable_controllers(base: Path) -> None:
    """Lets base's children have the controllers a run needs, first moving
    base's own processes to HOST_LEAF where they would forbid it."""
    wanted = " ".join("+" + name for name in V2_CONTROLLERS)
    try:
        if all(name in (base / "cgroup.subtree_control").read_text().split() for name in V2_CONTROLLERS):
            return
        write(base / "cgroup.subtree_control", wanted)
        return
    except OSError as error:
        if error.errno != errno.EBUSY:
            raise
    host = base / HOST_LEAF
    host.mkdir(exist_ok=True)
    # A process may fork while it is moved: until none is left.
    for _ in range(100):
        pids = (base / "cgroup.procs").read_text().split()
        if not pids:
            break
        for pid in pids:
            try:
                write(host / "cgroup.procs", pid)
            except ProcessLookupError:
                pass
    write(base / "cgroup.subtree_control", wanted)


def remove_tree(folders: list[Path], version: int, seconds: float = 10, kill: bool = True) -> None:
    """Kills every process in the groups (unless told not to) and removes
    them, deepest first."""
    deadline = time.monotonic() + seconds
    while True:
        every = []
        for folder in folders:
            if folder.is_dir():
                every += sorted((path for path in folder.rglob("*") if path.is_dir()),
                                key=lambda path: -len(path.parts)) + [folder]
        if not every:
            return
        for folder in every if kill else []:
            if version == 2 and (folder / "cgroup.kill").exists():
                try:
                    write(folder / "cgroup.kill", 1)
                except OSError:
                    pass
            for pid in pids_in(folder):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for folder in every:
            try:
                folder.rmdir()
            except FileNotFoundError:
                pass
            except OSError:
                break
        if time.monotonic() > deadline:
            return
        if any(folder.exists() for folder in folders):
            time.sleep(0.1)


def sweep(parents: list[Path], version: int, age: float = SWEEP_AGE_SECONDS) -> list[Path]:
    """Removes the groups that runs left under parents (their tracer killed
    outright, with no time to remove them): only a run's, only empty, only
    older than age. What it removed."""
    removed = []
    now = time.time()
    for parent in parents:
        try:
            candidates = [path for path in parent.iterdir() if RUN_NAME.fullmatch(path.name) and path.is_dir()]
        except OSError:
            continue
        for folder in candidates:
            try:
                old = now - folder.stat().st_mtime > age
            except OSError:
                continue
            if old and not populated(folder, version) and not any(
                    populated(path, version) for path in folder.rglob("*") if path.is_dir()):
                remove_tree([folder], version, seconds=1, kill=False)
                if not folder.exists():
                    removed.append(folder)
    return removed
