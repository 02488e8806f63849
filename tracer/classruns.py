"""A class's runs in Redis, traced by RQ workers: sending a run, where it
stands, the job a worker performs, and the check that finds runs whose
worker died.

Keys, each under linkdemos:CLASSID: (but the cache, which every class shares):
    run:ID        a hash: student, created, status (queued, running, done,
                  failed), job, attempts, request, result, trace, end, message
    runs          a sorted set of the class's run ids by time sent
    live          the ids of runs queued or running
    active:NAME   the run a student has queued or running, at most one
    rate:NAME     a sorted set of the times the student sent runs, one minute's
    alive:ID      set by the worker tracing the run every few seconds; gone
                  soon after the worker is
linkdemos:cache:KEY  an answer by the hash of what was run (jobs.cache_key)

Everything expires after the teacher's keep time. Jobs carry only the class
and the run's id, in JSON; the worker reads the rest from the run's hash,
and writes its answer there only while the run is still its job's.
"""

from __future__ import annotations

import json
import math
import secrets
import time
import urllib.parse
from dataclasses import dataclass

import redis
import rq
from rq.job import Job
from rq.registry import StartedJobRegistry
from rq.serializers import JSONSerializer
from rq.worker_registration import WORKERS_BY_QUEUE_KEY

import jobs

QUEUE = "linkdemos"
CACHE = "linkdemos:cache:"
# A worker refreshes alive:ID this often (jobs.ALIVE_SECONDS) with this expiry.
ALIVE_TTL = 10
# How long a run may be queued or running before its student may send
# another anyway: a backstop against an active key left behind.
ACTIVE_TTL = 3 * jobs.RUN_SECONDS
JOB_TIMEOUT = jobs.RUN_SECONDS + 60
ATTEMPTS = 2
# A worker (worker.py) beats every HEARTBEAT_SECONDS, idle or tracing, and
# its key in RQ's registry expires WORKER_TTL after its last beat: a worker
# killed outright stops counting within that.
HEARTBEAT_SECONDS = 5
WORKER_TTL = 20
FINAL = ("done", "failed")
# A job in one of these states no longer works for a run that is not final.
GONE = ("failed", "stopped", "canceled", "finished", None)


class Refused(Exception):
    """A run not queued; the message says why, and retry_after when to try again."""

    def __init__(self, message: str, retry_after: int | None = None, run_id: str | None = None):
        super().__init__(message)
        self.retry_after = retry_after
        # The student's run still queued or running, which the page follows.
        self.run_id = run_id


@dataclass
class Limits:
    per_minute: int = 10
    queue_cap: int = 500
    keep_seconds: int = 14 * 24 * 3600


def shown(url: str) -> str:
    """A Redis URL as logs may show it: without its password."""
    parts = urllib.parse.urlsplit(url)
    if parts.password is None:
        return url
    user = parts.username or ""
    host = parts.netloc.rpartition("@")[2]
    return urllib.parse.urlunsplit(parts._replace(netloc=f"{user}:***@{host}"))


def queue(connection: redis.Redis) -> rq.Queue:
    return rq.Queue(QUEUE, connection=connection, serializer=JSONSerializer)


def _key(class_id: str, *parts: str) -> str:
    return ":".join(("linkdemos", class_id, *parts))


def _enqueue(connection: redis.Redis, class_id: str, run_id: str, attempt: int, at_front: bool = False) -> str:
    job_id = f"{run_id}-{attempt}"
    queue(connection).enqueue_call(
        "classruns.perform", args=(class_id, run_id), job_id=job_id, timeout=JOB_TIMEOUT,
        result_ttl=60, failure_ttl=3600, at_front=at_front)
    return job_id


STILL = "Your last run is still queued or running: wait for it, then press Run again."


def active_run(connection: redis.Redis, class_id: str, student: str) -> str | None:
    """The id of the student's run that is queued or running, if any."""
    active = connection.get(_key(class_id, "active", student))
    if active is None:
        return None
    status = connection.hget(_key(class_id, "run", active.decode()), "status")
    return active.decode() if status is not None and status.decode() not in FINAL else None


def live_workers(connection: redis.Redis) -> int:
    """How many workers take this queue's runs: those in RQ's registry whose
    key has not expired, that is, that beat in the last WORKER_TTL."""
    keys = list(connection.smembers(WORKERS_BY_QUEUE_KEY % QUEUE))
    if not keys:
        return 0
    with connection.pipeline() as pipe:
        for key in keys:
            pipe.exists(key)
        return sum(bool(found) for found in pipe.execute())


