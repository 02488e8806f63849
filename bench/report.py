#!/usr/bin/env python3
"""Renders the recorded benchmark results into docs/benchmarks.md and a plot.

Reads nodechain.json and lifodemo.json (Google Benchmark's JSON, with
repetitions), instructions.json (count_instructions.py) and tracer.json
(trace_bench.py) from the results folder. Renders the page's three tables
between their marker comments, the
plot's gnuplot script timings.gp, and with gnuplot timings.svg. Everything is
rendered into a folder of its own first, so a failure changes nothing in the
tree. The same results always give the same files.

Usage: report.py [--gnuplot PROGRAM]
           render from bench/results/ and update the page and the plot
       report.py --out DIR [--results DIR] [--gnuplot PROGRAM]
           render benchmarks.md, timings.gp and timings.svg into DIR only
       report.py --check
           fail if the page's tables or the plot's script are not those of
           bench/results/, or if a link in the page leads nowhere
"""

import argparse
import json
import math
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "results"
PAGE = ROOT / "docs" / "benchmarks.md"
PLOT = "timings.svg"
PLOT_SCRIPT = "timings.gp"  # the plot's gnuplot script, data included
PROGRAMS = ["nodechain", "lifodemo"]
GOAL = 1.05  # what we aim for: no operation above this ratio to its node-based peer
LIMIT = 1.10  # where perf.instructions fails (bench/CMakeLists.txt)


def load(results, name):
    return json.loads((results / name).read_text(encoding="utf-8"))


def duration(seconds):
    """Three significant digits in the unit that suits: 5.17 ns, 13.3 µs, 1.55 ms."""
    unit, scale = next(((unit, scale) for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6))
                        if seconds >= scale), ("ns", 1e-9))
    value = seconds / scale
    digits = max(0, 2 - math.floor(math.log10(value))) if value > 0 else 0
    return f"{value:.{digits}f} {unit}"


def cases(runs):
    """{case: {"sizes": {elements: median seconds per call}, "fit": "O(1)"}}, in run order."""
    found = {}
    for run in runs["benchmarks"]:
        if run.get("error_occurred"):
            sys.exit(f"{run['name']} did not run: {run.get('error_message', 'no reason given')}")
        name = run["run_name"].split("/")[0]
        case = found.setdefault(name, {"sizes": {}, "fit": "?"})
        if run.get("aggregate_name") == "median":
            case["sizes"][int(run["run_name"].split("/")[1])] = run["per_call"]
        elif run.get("aggregate_name") == "BigO":
            case["fit"] = f"O({run['big_o'].strip('()')})"  # "(1)" or "N"
    return found


def label(case):
    operation, _, peer = case.partition("|")
    return f"peer `{peer}`" if peer else f"`{operation}`"


def timings_block(runs):
    context = runs[PROGRAMS[0]]["context"]
    all_cases = {}
    for program in PROGRAMS:
        all_cases.update(cases(runs[program]))
    sizes = sorted({size for case in all_cases.values() for size in case["sizes"]})
    lines = [
        f"Time per call, the median of {repetitions(runs)} repetitions, recorded on "
        f"{context['date'][:10]}: {context.get('cpu', 'an unnamed CPU')} "
        f"({context['num_cpus']} cores at {context['mhz_per_cpu'] / 1000:.1f} GHz, "
        f"{context.get('memory', 'unknown memory')}), {context.get('system', 'an unnamed system')}, "
        f"{context.get('compiler', 'an unnamed compiler')} `{context.get('flags', '')}`, "
        f"Google Benchmark {context.get('library', '')} (its library built as "
        f"{context['library_build_type']}).",
        "",
        "| operation | " + " | ".join(f"10^{round(math.log10(size))}" for size in sizes)
        + " | fit |",
        "|---" * (len(sizes) + 2) + "|",
    ]
    for name, case in all_cases.items():
        cells = [duration(case["sizes"][size]) if size in case["sizes"] else "" for size in sizes]
        lines.append(f"| {label(name)} | " + " | ".join(cells) + f" | {case['fit']} |")
    return "\n".join(lines)


def repetitions(runs):
    counts = {run["repetitions"] for program in PROGRAMS for run in runs[program]["benchmarks"]}
    return "/".join(str(count) for count in sorted(counts))


