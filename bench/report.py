#!/usr/bin/env python3
"""Renders the recorded benchmark results into the README and a plot.

Reads bench/results/: nodechain.json and lifodemo.json (Google Benchmark's
JSON, with repetitions) and instructions.json (count_instructions.py). Writes
the README's two tables between their marker comments, the plot's gnuplot
script bench/results/timings.gp, and with gnuplot bench/results/timings.svg.
The same results always give the same files.

Usage: report.py            rewrite the README's tables and the plot
       report.py --check    fail if the tables or the plot's script are not those of the results
"""

import json
import math
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "results"
README = ROOT / "README.md"
PLOT = RESULTS / "timings.svg"
PLOT_SCRIPT = RESULTS / "timings.gp"  # the plot's gnuplot script, data included
PROGRAMS = ["nodechain", "lifodemo"]
GOAL = 1.05  # what we aim for: no operation above this ratio to its node-based peer


def load(name):
    return json.loads((RESULTS / name).read_text())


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
    lines += ["", f"The goal is at most {GOAL:.2f}x the node-based peer; the largest ratio is "
              f"{worst:.3f}, so {verdict}."]
    return "\n".join(lines)


def blocks():
    runs = {program: load(program + ".json") for program in PROGRAMS}
    return {"timings": timings_block(runs), "instructions": instructions_block(
        load("instructions.json"))}, runs


def marked(name):
    return re.compile(rf"(<!-- bench:{name}:begin -->\n)(.*?)(<!-- bench:{name}:end -->)", re.S)


def render_readme(text, rendered):
    for name, block in rendered.items():
        pattern = marked(name)
        if not pattern.search(text):
            sys.exit(f"README.md has no <!-- bench:{name}:begin/end --> markers")
        text = pattern.sub(lambda match, b=block: match.group(1) + b + "\n" + match.group(3), text)
    return text


def plot_script(runs):
    """gnuplot commands and data for a log-log plot per program: time per call
    against elements, a line per case. gnuplot runs them from the top folder."""
    script = [
        "set terminal svg size 1000,1000 noenhanced font 'Helvetica,12' background '#ffffff'",
        f"set output '{PLOT.relative_to(ROOT)}'",
        "set multiplot layout 2,1",
        "set lmargin at screen 0.09",
        "set rmargin at screen 0.58",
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


def main():
    rendered, runs = blocks()
    text = README.read_text()
    wanted = render_readme(text, rendered)
    script = plot_script(runs)
    if sys.argv[1:] == ["--check"]:
        # The plot's script, not its SVG, whose bytes depend on the gnuplot version.
        recorded = PLOT_SCRIPT.read_text() if PLOT_SCRIPT.exists() else ""
        stale = [name for name, current in (("README.md's tables", wanted == text),
                                            (str(PLOT_SCRIPT.relative_to(ROOT)), script == recorded))
                 if not current]
        if stale:
            print(f"Not rendered from the results in bench/results/: {', '.join(stale)}.\n"
                  "Run `cmake --workflow --preset bench` to measure and record anew, or\n"
                  "`python3 bench/report.py` to render the recorded results again.")
            return 1
        return 0
    README.write_text(wanted)
    PLOT_SCRIPT.write_text(script)
    subprocess.run(["gnuplot", str(PLOT_SCRIPT.relative_to(ROOT))], cwd=ROOT, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