def send(connection: redis.Redis, class_id: str, student: str, code: str, stdin: str, max_steps: int,
         limits: Limits, now: float | None = None) -> str:
    """Queues a run for a student and returns its id, or raises Refused."""
    now = time.time() if now is None else now
    problem = jobs.problem(code, stdin, max_steps)
    if problem:
        raise Refused(problem)
    active_key = _key(class_id, "active", student)
    active = connection.get(active_key)
    unfinished = active_run(connection, class_id, student)
    if unfinished is not None:
        raise Refused(STILL, run_id=unfinished)
    rate_key = _key(class_id, "rate", student)
    connection.zremrangebyscore(rate_key, 0, now - 60)
    sent = connection.zrange(rate_key, 0, -1, withscores=True)
    if len(sent) >= limits.per_minute:
        wait = max(1, math.ceil(sent[0][1] + 60 - now))
        raise Refused(f"You sent {limits.per_minute} runs in the last minute: try again in {wait} s.", wait)
    waiting = queue(connection).count
    if waiting >= limits.queue_cap:
        workers = max(1, rq.Worker.count(queue=queue(connection)))
        wait = max(5, math.ceil(waiting * 1.5 / workers))
        raise Refused(f"The server is busy ({waiting} runs waiting): try again in {wait} s.", wait)
    run_id = secrets.token_urlsafe(16)
    # Only one run per student: the key is taken here or not at all.
    if not connection.set(active_key, run_id, ex=ACTIVE_TTL, nx=True):
        if active is None or connection.get(active_key) != active:
            taken = connection.get(active_key)
            raise Refused(STILL, run_id=taken.decode() if taken else None)
        connection.set(active_key, run_id, ex=ACTIVE_TTL)
    run_key = _key(class_id, "run", run_id)
    with connection.pipeline() as pipe:
        pipe.hset(run_key, mapping={
            "student": student, "created": repr(now), "status": "queued", "attempts": 1,
            "job": f"{run_id}-1",
            "request": json.dumps({"code": code, "stdin": stdin, "maxSteps": max_steps}),
        })
        pipe.expire(run_key, limits.keep_seconds)
        pipe.zadd(_key(class_id, "runs"), {run_id: now})
        pipe.sadd(_key(class_id, "live"), run_id)
        pipe.zadd(rate_key, {repr(now) + run_id: now})
        pipe.expire(rate_key, 60)
        pipe.set(_key(class_id, "keep"), limits.keep_seconds)
        pipe.execute()
    _enqueue(connection, class_id, run_id, 1)
    return run_id


def record(connection: redis.Redis, class_id: str, run_id: str) -> dict | None:
    """A run's hash, decoded, without its trace; None when there is none."""
    fields = connection.hgetall(_key(class_id, "run", run_id))
    if not fields:
        return None
    run = {key.decode(): value.decode() for key, value in fields.items() if key != b"trace"}
    run["created"] = float(run["created"])
    run["attempts"] = int(run.get("attempts", 1))
    return run


def state(connection: redis.Redis, class_id: str, run_id: str) -> dict | None:
    """Where a run stands, for the page: its status, the runs ahead of it
    while queued, its answer (without the trace) when done."""
    run = record(connection, class_id, run_id)
    if run is None:
        return None
    answer = {"id": run_id, "student": run["student"], "created": run["created"], "status": run["status"]}
    if run["status"] == "queued":
        position = queue(connection).get_job_position(run["job"])
        answer["ahead"] = position if position is not None else 0
        answer["workers"] = live_workers(connection)
    if run.get("message"):
        answer["message"] = run["message"]
    if run["status"] == "done":
        answer["result"] = json.loads(run["result"])
        answer["end"] = run.get("end", "")
        if answer["result"]["status"] == "compile-error":
            # Beside the compiler's messages, the code they are about.
            answer["code"] = json.loads(run["request"])["code"]
    return answer


def trace(connection: redis.Redis, class_id: str, run_id: str) -> dict | None:
    text = connection.hget(_key(class_id, "run", run_id), "trace")
    return json.loads(text) if text else None


def listing(connection: redis.Redis, class_id: str, limit: int = 500) -> list[dict]:
    """The class's runs, newest first: id, student, time, status, how it ended."""
    runs_key = _key(class_id, "runs")
    keep = int(connection.get(_key(class_id, "keep")) or Limits.keep_seconds)
    connection.zremrangebyscore(runs_key, 0, time.time() - keep)
    ids = [value.decode() for value in connection.zrevrange(runs_key, 0, limit - 1)]
    with connection.pipeline() as pipe:
        for run_id in ids:
            pipe.hmget(_key(class_id, "run", run_id), "student", "created", "status", "end", "message")
        rows = pipe.execute()
    listed = []
    for run_id, row in zip(ids, rows):
        if row[0] is None:
            continue
        student, created, status, end, message = (v.decode() if v is not None else None for v in row)
        listed.append({"id": run_id, "student": student, "created": float(created or 0), "status": status,
                       "end": end or "", "message": message or ""})
    return listed


def _finish(connection: redis.Redis, class_id: str, run_id: str, fields: dict) -> None:
    run_key = _key(class_id, "run", run_id)
    keep = int(connection.get(_key(class_id, "keep")) or Limits.keep_seconds)
    student = (connection.hget(run_key, "student") or b"").decode()
    active_key = _key(class_id, "active", student)
    with connection.pipeline() as pipe:
        pipe.hset(run_key, mapping=fields)
        pipe.expire(run_key, keep)
        pipe.srem(_key(class_id, "live"), run_id)
        pipe.delete(_key(class_id, "alive", run_id))
        pipe.execute()
    if connection.get(active_key) == run_id.encode():
        connection.delete(active_key)


