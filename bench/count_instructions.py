#!/usr/bin/env python3
"""Counts the instructions of each operation and of its node-based peer under
callgrind, prints them side by side with their ratio, and fails when an
operation takes more than --limit times its peer's instructions.

Each driver (<program>_count) dumps one callgrind profile per case, named
"<case>;<calls>", where a peer's case is "<operation>|<what the peer calls>".
Instruction counts repeat from run to run, unlike timings.

Usage: count_instructions.py [--limit RATIO] [--valgrind PROGRAM] [--out FILE [--built-with TEXT]]
                             DRIVER...
"""

import argparse
import json
import math
import pathlib
import re
import subprocess
import sys
import tempfile

SIZE = 10_000  # elements in each structure, as count.cpp builds it


def run_driver(driver, work, valgrind):
    """Runs one driver under callgrind; returns {case: instructions per call}."""
    out = work / (pathlib.Path(driver).name + ".callgrind")
    subprocess.run(
        [valgrind, "--tool=callgrind", "--collect-atstart=no",
         f"--callgrind-out-file={out}", driver],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    for dump in sorted(work.glob(out.name + ".*"), key=lambda p: int(p.suffix[1:])):
        text = dump.read_text()
        trigger = re.search(r"^desc: Trigger: Client Request: (.*);(\d+)$", text, re.M)
        totals = re.search(r"^totals: (\d+)$", text, re.M)
        if not trigger or not totals:
            sys.exit(f"{dump}: no case name or totals in this callgrind dump")
        counts[trigger.group(1)] = int(totals.group(1)) / int(trigger.group(2))
    return counts


def compare(counts):
    """Pairs every operation with its node-based peer, in the drivers' order."""
    rows = []
    for name, instructions in counts.items():
        operation, _, peer = name.partition("|")
        if peer:
            rows.append({"operation": operation, "peer": peer,
                         "ours": round(counts[operation], 1), "theirs": round(instructions, 1)})
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--limit", type=float, default=1.10,
                        help="the largest ratio of ours to the peer's that passes")
    parser.add_argument("--valgrind", default="valgrind", help="the valgrind program to run")
    parser.add_argument("--out", help="also write the counts to this JSON file")
    parser.add_argument("--built-with", default="",
                        help="the compiler and flags of the drivers, kept in the JSON file")
    parser.add_argument("drivers", nargs="+")
    args = parser.parse_args()

    counts = {}
    with tempfile.TemporaryDirectory() as work:
        for driver in args.drivers:
            counts.update(run_driver(driver, pathlib.Path(work), args.valgrind))
    rows = compare(counts)

    limit = f", limit {args.limit:.2f}x" if math.isfinite(args.limit) else ""
    print(f"Instructions per call on {SIZE} elements (callgrind){limit}:")
    width = max(len(row["operation"]) for row in rows)
    peer_width = max(len(row["peer"]) for row in rows)
    print(f"{'operation':<{width}}  {'ours':>10}  {'peer':<{peer_width}}  {'theirs':>10}  ratio")
    over = []
    for row in rows:
        ratio = row["ours"] / row["theirs"]
        print(f"{row['operation']:<{width}}  {row['ours']:>10.1f}  {row['peer']:<{peer_width}}  "
              f"{row['theirs']:>10.1f}  {ratio:.3f}")
        if ratio > args.limit:
            over.append(f"{row['operation']}: {ratio:.3f}x {row['peer']}")

    if args.out:
        pathlib.Path(args.out).write_text(
            json.dumps({"elements": SIZE, "built_with": args.built_with, "rows": rows}, indent=2) + "\n")
    if over:
        print(f"over {args.limit:.2f}x the node-based peer's instructions:")
        print("\n".join(f"  {line}" for line in over))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
