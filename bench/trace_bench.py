#!/usr/bin/env python3
"""Measures the tracer and the step-through page, and checks the gate.

Every figure the gate reads is a ratio of two times taken in the same run,
or a size, so it holds on a slower or busier machine too. Each ratio is the
median over rounds (5 for a demo, 3 for a program), and each round times
the compile and the trace one right after the other, so that a change in
the machine's load between rounds moves both:

- each demo: its trace's time (compiled and traced anew, the allocation log
  and the precompiled header from the cache) and a cached re-trace's time,
  each over the time `g++ -std=c++17 -O0 -g` takes to compile it alone;
- the programs in bench/trace/ (a loop of about 10,000 steps, a list of 300
  nodes walked ten times, a recursive tree build): steps, steps per second,
  bytes per step and the whole trace's time over the compile time;
- the page, on a standalone page of the loop's trace: the time to show its
  first step, and the 95th percentile of a step's drawing time, over the
  same figures for the nodechain demo's page (3 rounds), and the same for
  a heap of 200 blocks (bench/big_heap.js) (bench/page_bench.js; left out
  without Node, Chromium or tests/viewer's npm ci).

    python3 bench/trace_bench.py [--out FILE.json] [--no-gate]

writes the figures as JSON (default: bench/results/tracer.json) and exits
with status 1 when a gated figure is beyond its limit (GATE, which also
states each figure's aim).
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
TRACE = ROOT / "tracer" / "trace.py"
DEMOS = ["nodechain", "lifodemo", "factorials"]
PROGRAMS = ["loop", "list_walk", "tree"]
COMPILE = ["g++", "-std=c++17", "-O0", "-g"]
# The gate: each figure's aim, and the limit where it fails: today's figure
# with a margin wider than two runs' spread (on a busy machine a demo's
# figure went from 1.4 to 3.6 between runs), so that it catches a change
# that makes the tracer or the page slower or its traces larger. A stop at
# a breakpoint costs about 0.3 ms of gdb's own, and a program of many calls
# reads every frame at every step, so the recursive tree stays far from its
# aim.
GATE = {
    "demo trace / compile": (1.5, 4),
    "demo cached re-trace / compile": (0.2, 0.5),
    "loop bytes per step": (100, 100),
    "list_walk whole trace / compile": (10, 20),
    "tree whole trace / compile": (10, 80),
    "page open, 10,000 steps / nodechain": (1.5, 3.0),
}


def timed(command, **options):
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **options)
    return time.monotonic() - started


def compile_seconds(source, work):
    return timed([*COMPILE, str(source), "-o", str(work / "program")])


def trace(source, out, *options):
    seconds = timed([sys.executable, str(TRACE), str(source), "-o", str(out), "--json-only", *options])
    return seconds


def measure(work):
    os.environ["LINKDEMOS_TRACE_CACHE"] = str(work / "cache")
    figures = {"demos": {}, "programs": {}}
    # Fills the cache with the allocation log, once for every trace below.
    trace(ROOT / "factorials" / "main.cpp", work / "warm", "--fresh")
    for name in DEMOS:
        source = ROOT / name / "main.cpp"
        rounds = [(compile_seconds(source, work), trace(source, work / "demos", "--fresh"),
                   trace(source, work / "demos")) for _ in range(5)]
        figures["demos"][name] = {
            "compile_s": round(statistics.median(c for c, _, _ in rounds), 3),
            "trace_s": round(statistics.median(t for _, t, _ in rounds), 3),
            "cached_s": round(statistics.median(k for _, _, k in rounds), 3),
            "trace_over_compile": round(statistics.median(t / c for c, t, _ in rounds), 2),
            "cached_over_compile": round(statistics.median(k / c for c, _, k in rounds), 2),
        }
        print(f"{name}: {figures['demos'][name]}", flush=True)
    for name in PROGRAMS:
        source = ROOT / "bench" / "trace" / f"{name}.cpp"
        rounds = [(compile_seconds(source, work),
                   trace(source, work / "programs", "--fresh", "--max-steps", "100000")) for _ in range(3)]
        seconds = statistics.median(t for _, t in rounds)
        path = work / "programs" / f"{name}.json"
        steps = len(json.loads(path.read_text(encoding="utf-8"))["steps"])
        size = path.stat().st_size
        figures["programs"][name] = {
            "steps": steps,
            "bytes": size,
            "trace_s": round(seconds, 2),
            "steps_per_s": round(steps / seconds),
            "bytes_per_step": round(size / steps),
            "trace_over_compile": round(statistics.median(t / c for c, t in rounds), 1),
        }
        print(f"{name}: {figures['programs'][name]}", flush=True)
    figures["page"] = page_figures(work)
    return figures


def page_figures(work):
    playwright = ROOT / "tests" / "viewer" / "node_modules" / "playwright-core"
    if shutil.which("node") is None or not os.path.exists("/usr/bin/chromium") or not playwright.is_dir():
        print("page: not measured (needs node, /usr/bin/chromium and npm ci in tests/viewer)")
        return None
    big = work / "big.json"
    subprocess.run(["node", str(ROOT / "bench" / "big_heap.js"), str(big)], check=True)
    pages = {}
    for name, trace_path in (("nodechain", ROOT / "docs" / "trace" / "nodechain.json"),
                             ("loop", work / "programs" / "loop.json"),
                             ("200 blocks", big)):
        pages[name] = work / f"{name.replace(' ', '_')}.html"
        subprocess.run([sys.executable, str(ROOT / "tracer" / "page.py"), "page", str(pages[name]),
                        str(trace_path)], check=True)
    # In rounds, each page once a round, like the demos' compiles and traces.
    runs = {name: [] for name in pages}
    for _ in range(3):
        for name, page in pages.items():
            runs[name].append(json.loads(subprocess.run(
                ["node", str(ROOT / "bench" / "page_bench.js"), str(page), "200"],
                check=True, capture_output=True, text=True).stdout))
    found = {}
    for name, measured in runs.items():
        found[name] = {
            "steps": measured[0]["steps"],
            "open_ms": statistics.median(run["open_ms"] for run in measured),
            "step_ms_p95": round(statistics.median(run["step_ms_p95"] for run in measured), 2),
        }
        print(f"page {name}: {found[name]}", flush=True)
    found["loop"]["open_over_nodechain"] = round(statistics.median(
        loop["open_ms"] / small["open_ms"] for loop, small in zip(runs["loop"], runs["nodechain"])), 2)
    return found


def gated(figures):
    """(name, value, limit) for each figure the gate reads."""
    demos = figures["demos"].values()
    rows = [
        ("demo trace / compile", max(d["trace_over_compile"] for d in demos)),
        ("demo cached re-trace / compile", max(d["cached_over_compile"] for d in demos)),
        ("loop bytes per step", figures["programs"]["loop"]["bytes_per_step"]),
        ("list_walk whole trace / compile", figures["programs"]["list_walk"]["trace_over_compile"]),
        ("tree whole trace / compile", figures["programs"]["tree"]["trace_over_compile"]),
    ]
    page = figures.get("page")
    if page:
        rows.append(("page open, 10,000 steps / nodechain", page["loop"]["open_over_nodechain"]))
    return [(name, value, *GATE[name]) for name, value in rows]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "bench" / "results" / "tracer.json")
    parser.add_argument("--no-gate", action="store_true", help="record without failing on the gate")
    args = parser.parse_args()
    missing = [tool for tool in ("g++", "gdb") if shutil.which(tool) is None]
    if missing:
        print(f"trace_bench.py: missing {' and '.join(missing)} (apt-get install gdb g++)")
        return 1 if os.environ.get("CI") else 77
    with tempfile.TemporaryDirectory(prefix="trace-bench-") as work:
        figures = measure(pathlib.Path(work))
    figures["gate"] = [{"figure": name, "value": value, "aim": aim, "limit": limit}
                       for name, value, aim, limit in gated(figures)]
    temporary = args.out.with_name(args.out.name + ".part")
    temporary.write_text(json.dumps(figures, indent=1) + "\n", encoding="utf-8")
    temporary.replace(args.out)
    failed = [row for row in figures["gate"] if row["value"] > row["limit"]]
    for row in figures["gate"]:
        verdict = "over its limit" if row in failed else "ok"
        print(f"gate: {row['figure']}: {row['value']} (aim {row['aim']:g}, limit {row['limit']:g}) {verdict}")
    return 1 if failed and not args.no_gate else 0


if __name__ == "__main__":
    sys.exit(main())