def perform(class_id: str, run_id: str) -> str:
    """The job a worker performs: traces the run, or takes its answer from
    the cache, and writes it to the run's hash."""
    job = rq.get_current_job()
    assert job is not None
    # RQ performs a job in a process of its own (its work horse), in a session
    # of its own: it would outlive its worker killed by SIGKILL and go on
    # tracing unseen. Ended with its worker, its run is queued again instead.
    jobs.die_with_parent()
    connection = job.connection
    run_key = _key(class_id, "run", run_id)
    alive_key = _key(class_id, "alive", run_id)
    run = record(connection, class_id, run_id)
    # A run already answered, or given to another job since, is left alone:
    # no run is traced twice over.
    if run is None or run["status"] in FINAL or run["job"] != job.id:
        return "skipped"
    connection.set(alive_key, job.id, ex=ALIVE_TTL)
    connection.hset(run_key, mapping={"status": "running", "started": repr(time.time()),
                                      "worker": job.worker_name or ""})
    request = json.loads(run["request"])
    key = jobs.cache_key(request["code"], request["stdin"], request["maxSteps"], True)
    cached = connection.get(CACHE + key)
    if cached is not None:
        answer = json.loads(cached)
        answer["cached"] = True
    else:
        def alive() -> None:
            # Redis gone for a moment costs the trace nothing; gone for longer,
            # the run is given to another worker and this answer is dropped.
            try:
                connection.set(alive_key, job.id, ex=ALIVE_TTL)
            except (redis.ConnectionError, redis.TimeoutError):
                pass

        answer = jobs.run(request["code"], request["stdin"], request["maxSteps"], sandboxed=True,
                          alive=alive, whole_page=False)
        answer["cached"] = False
        if answer["status"] != "failed":
            keep = int(connection.get(_key(class_id, "keep")) or Limits.keep_seconds)
            connection.set(CACHE + key, json.dumps(dict(answer, cached=None)), ex=keep)
    if (connection.hget(run_key, "job") or b"").decode() != job.id:
        return "skipped"
    found = answer.pop("trace", None)
    fields = {"status": "done", "result": json.dumps(answer), "finished": repr(time.time()),
              "end": answer.get("end", answer["status"])}
    if answer["status"] == "compile-error":
        fields["end"] = "compile error"
    elif answer["status"] == "failed":
        fields["end"] = "failed"
        fields["message"] = answer["message"]
    if found is not None:
        fields["trace"] = json.dumps(found)
    _finish(connection, class_id, run_id, fields)
    return "done"


LOST = ("The worker tracing this run stopped before it finished, twice (a worker was stopped or its "
        "machine lost): press Run to try again.")
RETRIED = "The worker tracing this run stopped before it finished; another worker runs it again."


def recover(connection: redis.Redis, class_id: str, now: float | None = None) -> list[str]:
    """Finds the class's runs whose worker died, or whose job failed, and
    queues each again once, at the queue's front, or marks it failed with a
    sentence. Returns the ids it changed."""
    now = time.time() if now is None else now
    changed = []
    registry = StartedJobRegistry(QUEUE, connection=connection, serializer=JSONSerializer)
    # Jobs whose worker died between taking them and starting them go to the
    # failed jobs once their time is up.
    registry.cleanup()
    for raw in connection.smembers(_key(class_id, "live")):
        run_id = raw.decode()
        run = record(connection, class_id, run_id)
        if run is None:
            connection.srem(_key(class_id, "live"), run_id)
            continue
        if run["status"] in FINAL:
            connection.srem(_key(class_id, "live"), run_id)
            continue
        job = Job(run["job"], connection=connection, serializer=JSONSerializer)
        job_status = job.get_status(refresh=True) if Job.exists(run["job"], connection=connection) else None
        if run["status"] == "running":
            started = float(run.get("started", now))
            lost = (not connection.exists(_key(class_id, "alive", run_id)) and now - started > ALIVE_TTL) \
                or job_status in GONE
        else:
            lost = job_status in GONE
        if not lost:
            continue
        # Only one checker acts on a run, however many fronts run this.
        if not connection.set(_key(class_id, "recovering", run_id), "1", ex=30, nx=True):
            continue
        registry.remove(run["job"], delete_job=True)
        if run["attempts"] < ATTEMPTS:
            attempt = run["attempts"] + 1
            connection.hset(_key(class_id, "run", run_id), mapping={
                "status": "queued", "attempts": attempt, "job": f"{run_id}-{attempt}", "message": RETRIED})
            _enqueue(connection, class_id, run_id, attempt, at_front=True)
        else:
            _finish(connection, class_id, run_id,
                    {"status": "failed", "end": "failed", "message": LOST, "finished": repr(now)})
        changed.append(run_id)
    return changed
