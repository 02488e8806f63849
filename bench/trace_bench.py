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
  nodes walked ten times, a recursive tree build, a bubble sort of a local
  int a[300] of about 90,000 steps, two lists of 70 nodes built from
  vectors and searched): steps, steps per second, bytes per step and the
  whole trace's time over the compile time;
- the bubble sort's step over gdb's own bare stop on the same breakpoints,
  in the same rounds (floor_figures), and gdb's stops per step;
- pairs of programs that take the same steps, one holding the library's
  containers (a std::vector<int> of 200; a std::map<std::string, int> and
  a 300-character std::string) and one raw arrays: the cost of a step of
  the first over one of the second, a step's cost being the trace's time
  less the compile's, over the steps;
- every program of tests/tracer/learners/, traced twice outside the
  sandbox: the median and the worst over them of a program's median time
  from one step to the next, as the tracer clocks it (the cheaper of its
  two traces), each over the loop's;
- the page (bench/page_bench.js; left out without Node, Chromium or
  tests/viewer's npm ci), on standalone pages: the time to show the first
  step, and the 95th percentile of a step's time from the first step after
  opening, each over the nodechain demo's page's in the same round (3
  rounds), for the loop's trace, a heap of 200 blocks (bench/big_heap.js),
  the programs of bench/page/ (10,000 steps and 200 live blocks each),
  two_lists and the bubble sort; and, one round, the median and the worst
  step over the learners' programs' pages.

    python3 bench/trace_bench.py [--out FILE.json] [--no-gate] [--pages]

writes the figures as JSON (default: bench/results/tracer.json) and exits
with status 1 when a gated figure is beyond its limit (GATE, which also
states each figure's aim). --pages measures and gates the page alone,
tracing once each trace its pages need, and writes only to --out.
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
PROGRAMS = ["loop", "list_walk", "tree", "bubble", "two_lists"]
# (with the library's containers, with raw arrays): the same steps.
PAIRS = [("sum_vector", "sum_array"), ("words_map", "words_plain")]
LEARNERS = ROOT / "tests" / "tracer" / "learners"
# The learners' programs made of more than one file, and the input a program reads.
LEARNER_FILES = {"with_header": ["with_header/main.cpp", "with_header/counter.cpp"]}
LEARNER_INPUT = {"menu": "menu.txt"}
COMPILE = ["g++", "-std=c++17", "-O0", "-g"]
# The gate: each figure's aim, and the limit where it fails: today's figure
# with a margin wider than two runs' spread (on a busy machine a demo's
# figure went from 1.4 to 3.6 between runs), so that it catches a change
# that makes the tracer or the page slower or its traces larger. A stop at
# a breakpoint costs about 0.3 ms of gdb's own, and a program of many calls
# reads every frame at every step, so the recursive tree stays far from its
# aim. The bubble sort writes only the cells a step changes (84 bytes a
# step, 90,905 steps, 7.7 MB: its keyframes hold the array whole, about 10
# bytes a step, and a step that moves only the line is 46 bytes); its time
# is mostly gdb's own stop at each of its steps. Its time, the two lists'
# and the learners' were measured on a machine shared with other work (a
# load of about 20 on 2 cores): 201x, 22x, and a learner's worst step 6.4
# times the loop's (word_count.cpp); the bubble sort's again at a load of
# about 10: 300x, though its CPU time a step fell by a fifth. Those were of
# a bubble sort of 225,455 steps, its swap on three lines of its own; the
# one of about 90,000 steps that replaced it gave 77x on an idle machine,
# and its limit is about twice that of a busy one.
GATE = {
    "demo trace / compile": (1.5, 4),
    "demo cached re-trace / compile": (0.2, 0.5),
    "loop bytes per step": (100, 100),
    "list_walk whole trace / compile": (10, 20),
    # The tree's and the learners' limits: about twice the worst figure of
    # a run while other work kept the machine busy (a load of 4 to 11 on 2
    # cores): the tree 31x (the median of rounds of 21x, 31x and 99x, the
    # last with a compile of a quarter its usual time), the learners' worst
    # 9.1 times the loop's step (count_unset.cpp; the median 2.7). The last
    # run on an idle machine gave 29x and 5.6; the one after, 35x and 14.4
    # (word_count.cpp, 36 steps, which traced as fast as before in turns
    # with the tracer before it): a learner's few steps are noisy even on an
    # idle machine, and the learners' limit stays where it was, 30.
    "tree whole trace / compile": (10, 60),
    "bubble whole trace / compile": (50, 200),
    "bubble bytes per step": (55, 110),
    # A step of the bubble sort is one of gdb's stops (it calls nothing), so
    # what a step costs beyond a bare stop on the same breakpoints is the
    # tracer's own reading and writing. On a quiet machine a step was
    # about 2.4 bare stops (0.61 ms against 0.25); at a load of about 9 on
    # 2 cores, 3.6 (the bubble sort of 100, 25,155 steps).
    "bubble step / bare gdb stop": (1.5, 6),
    # Measured while other work kept the machine busy (a load of 7 to 14 on
    # 2 cores), each figure the median of 3 rounds, the tree before these
    # changes measured right after: two_lists 9.4x (15.2x before), the
    # vector's step 1.03 (1.61) and the map's and string's 1.89 (2.11). The
    # map's program stopped a third more often than it made steps, after
    # each call of the library's (its operator[]); it now makes one stop a
    # step, as its raw side does (figures["pairs"] says), and each of gdb's
    # stops still costs it more.
    "two_lists whole trace / compile": (10, 20),
    "vector's step / raw array's step": (1.25, 1.5),
    "map's and string's step / raw arrays' step": (1.25, 2.5),
    # Once the scan for lost blocks kept the libraries' data sections from
    # step to step, an idle run gave 6.5 (null_next.cpp, 4 steps) and a busy
    # one (a load of 9) 9.4 (short_copy.c, 4 steps).
    "learners' worst step / loop's step": (2, 20),
    "page open, 10,000 steps / nodechain": (1.5, 3.0),
    # The page's aims are the (a page of 10,000 steps and 200 blocks
    # open in 1 s and stepped in 16 ms at the 95th percentile, the bubble
    # sort's open in 2 s) over nodechain's page, which opened in 0.55 s and
    # stepped in 9 ms in the last run recorded on a quiet machine (about
    # half those). The limits are about twice
    # the worst of one run on a machine shared with other work (load 6 to
    # 13): the large pages' open 2.7x and step 3.1x (tree_200), the bubble
    # sort's open 11x. Since the page reads a run once at opening over a
    # heap changed in place, the same machine (load 9 to 13, the median of 3
    # rounds) gave the large pages' open 1.1x to 2.1x (records) and the
    # bubble sort's 4.5x, where the page before gave 2.5x and 8.2x in the
    # same rounds; a tree's far jumps are still the worst step (5.5x).
    "page open, 200 blocks (worst) / nodechain": (2, 5),
    # Since the page writes its address once stepping stops, nodechain's
    # own step p95 fell from about 13 ms to 8, and the large pages' ratios
    # over it rose though their steps got quicker: an idle run gave 6.9
    # (tree_200, 56 ms; it was 65 ms before).
    "page step p95, 200 blocks (worst) / nodechain": (2, 12),
    "page open, bubble / nodechain": (4, 10),
    "page step p95, learners (worst) / nodechain": (2, 6),
}


def timed(command, **options):
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **options)
    return time.monotonic() - started


def compile_seconds(source, work, *more):
    command = ["gcc", "-std=gnu17", "-O0", "-g"] if str(source).endswith(".c") else COMPILE
    return timed([*command, str(source), *map(str, more), "-o", str(work / "program")], stderr=subprocess.DEVNULL)


def trace(source, out, *options, more=(), env=None):
    """The time to trace the program of source and the files in more."""
    seconds = timed([sys.executable, str(TRACE), str(source), *map(str, more), "-o", str(out), "--json-only",
                     *options], env=env)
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
        # The bubble sort's 90,000 steps take more CPU than a sandboxed
        # run may (120 s, compile, tracer and program together): it is
        # ours, so it runs outside the sandbox, to be measured whole.
        outside = ["--no-sandbox"] if name == "bubble" else []
        if name == "bubble":
            figures["floor"], rounds = floor_figures(source, work)
        else:
            rounds = [(compile_seconds(source, work),
                       trace(source, work / "programs", "--fresh", "--max-steps", "300000", *outside))
                      for _ in range(3)]
        seconds = statistics.median(t for _, t in rounds)
        path = work / "programs" / f"{name}.json"
        steps = len(json.loads(path.read_text(encoding="utf-8"))["steps"])
        size = path.stat().st_size
        figures["programs"][name] = {
            "steps": steps,
            "compile_s": round(statistics.median(c for c, _ in rounds), 3),
            "bytes": size,
            "trace_s": round(seconds, 2),
            "steps_per_s": round(steps / seconds),
            "bytes_per_step": round(size / steps),
            "trace_over_compile": round(statistics.median(t / c for c, t in rounds), 1),
        }
        print(f"{name}: {figures['programs'][name]}", flush=True)
    figures["pairs"] = pair_figures(work)
    figures["learners"] = learner_figures(work)
    figures["page"] = page_figures(work)
    return figures


def counted_trace(source, out, bare, work):
    """(seconds, stops by kind) of a trace of source outside the sandbox,
    with gdb's stops counted (LINKDEMOS_TRACE_STOPS); bare, with every
    stop() returning at once and no step recorded (LINKDEMOS_TRACE_BARE),
    and no limit on the time between steps, since there are none."""
    stops = work / "stops.json"
    stops.unlink(missing_ok=True)
    env = dict(os.environ, LINKDEMOS_TRACE_STOPS=str(stops))
    options = ["--fresh", "--no-sandbox", "--max-steps", "300000"]
    if bare:
        env["LINKDEMOS_TRACE_BARE"] = "1"
        options += ["--timeout", "100000"]
    seconds = trace(source, out, *options, env=env)
    counts = json.loads(stops.read_text(encoding="utf-8"))
    return seconds, counts.pop("steps"), sum(counts.values())


def floor_figures(source, work):
    """gdb's own cost of the tracer's stops against the tracer's step, on
    the bubble sort: in each of 3 rounds, the compile, then the trace (into
    work/programs) and a bare run on the very same breakpoints, in turns
    which goes first, each less the compile; a step's cost over a bare
    stop's, and how many of gdb's stops a step takes. Also each round's
    (compile, trace) seconds."""
    rounds, times = [], []
    for round_number in range(3):
        compiled = compile_seconds(source, work)
        sides = {}
        for bare in (False, True) if round_number % 2 == 0 else (True, False):
            sides[bare] = counted_trace(source, work / ("bare" if bare else "programs"), bare, work)
        (traced, steps, stops), (floor, bare_stops) = sides[False], sides[True][::2]
        times.append((compiled, traced))
        rounds.append((max(traced - compiled, 0.001) / steps, max(floor - compiled, 0.001) / bare_stops,
                       stops / steps))
    found = {
        "step_ms": round(statistics.median(step for step, _, _ in rounds) * 1000, 3),
        "bare_stop_ms": round(statistics.median(stop for _, stop, _ in rounds) * 1000, 3),
        "stops_per_step": round(rounds[0][2], 3),
        "step_over_bare_stop": round(statistics.median(step / stop for step, stop, _ in rounds), 2),
    }
    print(f"floor: {found}", flush=True)
    return found, times


def measure_pages(work):
    """Only the page's figures, with the traces they need, each made once."""
    os.environ["LINKDEMOS_TRACE_CACHE"] = str(work / "cache")
    for name in ("loop", "two_lists", "bubble"):
        outside = ["--no-sandbox"] if name == "bubble" else []
        trace(ROOT / "bench" / "trace" / f"{name}.cpp", work / "programs", "--fresh", "--max-steps", "300000",
              *outside)
    figures = {"learners": learner_figures(work)}
    figures["page"] = page_figures(work)
    return figures


def step_cost(files, work, out, *options):
    """(steps, seconds a step costs) of one trace of the program made of
    files: its time less the compile's, taken right before it, over its
    steps."""
    compiled = compile_seconds(files[0], work, *files[1:])
    seconds = trace(files[0], out, "--fresh", *options, more=files[1:])
    (path,) = out.glob("*.json")
    steps = len(json.loads(path.read_text(encoding="utf-8"))["steps"])
    return steps, max(seconds - compiled, 0.001) / steps


def pair_figures(work):
    """Each pair's cost of a step with containers over one with raw
    arrays, the two traced one after the other in each of 3 rounds."""
    found = {}
    for library, raw in PAIRS:
        rounds = []
        for _ in range(3):
            sides = []
            for name in (library, raw):
                out = work / "pairs" / name
                shutil.rmtree(out, ignore_errors=True)
                sides.append(step_cost([ROOT / "bench" / "trace" / f"{name}.cpp"], work, out))
            rounds.append(sides)
        # How many of gdb's stops a step takes, counted once, untimed.
        counted = [counted_trace(ROOT / "bench" / "trace" / f"{name}.cpp", work / "pairs" / "counted", False, work)
                   for name in (library, raw)]
        found[library] = {
            "raw": raw,
            "stops_per_step": round(counted[0][2] / counted[0][1], 3),
            "raw_stops_per_step": round(counted[1][2] / counted[1][1], 3),
            "steps": rounds[0][0][0],
            "raw_steps": rounds[0][1][0],
            "step_ms": round(statistics.median(one[1] for one, _ in rounds) * 1000, 3),
            "raw_step_ms": round(statistics.median(other[1] for _, other in rounds) * 1000, 3),
            "step_over_raw": round(statistics.median(one[1] / other[1] for one, other in rounds), 2),
        }
        print(f"{library}: {found[library]}", flush=True)
    return found


def learner_programs():
    """(name, files, options) of each of the learners' programs."""
    programs = []
    for path in sorted(LEARNERS.iterdir()):
        if path.is_dir() or path.suffix in (".c", ".cpp"):
            name = path.stem if not path.is_dir() else path.name
            files = [LEARNERS / each for each in LEARNER_FILES.get(name, [path.name])]
            options = ["--stdin", str(LEARNERS / LEARNER_INPUT[name])] if name in LEARNER_INPUT else []
            programs.append((name, files, options))
    return programs


def step_seconds(files, work, options=(), out=None):
    """The median time from one step to the next of a trace of the
    program, as the tracer clocks it (LINKDEMOS_TRACE_STEP_TIMES); None for
    a program of fewer than two steps. Traced outside the sandbox, which
    would not let the tracer write the times: these programs are ours. The
    trace goes into the folder out (default: work/timed)."""
    times = work / "times.json"
    times.unlink(missing_ok=True)
    trace(files[0], out or work / "timed", "--fresh", "--no-sandbox", *options, more=files[1:],
          env=dict(os.environ, LINKDEMOS_TRACE_STEP_TIMES=str(times)))
    clock = json.loads(times.read_text(encoding="utf-8"))
    gaps = [later - earlier for earlier, later in zip(clock, clock[1:])]
    return (len(clock), statistics.median(gaps)) if gaps else (len(clock), None)


def learner_figures(work):
    """The cost of a step of each learner's program, the cheaper of two
    traces: the median time from one step to the next, as the tracer clocks it, since
    most of these programs take a few dozen steps and a trace's whole time
    is then its start and end. The median and the worst over the programs,
    each over the loop's step clocked the same way."""
    _steps, loop_step = step_seconds([ROOT / "bench" / "trace" / "loop.cpp"], work)
    costs = {}
    for name, files, options in learner_programs():
        # Each trace kept, in a folder of its own, for its page's figures.
        # Traced twice, the cheaper taken: a program of a few steps is
        # clocked over a fraction of a second, which a busy moment of the
        # machine can fill, and the worst over 50 programs would be that.
        steps, cost = step_seconds(files, work, options, out=work / "learners" / name)
        if cost is not None:
            cost = min(cost, step_seconds(files, work, options, out=work / "learners" / name)[1])
        if cost is not None:
            costs[name] = {"steps": steps, "step_ms": round(cost * 1000, 3)}
    ordered = sorted(costs.items(), key=lambda item: item[1]["step_ms"])
    worst = ordered[-1]
    found = {
        "programs": len(costs),
        "median_step_ms": round(statistics.median(cost["step_ms"] for cost in costs.values()), 3),
        "worst": worst[0],
        "worst_step_ms": worst[1]["step_ms"],
        "loop_step_ms": round(loop_step * 1000, 3),
        "each": costs,
    }
    found["median_over_loop"] = round(found["median_step_ms"] / found["loop_step_ms"], 2)
    found["worst_over_loop"] = round(found["worst_step_ms"] / found["loop_step_ms"], 2)
    print(f"learners: { {key: value for key, value in found.items() if key != 'each'} }", flush=True)
    return found


# Pages of our own programs (bench/page/), which have what a learner's large
# trace has and the programs above lack: 10,000 steps with 200 live blocks
# (a list walked by a loop and by a call per node, a search tree searched
# by a recursive find), a vector of 200 structs and a map beside output of
# 1,600 lines. With two_lists (140 blocks, 6,000 steps) they are the pages
# the gate's worst figures are taken over.
PAGE_PROGRAMS = ["list_200", "tree_200", "records"]
LARGE_PAGES = [*PAGE_PROGRAMS, "two_lists"]


def page_runs(pages, steps="200"):
    """page_bench.js's figures for each page, all in one browser, in order."""
    lines = subprocess.run(["node", str(ROOT / "bench" / "page_bench.js"), steps, *map(str, pages)],
                           check=True, capture_output=True, text=True).stdout.splitlines()
    return [json.loads(line) for line in lines]


def page_figures(work):
    """The page's figures: for each page, the time until its first step
    shows and the 95th percentile of a step's time (200 steps forward from
    the first, then 200 jumps far apart), the median of 3 rounds, each
    round opening every page once; each page's ratios over the nodechain
    demo's page in the same round; and, over the learners' programs' pages
    (one round), the median and the worst step."""
    playwright = ROOT / "tests" / "viewer" / "node_modules" / "playwright-core"
    if shutil.which("node") is None or not os.path.exists("/usr/bin/chromium") or not playwright.is_dir():
        print("page: not measured (needs node, /usr/bin/chromium and npm ci in tests/viewer)")
        return None
    big = work / "big.json"
    subprocess.run(["node", str(ROOT / "bench" / "big_heap.js"), str(big)], check=True)
    traces = {"nodechain": ROOT / "docs" / "trace" / "nodechain.json", "loop": work / "programs" / "loop.json",
              "200 blocks": big}
    for name in PAGE_PROGRAMS:
        out = work / "pages" / name
        trace(ROOT / "bench" / "page" / f"{name}.cpp", out, "--fresh")
        traces[name] = out / f"{name}.json"
    traces["two_lists"] = work / "programs" / "two_lists.json"
    traces["bubble"] = work / "programs" / "bubble.json"
    pages = {}
    for name, trace_path in traces.items():
        pages[name] = work / f"{name.replace(' ', '_')}.html"
        subprocess.run([sys.executable, str(ROOT / "tracer" / "page.py"), "page", str(pages[name]),
                        str(trace_path)], check=True)
    # In rounds, each page once a round, like the demos' compiles and traces.
    runs = {name: [] for name in pages}
    for _ in range(3):
        for name, measured in zip(pages, page_runs(pages.values())):
            runs[name].append(measured)
    found = {}
    for name, measured in runs.items():
        small = runs["nodechain"]
        found[name] = {
            "steps": measured[0]["steps"],
            "open_ms": statistics.median(run["open_ms"] for run in measured),
            "step_ms_p95": round(statistics.median(run["step_ms_p95"] for run in measured), 2),
            "step_ms_median": round(statistics.median(run["step_ms_median"] for run in measured), 2),
            "open_over_nodechain": round(statistics.median(
                run["open_ms"] / other["open_ms"] for run, other in zip(measured, small)), 2),
            "step_p95_over_nodechain": round(statistics.median(
                run["step_ms_p95"] / other["step_ms_p95"] for run, other in zip(measured, small)), 2),
        }
        print(f"page {name}: {found[name]}", flush=True)
    learners = sorted((work / "learners").glob("*/*.json"))
    if learners:
        for path in learners:
            subprocess.run([sys.executable, str(ROOT / "tracer" / "page.py"), "page",
                            str(work / "learners" / f"{path.parent.name}.html"), str(path)], check=True)
        # The nodechain page first, timed with them as the ratio's other side.
        measured = page_runs([pages["nodechain"], *(work / "learners" / f"{path.parent.name}.html"
                                                    for path in learners)])
        small, each = measured[0], dict(zip((path.parent.name for path in learners), measured[1:]))
        worst = max(each, key=lambda name: each[name]["step_ms_p95"])
        found["learners"] = {
            "pages": len(each),
            "step_ms_p95_median": round(statistics.median(run["step_ms_p95"] for run in each.values()), 2),
            "worst": worst,
            "worst_step_ms_p95": each[worst]["step_ms_p95"],
            "worst_open_ms": max(run["open_ms"] for run in each.values()),
            "nodechain_step_ms_p95": small["step_ms_p95"],
            "worst_over_nodechain": round(each[worst]["step_ms_p95"] / small["step_ms_p95"], 2),
        }
        print(f"page learners: {found['learners']}", flush=True)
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
    bubble = figures["programs"]["bubble"]
    rows += [
        ("bubble whole trace / compile", bubble["trace_over_compile"]),
        ("bubble bytes per step", bubble["bytes_per_step"]),
        ("bubble step / bare gdb stop", figures["floor"]["step_over_bare_stop"]),
        ("two_lists whole trace / compile", figures["programs"]["two_lists"]["trace_over_compile"]),
        ("vector's step / raw array's step", figures["pairs"]["sum_vector"]["step_over_raw"]),
        ("map's and string's step / raw arrays' step", figures["pairs"]["words_map"]["step_over_raw"]),
        ("learners' worst step / loop's step", figures["learners"]["worst_over_loop"]),
    ]
    return [(name, value, *GATE[name]) for name, value in rows + page_gated(figures.get("page"))]


def page_gated(page):
    """(name, value) for each of the page's gated figures; none when the
    page was not measured."""
    if not page:
        return []
    large = [page[name] for name in LARGE_PAGES]
    rows = [
        ("page open, 10,000 steps / nodechain", page["loop"]["open_over_nodechain"]),
        ("page open, 200 blocks (worst) / nodechain", max(run["open_over_nodechain"] for run in large)),
        ("page step p95, 200 blocks (worst) / nodechain", max(run["step_p95_over_nodechain"] for run in large)),
        ("page open, bubble / nodechain", page["bubble"]["open_over_nodechain"]),
    ]
    if "learners" in page:
        rows.append(("page step p95, learners (worst) / nodechain", page["learners"]["worst_over_nodechain"]))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=pathlib.Path,
                        help="where the figures go (default: bench/results/tracer.json; with --pages, nowhere)")
    parser.add_argument("--no-gate", action="store_true", help="record without failing on the gate")
    parser.add_argument("--pages", action="store_true",
                        help="measure and gate only the page, tracing once what its pages need")
    args = parser.parse_args()
    missing = [tool for tool in ("g++", "gdb") if shutil.which(tool) is None]
    if missing:
        print(f"trace_bench.py: missing {' and '.join(missing)} (apt-get install gdb g++)")
        return 1 if os.environ.get("CI") else 77
    with tempfile.TemporaryDirectory(prefix="trace-bench-") as work:
        figures = (measure_pages if args.pages else measure)(pathlib.Path(work))
    rows = ([(name, value, *GATE[name]) for name, value in page_gated(figures["page"])] if args.pages
            else gated(figures))
    figures["gate"] = [{"figure": name, "value": value, "aim": aim, "limit": limit}
                       for name, value, aim, limit in rows]
    out = args.out or (None if args.pages else ROOT / "bench" / "results" / "tracer.json")
    if out:
        temporary = out.with_name(out.name + ".part")
        temporary.write_text(json.dumps(figures, indent=1) + "\n", encoding="utf-8")
        temporary.replace(out)
    failed = [row for row in figures["gate"] if row["value"] > row["limit"]]
    for row in figures["gate"]:
        verdict = "over its limit" if row in failed else "ok"
        print(f"gate: {row['figure']}: {row['value']} (aim {row['aim']:g}, limit {row['limit']:g}) {verdict}")
    return 1 if failed and not args.no_gate else 0


if __name__ == "__main__":
    sys.exit(main())
