#!/usr/bin/env python3
"""A worker for class servers: takes runs from Redis's queue and traces each
in the bubblewrap sandbox, one at a time.

    linkdemos-worker --redis redis://HOST:PORT

Run one on every machine that should trace, or one per core. It is an RQ
worker on the queue classruns.py fills, performing classruns.perform. It
says in one line when it has connected and what it takes. When Redis goes
away it says so once, waits for it and says when it is back: RQ's own
complaints about the lost connection (a line per try, a traceback from the
thread that listens for commands) are folded into those two lines. Ctrl+C
(SIGINT) or SIGTERM ends it after the run it is tracing; a second one ends it
at once, and the class server then gives that run to another worker.

Each run's folder (jobs.run's) is made in a folder of this worker's own. A
run whose horse is told to stop (its worker killed) ends its tracer and
removes its folder; one whose horse was killed outright leaves it, and the
worker removes it before its next run or when it ends, once no process
works in it any more. A worker killed outright leaves its own folder, which
the next worker started on the machine removes.
"""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import redis  # noqa: E402
import rq  # noqa: E402
from rq.serializers import JSONSerializer  # noqa: E402

import classruns  # noqa: E402
import sandbox  # noqa: E402

log = logging.getLogger("linkdemos-worker")
LOST = (redis.ConnectionError, redis.TimeoutError)
# A worker's own folder for its runs' folders: the prefix, then its process id.
FOLDER_PREFIX = "linkdemos-worker-"


def busy(folder: Path) -> bool:
    """Whether a process on this machine works in folder: trace.py runs in
    its run's folder, and a stopped one may still be removing what it made."""
    inside = str(folder)
    for entry in Path("/proc").glob("[0-9]*"):
        try:
            cwd = os.readlink(entry / "cwd")
        except OSError:
            continue
        if cwd == inside or cwd.startswith(inside + "/"):
            return True
    return False


def sweep(folder: Path) -> None:
    """Removes the runs' folders in folder that no process works in."""
    for entry in folder.iterdir():
        if not busy(entry):
            shutil.rmtree(entry, ignore_errors=True)


def sweep_dead_workers(top: Path) -> None:
    """Removes the folders of workers on this machine that were killed outright."""
    for folder in top.glob(FOLDER_PREFIX + "*"):
        pid = folder.name[len(FOLDER_PREFIX):].split("-")[0]
        if not pid.isdigit() or Path(f"/proc/{pid}").exists() or not folder.is_dir():
            continue
        sweep(folder)
        try:
            folder.rmdir()
        except OSError:
            pass  # a run's folder still in use: the next worker's start removes it


def _horse_stopped(signum: int, _frame: object) -> None:
    raise SystemExit(128 + signum)


class Link:
    """Whether Redis answers, as this worker last saw it; logs each change once."""

    def __init__(self, url: str):
        self.url = url
        self.up = True
        self.lock = threading.Lock()

    def lost(self, error: object) -> None:
        with self.lock:
            if self.up:
                self.up = False
                log.warning("Redis at %s is not answering (%s); waiting for it", self.url, error)

    def answered(self) -> None:
        with self.lock:
            if not self.up:
                self.up = True
                log.info("Redis answers again; taking runs")


class Quieter(logging.Filter):
    """Drops RQ's records about a lost connection to Redis, telling the Link instead."""

    def __init__(self, link: Link):
        super().__init__()
        self.link = link

    def filter(self, record: logging.LogRecord) -> bool:
        error = record.exc_info[1] if record.exc_info else None
        if isinstance(error, LOST):
            self.link.lost(error)
            return False
        if str(record.msg).startswith("Could not connect to Redis instance"):
            self.link.lost(record.args[0] if isinstance(record.args, tuple) and record.args else "")
            return False
        if "Redis connection timeout" in str(record.msg):
            # RQ's work loop ends on it; main() starts another once Redis answers.
            self.link.lost("no answer in time")
            return False
        return True


