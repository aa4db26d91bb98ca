#!/usr/bin/env python3
"""Times the program's start against /bin/true, for each way of linking it.

Each program starts in a copy of the sample game directory (demo/) with standard input and
output redirected to /dev/null, as hyperfine -N runs it: it probes RULES.INI and GAME.DAT,
prints the banner and the notice, asks for the side, finds the end of its input and ends.
That is the whole start-up and nothing of a rewrite. /bin/true, the floor for starting any
process, runs in the same hyperfine run, all pinned to one processor with taskset; each
round gives each program's median time over that of /bin/true, and the figures are the
median of the rounds' ratios, their spread, and the median difference in milliseconds.

usage: startup.py NAME=PROGRAM... [--rounds N] [--runs N] [--cpu N]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASELINE = "/bin/true"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=1000, help="runs of each in a round")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the processor all are pinned to (default: the last)")
    args = parser.parse_args()
    programs = [entry.split("=", 1) for entry in args.programs]
    programs = [(name, os.path.abspath(path)) for name, path in programs]

    directory = tempfile.mkdtemp(prefix="ruletwister-startup-")
    try:
        for name in ("RULES.INI", "GAME.DAT"):
            shutil.copy(os.path.join(SOURCE_DIR, "demo", name), directory)
        ratios = {name: [] for name, _ in programs}
        differences = {name: [] for name, _ in programs}
        baselines = []
        report = os.path.join(directory, "round.json")
        for _ in range(args.rounds):
            # hyperfine's own output only when it fails: it warns of outliers in most rounds.
            run = subprocess.run(["taskset", "-c", str(args.cpu), "hyperfine", "-N",
                                  "--style", "none", "--warmup", "50", "--runs", str(args.runs),
                                  "--export-json", report, BASELINE] +
                                 [path for _, path in programs],
                                 cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True)
            if run.returncode != 0:
                sys.exit("hyperfine failed:\n" + run.stdout + run.stderr)
            with open(report) as text:
                medians = [result["median"] for result in json.load(text)["results"]]
            baselines.append(medians[0])
            for (name, _), median in zip(programs, medians[1:]):
                ratios[name].append(median / medians[0])
                differences[name].append(median - medians[0])
    finally:
        shutil.rmtree(directory)

    print("%d rounds of %d runs each, pinned to processor %d; /bin/true median %.3f ms" %
          (args.rounds, args.runs, args.cpu, statistics.median(baselines) * 1000))
    for name, _ in programs:
        print("  %-28s × /bin/true: median %.2f, spread %.2f to %.2f; "
              "%.2f ms slower (%.2f to %.2f)" %
              (name, statistics.median(ratios[name]), min(ratios[name]), max(ratios[name]),
               statistics.median(differences[name]) * 1000,
               min(differences[name]) * 1000, max(differences[name]) * 1000))


if __name__ == "__main__":
    main()