def instructions_block(counts):
    lines = [
        f"Instructions per call on {counts['elements']:,} elements, counted by callgrind "
        f"({counts.get('built_with') or 'an unnamed compiler'}):",
        "",
        "| operation | ours | node-based peer | peer's | ratio |",
        "|---|---|---|---|---|",
    ]
    worst = 0.0
    for row in counts["rows"]:
        ratio = row["ours"] / row["theirs"]
        worst = max(worst, ratio)
        lines.append(f"| `{row['operation']}` | {row['ours']:,.0f} | `{row['peer']}` | "
                     f"{row['theirs']:,.0f} | {ratio:.3f} |")
    verdict = "every operation meets it" if worst <= GOAL else "not every operation meets it yet"
    lines += ["", f"The aim is at most {GOAL:.2f}x the node-based peer (the test fails only above "
              f"{LIMIT:.2f}x); the largest ratio is "
              f"{worst:.3f}, so {verdict}."]
    return "\n".join(lines)


def tracer_block(figures):
    """The tracer's and the page's figures, and the gate's verdict on each."""
    lines = ["| demo | compile alone | trace | trace / compile | cached re-trace | re-trace / compile |",
             "|---|---|---|---|---|---|"]
    for name, demo in figures["demos"].items():
        lines.append(f"| `{name}` | {duration(demo['compile_s'])} | {duration(demo['trace_s'])} | "
                     f"{demo['trace_over_compile']:.2f}x | {duration(demo['cached_s'])} | "
                     f"{demo['cached_over_compile']:.2f}x |")
    lines += ["", "| program | steps | trace size | bytes per step | steps per second | "
              "whole trace / compile |", "|---|---|---|---|---|---|"]
    for name, program in figures["programs"].items():
        lines.append(f"| [`{name}.cpp`](../bench/trace/{name}.cpp) | {program['steps']:,} | "
                     f"{program['bytes'] / 1e6:.2f} MB | {program['bytes_per_step']:,} | "
                     f"{program['steps_per_s']:,} | {program['trace_over_compile']:.1f}x |")
    floor = figures.get("floor")
    if floor:
        lines += ["", "| bubble sort: gdb's stops per step | a step | a bare stop on the same breakpoints | "
                  "step / bare stop |", "|---|---|---|---|",
                  f"| {floor['stops_per_step']:.2f} | {floor['step_ms']:.3f} ms | {floor['bare_stop_ms']:.3f} ms | "
                  f"{floor['step_over_bare_stop']:.2f}x |"]
    if figures.get("pairs"):
        lines += ["", "| with containers | with raw arrays | steps | a step | a raw step | step / raw step |",
                  "|---|---|---|---|---|---|"]
        for name, pair in figures["pairs"].items():
            lines.append(f"| [`{name}.cpp`](../bench/trace/{name}.cpp) | "
                         f"[`{pair['raw']}.cpp`](../bench/trace/{pair['raw']}.cpp) | {pair['steps']:,} | "
                         f"{pair['step_ms']:.2f} ms | {pair['raw_step_ms']:.2f} ms | {pair['step_over_raw']:.2f}x |")
    learners = figures.get("learners")
    if learners:
        lines += ["", "| learners' programs | a step, median | worst | the loop's step | median / loop | "
                  "worst / loop |", "|---|---|---|---|---|---|",
                  f"| {learners['programs']} | {learners['median_step_ms']:.2f} ms | "
                  f"{learners['worst_step_ms']:.2f} ms (`{learners['worst']}`) | {learners['loop_step_ms']:.2f} ms | "
                  f"{learners['median_over_loop']:.2f}x | {learners['worst_over_loop']:.2f}x |"]
    page = figures.get("page")
    if page:
        lines += ["", "| page | steps | first step shown | one step, 95th percentile |", "|---|---|---|---|"]
        for name, run in page.items():
            if name != "learners":
                lines.append(f"| {name} | {run['steps']:,} | {run['open_ms']:,.0f} ms | {run['step_ms_p95']:.1f} ms |")
        learners = page.get("learners")
        if learners:
            lines += ["", "| learners' pages | one step, 95th percentile: median | worst | nodechain's | "
                      "worst / nodechain | slowest to show its first step |", "|---|---|---|---|---|---|",
                      f"| {learners['pages']} | {learners['step_ms_p95_median']:.1f} ms | "
                      f"{learners['worst_step_ms_p95']:.1f} ms (`{learners['worst']}`) | "
                      f"{learners['nodechain_step_ms_p95']:.1f} ms | {learners['worst_over_nodechain']:.2f}x | "
                      f"{learners['worst_open_ms']:,.0f} ms |"]
    lines += ["", "| gated figure | value | aim | fails above |", "|---|---|---|---|"]
    for row in figures["gate"]:
        verdict = "meets the aim" if row["value"] <= row["aim"] else "misses the aim"
        if row["value"] > row["limit"]:
            verdict = "over the limit"
        lines.append(f"| {row['figure']} | {row['value']:g}, {verdict} | {row['aim']:g} | {row['limit']:g} |")
    return "\n".join(lines)


