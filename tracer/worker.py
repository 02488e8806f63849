#!/usr/bin/env python3
"""A worker for class servers: takes runs from Redis's queue and traces each
in the bubblewrap sandbox, one at a time.

    linkdemos-worker --redis redis://HOST:PORT

Run one on every machine that should trace, or one per core. It is an RQ
worker on the queue classruns.py fills, performing classruns.perform; when
Redis goes away it says so and waits for it. Ctrl+C (SIGINT) or SIGTERM ends
it after the run it is tracing; a second one ends it at once, and the class
server then gives that run to another worker.
"""

from __future__ import annotations

import argparse
import logging
import os
import socket
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import redis  # noqa: E402
import rq  # noqa: E402
from rq.serializers import JSONSerializer  # noqa: E402

import classruns  # noqa: E402
import sandbox  # noqa: E402


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="linkdemos-worker",
                                     description="Trace the runs a class server queues in Redis.")
    parser.add_argument("--redis", required=True, metavar="URL", help="Redis, for example redis://10.0.0.5:6379")
    parser.add_argument("--name", help="this worker's name in Redis (default: host and process id)")
    arguments = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s linkdemos-worker: %(message)s", stream=sys.stderr)
    log = logging.getLogger("linkdemos-worker")
    try:
        sandbox.check()
    except sandbox.Unavailable as error:
        print(f"linkdemos-worker: {error}. A worker traces strangers' programs: it runs none without "
              "the sandbox.", file=sys.stderr)
        return 2
    connection = redis.Redis.from_url(arguments.redis, socket_connect_timeout=3, health_check_interval=15)
    name = arguments.name or f"{socket.gethostname()}.{os.getpid()}"
    waited = False
    while True:
        try:
            worker = rq.Worker([classruns.queue(connection)], connection=connection, name=name,
                               serializer=JSONSerializer)
            if waited:
                log.info("Redis answers again")
                waited = False
            worker.work(logging_level="WARNING")
            return 0
        except (redis.ConnectionError, redis.TimeoutError) as error:
            if not waited:
                log.warning("Redis at %s is not answering (%s); trying again every 2 s", arguments.redis, error)
            waited = True
            time.sleep(2)
        except ValueError as error:
            # RQ refuses a name still registered by this worker's previous life.
            if "exists an active worker" not in str(error):
                raise
            name = f"{name}.{int(time.time())}"


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
