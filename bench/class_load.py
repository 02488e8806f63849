#!/usr/bin/python3
"""A lab hour on a class server: simulated students press Run within one
minute, and every run is followed from Run to its answer, as the page does.

    /usr/bin/python3 bench/class_load.py [--students 200] [--runs 3] [--seconds 60] [--workers 1 2]
                                         [--note TEXT] [--record]

For each number of workers it starts a class server of its own
(tests/tracer/classhost.py: its own redis-server, front and workers on
127.0.0.1, an empty cache), signs every student in, and has each send
--runs different programs from the learners' programs in
tests/tracer/learners/ at random moments of the --seconds, one after the
other's answer, asking for its state every second. Each program sent ends
in a comment line naming its student and its run, so no two are the same
text and every run is traced: none is answered from the cache, and the
figures are tracing's. It checks that every run is answered, none lost, none
traced twice and none from the cache, and writes to bench/results/class.json
the median and 95th percentile of the time from Run to answer, the runs
traced per second per worker and per core, and the machine's load average
before it began, since the machine may be shared. With
--record it also rewrites that table in docs/benchmarks.md (what
bench/report.py does for the whole page). Not a test: it takes minutes and
its figures depend on the machine's load.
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
sys.path.insert(0, str(ROOT / "bench"))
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


def distinct(code: str, name: str, run: int) -> str:
    """The program as the student sends it: its text made their own, for the
    cache, by a comment that changes nothing that is compiled or traced."""
    return code.rstrip("\n") + f"\n// class_load.py: {name}, run {run + 1}\n"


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
            host, name, cookies[name],
            [distinct(code, name, run) for run, code in enumerate(chance.sample(sources, runs))],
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
        # What a worker spent on each run, from taking it to writing its answer.
        spans = []
        for run_id in ids:
            started, finished = connection.hmget(f"linkdemos:{class_id}:run:{run_id}", "started", "finished")
            if started and finished:
                spans.append(float(finished) - float(started))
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
            "worker_s_per_run_median": round(statistics.median(spans), 2) if spans else None,
            "answered_per_s_per_core": round(len(answered) / wall / cores, 3),
            "traced_per_s_per_core": round(traced / wall / cores, 3),
            "traced_per_s_per_worker": round(traced / wall / workers, 3),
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
    parser.add_argument("--record", action="store_true",
                        help="and rewrite the class server's table in docs/benchmarks.md from the results")
    arguments = parser.parse_args(argv)
    lacking = classhost.missing()
    if lacking:
        print("class_load.py: missing " + ", ".join(lacking), file=sys.stderr)
        return 2
    if arguments.record and arguments.out.resolve() != RESULTS:
        parser.error("--record needs the results in bench/results/: the page shows those only")
    # The machine's load before anything here starts: what others were doing with it.
    load_before = [round(value, 1) for value in os.getloadavg()]
    rounds = []
    for workers in arguments.workers:
        figures = one_round(arguments.students, arguments.runs, arguments.seconds, workers, seed=workers)
        print(json.dumps(figures), flush=True)
        rounds.append(figures)
    complete = all(r["answered"] == r["sent"] and r["lost"] == 0 and r["twice"] == 0 and r["from_cache"] == 0
                   for r in rounds)
    if not complete:
        # A round that lost, doubled or short-cut a run records nothing: its figures would mislead.
        print("class_load.py: a run was lost, answered twice or answered from the cache; nothing recorded",
              file=sys.stderr)
        return 1
    recorded = {"note": arguments.note, "load_before": load_before, "rounds": rounds}
    arguments.out.write_text(json.dumps(recorded, indent=1) + "\n", encoding="utf-8")
    if arguments.record:
        import report
        page = report.PAGE.read_text(encoding="utf-8")
        rendered = report.render_page(page, {"class": report.class_block(json.loads(arguments.out.read_text()))})
        partial = report.PAGE.with_suffix(".md.new")
        partial.write_text(rendered, encoding="utf-8")
        os.replace(partial, report.PAGE)
        print(f"class_load.py: recorded in {report.PAGE.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