def class_block(figures):
    """A lab hour on a class server (class_load.py), and what a class of 500
    would need at the rate measured."""
    lines = ["| workers | students × runs, within | answered / sent | lost | twice | traced / from the cache | "
             "Run to answer, median | 95th percentile | a worker's time per run, median | "
             "traced per s per worker | traced per s per core |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for run in figures["rounds"]:
        lines.append(f"| {run['workers']} | {run['students']} × {run['runs_each']}, {run['seconds']:.0f} s | "
                     f"{run['answered']} / {run['sent']} | {run['lost']} | {run['twice']} | "
                     f"{run['traced']} / {run['from_cache']} | {run['median_s']:.1f} s | {run['p95_s']:.1f} s | "
                     f"{run['worker_s_per_run_median']:.2f} s | {run['traced_per_s_per_worker']:.3f} | "
                     f"{run['traced_per_s_per_core']:.3f} |")
    best = max(figures["rounds"], key=lambda run: run["traced_per_s_per_core"])
    rate = best["traced_per_s_per_core"] * best["cores"]
    if rate > 0:
        # The issue's lab hour, whatever the rounds' size: the rate is tracing's, per machine.
        runs, seconds = 500 * 3, 60
        lines += ["", f"A class of 500 sending 3 different programs each in {seconds} s: {runs:,} runs, each "
                  f"traced. At {rate:.2f} runs traced a second per {best['cores']}-core machine (the best round), "
                  f"they take {runs / rate:,.0f} s on one such machine, {runs / rate / 2:,.0f} s on 2 and "
                  f"{runs / rate / 4:,.0f} s on 4; tracing every run within the {seconds} s takes "
                  f"{math.ceil(runs / rate / seconds)} machines."]
    said = figures.get("note") or ""
    load = figures.get("load_before")
    if load and max(load) >= 1:
        said = (f"Measured on a shared machine: before the benchmark began, its load average was {load[0]:g} "
                f"over the last minute and {load[2]:g} over 15 minutes, on {best['cores']} cores. On a machine "
                "with nothing else to do the figures would be higher. " + said).strip()
    if said:
        lines += ["", said]
    return "\n".join(lines)


def blocks(results):
    runs = {program: load(results, program + ".json") for program in PROGRAMS}
    rendered = {"timings": timings_block(runs), "instructions": instructions_block(
        load(results, "instructions.json")), "tracer": tracer_block(load(results, "tracer.json"))}
    if (results / "class.json").exists():
        rendered["class"] = class_block(load(results, "class.json"))
    return rendered, runs


def marked(name):
    return re.compile(rf"(<!-- bench:{name}:begin -->\n)(.*?)(<!-- bench:{name}:end -->)", re.S)


def render_page(text, rendered):
    for name, block in rendered.items():
        pattern = marked(name)
        if not pattern.search(text):
            sys.exit(f"{PAGE.relative_to(ROOT)} has no <!-- bench:{name}:begin/end --> markers")
        text = pattern.sub(lambda match, b=block: match.group(1) + b + "\n" + match.group(3), text)
    return text


def plot_script(runs):
    """gnuplot commands and data for a log-log plot per program: time per call
    against elements, a line per case. gnuplot runs them in their own folder."""
    script = [
        "set terminal svg size 760,1000 noenhanced font 'Helvetica,11' background '#ffffff'",
        f"set output '{PLOT}'",
        "set multiplot layout 2,1",
        "set lmargin at screen 0.12",
        "set rmargin at screen 0.50",
        "set logscale xy",
        "set xrange [700:1.4e6]",
        "set xtics ('10³' 1e3, '10⁴' 1e4, '10⁵' 1e5, '10⁶' 1e6)",
        "set ytics ('1 ns' 1e-9, '10 ns' 1e-8, '100 ns' 1e-7, '1 µs' 1e-6, '10 µs' 1e-5, "
        "'100 µs' 1e-4, '1 ms' 1e-3, '10 ms' 1e-2, '100 ms' 1e-1, '1 s' 1)",
        "set xlabel 'elements in the structure'",
        "set ylabel 'time per call'",
        "set grid xtics ytics lc rgb '#e2e8f0'",
        "set key at graph 1.04, graph 1 left top Left reverse samplen 2 spacing 1.2",
    ]
    colours = ["#1d4ed8", "#c2410c", "#15803d", "#be123c", "#7c3aed", "#0f172a"]
    titles = {"nodechain": "LinkedList and its peers", "lifodemo": "Stack<int> and its peers"}
    for program in PROGRAMS:
        found = cases(runs[program])
        script.append(f"set title '{titles[program]}'")
        curves = []
        operations = []
        peer_of = {}  # operation -> peers drawn so far, for each peer's own dashes
        for name, case in found.items():
            operation, _, peer = name.partition("|")
            if operation not in operations:
                operations.append(operation)
                peer_of[operation] = 0
            colour = colours[operations.index(operation) % len(colours)]
            block = "$" + re.sub(r"\W", "_", name)
            script.append(f"{block} << EOD")
            script += [f"{size} {seconds:.6e}" for size, seconds in sorted(case["sizes"].items())]
            script.append("EOD")
            style = "dt 1 pt 7"
            if peer:
                style = ["dt 2 pt 6", "dt 3 pt 4"][peer_of[operation] % 2]
                peer_of[operation] += 1
            title = ("  peer " + peer) if peer else operation
            curves.append(f"{block} using 1:2 with linespoints lw 1.5 ps 0.6 {style} "
                          f"lc rgb '{colour}' title '{title}'")
        script.append("plot " + ", \\\n     ".join(curves))
    script.append("unset multiplot")
    return "\n".join(script) + "\n"


def broken_links(page):
    """The page's relative links that lead to no file, resolved from its folder."""
    targets = re.findall(r"\]\(([^)#\s]+)[^)]*\)", page)
    return [target for target in targets if not re.match(r"[a-z]+:", target)
            and not (PAGE.parent / target).exists()]


def render(results, out, gnuplot):
    """Writes benchmarks.md, timings.gp and timings.svg into out."""
    rendered, runs = blocks(results)
    page = render_page(PAGE.read_text(encoding="utf-8"), rendered)
    (out / PAGE.name).write_text(page, encoding="utf-8")
    (out / PLOT_SCRIPT).write_text(plot_script(runs), encoding="utf-8")
    subprocess.run([gnuplot, PLOT_SCRIPT], cwd=out, check=True)


def install(folder, results=(PLOT_SCRIPT, PLOT)):
    """Moves the rendered page and the named files of results from folder into
    the tree. Called once all of them are there, so the tree never holds half
    of a recording."""
    for name in results:
        shutil.move(folder / name, RESULTS / name)
    shutil.move(folder / PAGE.name, PAGE)


def check():
    rendered, runs = blocks(RESULTS)
    page = PAGE.read_text(encoding="utf-8")
    script = RESULTS / PLOT_SCRIPT
    recorded = script.read_text(encoding="utf-8") if script.exists() else ""
    # The plot's script, not its SVG, whose bytes depend on the gnuplot version.
    stale = []
    if render_page(page, rendered) != page:
        stale.append(f"{PAGE.relative_to(ROOT)}'s tables")
    if plot_script(runs) != recorded:
        stale.append(str((RESULTS / PLOT_SCRIPT).relative_to(ROOT)))
    broken = broken_links(page)
    if stale:
        print(f"Not rendered from the results in bench/results/: {', '.join(stale)}.\n"
              "Run `cmake --workflow --preset bench` to measure and record anew, or\n"
              "`python3 bench/report.py` to render the recorded results again.")
    if broken:
        print(f"{PAGE.relative_to(ROOT)} links to what is not there: {', '.join(broken)}")
    return 1 if stale or broken else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="check the page and the plot's script against bench/results/")
    parser.add_argument("--results", type=pathlib.Path, default=RESULTS,
                        help="the results to render, with --out (default bench/results/)")
    parser.add_argument("--out", type=pathlib.Path,
                        help="render into this folder and leave the tree as it is")
    parser.add_argument("--gnuplot", default="gnuplot", help="the gnuplot program to draw with")
    args = parser.parse_args()
    if args.results.resolve() != RESULTS and not args.out:
        parser.error("--results needs --out: the page in the tree shows bench/results/ only")
    if args.check:
        return check()
    if shutil.which(args.gnuplot) is None:
        sys.exit(f"{args.gnuplot}, which draws the plot, is not there: "
                 "sudo apt-get install gnuplot-nox")
    if args.out:
        args.out.mkdir(parents=True, exist_ok=True)
        render(args.results.resolve(), args.out.resolve(), args.gnuplot)
        return 0
    with tempfile.TemporaryDirectory(prefix="bench-report-") as work:
        render(args.results.resolve(), pathlib.Path(work), args.gnuplot)
        install(pathlib.Path(work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
