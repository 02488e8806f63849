#!/usr/bin/python3
"""A lab hour on a class server: simulated students press Run within one
minute, and every run is followed from Run to its answer, as the page does.

    /usr/bin/python3 bench/class_load.py [--students 200] [--runs 3] [--seconds 60] [--workers 1 2]

For each number of workers it starts a class server of its own
(tests/tracer/classhost.py: its own redis-server, front and workers on
127.0.0.1, an empty cache), signs every student in, and has each send
--runs different programs from the learners' programs in
tests/tracer/learners/ at random moments of the --seconds, one after the
other's answer, asking for its state every second. It checks that every run
is answered, none lost and none traced twice, and writes to
bench/results/class.json the median and 95th percentile of the time from Run
to answer, and the runs answered and traced (not from the cache) per second
per core; bench/report.py puts them in docs/benchmarks.md. Not a test: it
takes minutes and its figures depend on the machine's load.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "tracer"))
sys.path.insert(0, str(ROOT / "tracer"))
sys.dont_write_bytecode = True
import classhost  # noqa: E402

RESULTS = ROOT / "bench" / "results" / "class.json"
LEARNERS = sorted((ROOT / "tests" / "tracer" / "learners").glob("*.cpp"))
GIVE_UP_SECONDS = 1800


def student(host: classhost.Host, name: str, cookie: str, programs: list[str], moments: list[float],
            start: float, times: list[float], outcomes: list[dict], lock: threading.Lock) -> None:
    for code, moment in zip(programs, moments):
        time.sleep(max(0.0, start + moment - time.monotonic()))
        pressed = time.monotonic()
        while True:
            status, _, body = host.request("POST", "/runs", {"code": code, "maxSteps": 1000}, cookie)
            if status == 202:
                break
            answer = json.loads(body)
            with lock:
                outcomes.append({"refused": answer["message"], "status": status})
            time.sleep(2)
        run_id = json.loads(body)["id"]
        while time.monotonic() - pressed < GIVE_UP_SECONDS:
            time.sleep(1)
            status, _, body = host.request("GET", f"/runs/{run_id}/state", cookie=cookie)
            state = json.loads(body)
            if status == 200 and state["status"] in ("done", "failed"):
                with lock:
                    times.append(time.monotonic() - pressed)
                    outcomes.append({"id": run_id, "status": state["status"],
                                     "cached": bool(state.get("result", {}).get("cached"))})
                break
        else:
            with lock:
                outcomes.append({"id": run_id, "status": "lost"})


def one_round(students: int, runs: int, seconds: float, workers: int, seed: int) -> dict:
    names = tuple(f"student {number:03}" for number in range(students))
    host = classhost.Host(per_minute=10, queue_cap=100000, students=names, workers=workers)
    try:
        cookies = {name: host.sign_in(name) for name in names}
        sources = [path.read_text(encoding="utf-8") for path in LEARNERS]
        chance = random.Random(seed)
        times: list[float] = []
        outcomes: list[dict] = []
        lock = threading.Lock()
        start = time.monotonic() + 1
        threads = [threading.Thread(target=student, args=(
            host, name, cookies[name], chance.sample(sources, runs),
            sorted(chance.uniform(0, seconds) for _ in range(runs)), start, times, outcomes, lock))
            for name in names]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        wall = time.monotonic() - start
        answered = [outcome for outcome in outcomes if "id" in outcome and outcome["status"] != "lost"]
        ids = [outcome["id"] for outcome in answered]
        import redis
        connection = redis.Redis.from_url(host.redis_url)
        class_id = json.loads((host.folder / "class" / "class.json").read_text())["id"]
        attempts = [int(connection.hget(f"linkdemos:{class_id}:run:{run_id}", "attempts") or 0) for run_id in ids]
        traced = sum(1 for outcome in answered if not outcome["cached"])
        cores = os.cpu_count() or 1
        ordered = sorted(times)
        return {
            "workers": workers, "students": students, "runs_each": runs, "seconds": seconds,
            "sent": students * runs, "answered": len(answered),
            "failed": sum(o["status"] == "failed" for o in answered),
            "lost": sum(o["status"] == "lost" for o in outcomes), "twice": len(ids) - len(set(ids)),
            "retried": sum(a > 1 for a in attempts), "refused_then_sent": sum("refused" in o for o in outcomes),
            "traced": traced, "from_cache": len(answered) - traced,
            "median_s": round(statistics.median(ordered), 2),
            "p95_s": round(ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))], 2),
            "wall_s": round(wall, 1), "cores": cores,
            "answered_per_s_per_core": round(len(answered) / wall / cores, 3),
            "traced_per_s_per_core": round(traced / wall / cores, 3),
        }
    finally:
        host.stop()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="A lab hour's load on a class server.")
    parser.add_argument("--students", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--note", default="", help="what else the machine was doing, for the page")
    parser.add_argument("--out", type=Path, default=RESULTS)
    arguments = parser.parse_args(argv)
    lacking = classhost.missing()
    if lacking:
        print("class_load.py: missing " + ", ".join(lacking), file=sys.stderr)
        return 2
    rounds = []
    for workers in arguments.workers:
        figures = one_round(arguments.students, arguments.runs, arguments.seconds, workers, seed=workers)
        print(json.dumps(figures), flush=True)
        rounds.append(figures)
    arguments.out.write_text(json.dumps({"note": arguments.note, "rounds": rounds}, indent=1) + "\n",
                             encoding="utf-8")
    complete = all(r["answered"] == r["sent"] and r["lost"] == 0 and r["twice"] == 0 for r in rounds)
    return 0 if complete else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