class Worker(rq.Worker):
    """RQ's worker, with a heartbeat every few seconds (classruns.live_workers
    counts workers by it) and a command listener that outlives Redis's
    restarts."""

    link: Link
    ready: Callable[[], None]
    folder: Path

    def setup_work_horse_signals(self) -> None:
        super().setup_work_horse_signals()
        # SIGTERM reaches a horse when its worker is killed (classruns.perform
        # asks for it): the run ends its tracer and removes its folder, and the
        # class server gives the run to another worker.
        signal.signal(signal.SIGTERM, _horse_stopped)

    def execute_job(self, job, queue) -> None:
        sweep(self.folder)
        try:
            super().execute_job(job, queue)
        finally:
            sweep(self.folder)

    def register_birth(self) -> None:
        super().register_birth()
        # RQ gives a new worker's key a longer life than a beat's.
        self.connection.expire(self.key, classruns.WORKER_TTL)

    def dequeue_job_and_maintain_ttl(self, timeout):
        # Registered and ready for signals: from here it takes runs.
        self.ready()
        return super().dequeue_job_and_maintain_ttl(timeout)

    def heartbeat(self, timeout: int | None = None, pipeline=None) -> None:
        # The worker's key lives WORKER_TTL at most past its last heartbeat,
        # so that a worker killed outright soon stops counting as one.
        super().heartbeat(min(timeout or classruns.WORKER_TTL, classruns.WORKER_TTL), pipeline)
        if pipeline is None:
            self.link.answered()

    def subscribe(self) -> None:
        def listener_failed(error: BaseException, pubsub, _thread) -> None:
            if isinstance(error, LOST):
                self.link.lost(error)
            else:
                log.warning("listening for RQ's commands failed (%s); listening again", error)
            # The next read connects again and subscribes anew.
            time.sleep(2)

        self.pubsub = self.connection.pubsub()
        self.pubsub.subscribe(**{self.pubsub_channel_name: self.handle_payload})
        self.pubsub_thread = self.pubsub.run_in_thread(sleep_time=0.2, daemon=True,
                                                       exception_handler=listener_failed)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="linkdemos-worker",
        description="Trace the runs that class servers queue in Redis, one at a time, in the sandbox. "
        "Start one on every machine that should trace.")
    parser.add_argument("--redis", required=True, metavar="URL",
                        help="the Redis that the class server uses, for example redis://10.0.0.5:6379")
    parser.add_argument("--name", help="this worker's name in Redis (default: HOST.PROCESS-ID)")
    arguments = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s linkdemos-worker: %(message)s", stream=sys.stderr)
    try:
        sandbox.check()
    except sandbox.Unavailable as error:
        print(f"linkdemos-worker: {error}. A worker traces strangers' programs: it runs none without "
              "the sandbox.", file=sys.stderr)
        return 2
    top = Path(tempfile.gettempdir())
    sweep_dead_workers(top)
    folder = Path(tempfile.mkdtemp(prefix=f"{FOLDER_PREFIX}{os.getpid()}-", dir=top))
    # The sandbox's user, whom a root worker's runs become, passes through it.
    folder.chmod(0o711)
    # Horses are forked from this process and make their runs' folders here.
    tempfile.tempdir = str(folder)
    try:
        return work(arguments, folder)
    finally:
        sweep(folder)
        try:
            folder.rmdir()
        except OSError:
            pass  # a run's tracer still tidying: the next worker's start removes it


def work(arguments: argparse.Namespace, folder: Path) -> int:
    link = Link(classruns.shown(arguments.redis))
    logging.getLogger("rq.worker").addFilter(Quieter(link))
    connection = redis.Redis.from_url(arguments.redis, socket_connect_timeout=3, health_check_interval=15)
    name = arguments.name or f"{socket.gethostname()}.{os.getpid()}"
    limits = "limits per run" if sandbox.per_run_limits() else "limits per process"
    said = False

    def ready() -> None:
        nonlocal said
        if not said:
            log.info("%s connected to Redis at %s: tracing the runs of every class server that uses it "
                     "(queue %s), one at a time, in the sandbox with %s", name, link.url,
                     classruns.QUEUE, limits)
            said = True

    worker: Worker | None = None
    while True:
        try:
            worker = Worker([classruns.queue(connection)], connection=connection, name=name,
                            serializer=JSONSerializer, default_worker_ttl=classruns.WORKER_TTL,
                            job_monitoring_interval=classruns.HEARTBEAT_SECONDS)
            worker.link = link
            worker.ready = ready
            worker.folder = folder
            worker.work(logging_level="WARNING")
            if link.up:
                return 0  # stopped on request
            time.sleep(2)
        except LOST as error:
            link.lost(error)
            # A worker that ended on the lost connection never stopped its listener.
            if worker is not None and worker.pubsub_thread is not None:
                worker.pubsub_thread.stop()
            time.sleep(2)
        except ValueError as error:
            # RQ refuses a name still registered by this worker's previous life.
            if "exists an active worker" not in str(error):
                raise
            name = f"{name}.{int(time.time())}"


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
