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
"""

from __future__ import annotations

import argparse
import logging
import os
import socket
import sys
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
