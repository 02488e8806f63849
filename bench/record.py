#!/usr/bin/env python3
"""Measures anew and records: instruction counts, timings, the tables of
docs/benchmarks.md and the plot.

First checks that the tools it runs are there. Then measures and renders into
a new folder under --work, and moves the results into bench/results/ and the
page into docs/ only once all of them are there: a run that fails on the way
changes nothing in the tree. CMake's target bench runs it.

Usage: record.py --work DIR --valgrind PROGRAM --gnuplot PROGRAM
                 [--built-with TEXT] [--context TEXT]
                 --program NAME COUNT_DRIVER TIMING_BINARY ...
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # importing report must leave no __pycache__ in the tree
import report  # noqa: E402  (after the line above, on purpose)

HERE = pathlib.Path(__file__).resolve().parent

# Each tool the recording runs: the Debian package that has it, and what for.
TOOLS = {"valgrind": ("valgrind", "to count instructions"),
         "gnuplot": ("gnuplot-nox", "to draw the plot")}


def missing_tools(args):
    """One line for each tool that is not an executable file, naming its package."""
    missing = []
    for tool, (package, purpose) in TOOLS.items():
        path = getattr(args, tool)
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            missing.append(f"{tool}, {purpose}: sudo apt-get install {package}")
    if shutil.which("gdb") is None:
        missing.append("gdb, to measure the tracer: sudo apt-get install gdb")
    return missing


def count(args, work):
    subprocess.run([sys.executable, str(HERE / "count_instructions.py"), "--limit", "inf",
                    "--valgrind", args.valgrind, "--out", str(work / "instructions.json"),
                    f"--built-with={args.built_with}"] + [driver for _, driver, _ in args.program],
                   check=True)


def timings(args, work):
    for name, _, binary in args.program:
        subprocess.run([binary, "--benchmark_repetitions=3", "--benchmark_min_time=0.1",
                        "--benchmark_report_aggregates_only=true",
                        f"--benchmark_context={args.context}",
                        f"--benchmark_out={work / (name + '.json')}",
                        "--benchmark_out_format=json"], check=True)


def tracer(work):
    # Fails, and so records nothing, when a figure is beyond the gate.
    subprocess.run([sys.executable, str(HERE / "trace_bench.py"), "--out", str(work / "tracer.json")],
                   check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", type=pathlib.Path, required=True,
                        help="where to measure and render, outside the tree")
    parser.add_argument("--valgrind", required=True, help="the valgrind program")
    parser.add_argument("--gnuplot", required=True, help="the gnuplot program")
    parser.add_argument("--built-with", default="",
                        help="the compiler and flags of the drivers, kept with the counts")
    parser.add_argument("--context", default="",
                        help="key=value,... about the machine, kept with the timings")
    parser.add_argument("--program", nargs=3, action="append", required=True,
                        metavar=("NAME", "COUNT_DRIVER", "TIMING_BINARY"))
    args = parser.parse_args()
    if sorted(name for name, _, _ in args.program) != sorted(report.PROGRAMS):
        parser.error(f"--program must name each of {', '.join(report.PROGRAMS)} once")

    missing = missing_tools(args)
    if missing:
        print("The recording needs what is not there, and has changed nothing:\n  "
              + "\n  ".join(missing), file=sys.stderr)
        return 1

    results = ["instructions.json", "tracer.json"] + [name + ".json" for name in report.PROGRAMS] + [
        report.PLOT_SCRIPT, report.PLOT]
    with tempfile.TemporaryDirectory(dir=args.work, prefix="recording-") as folder:
        work = pathlib.Path(folder)
        try:
            count(args, work)
            timings(args, work)
            tracer(work)
            report.render(work, work, args.gnuplot)
        except subprocess.CalledProcessError as error:
            print(f"The recording failed and has changed nothing: {pathlib.Path(error.cmd[0]).name}"
                  f" exited with status {error.returncode}.", file=sys.stderr)
            return 1
        report.install(work, results)
    print(f"Recorded into bench/results/ and {report.PAGE.relative_to(report.ROOT)}.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
