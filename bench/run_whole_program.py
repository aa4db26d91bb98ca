#!/usr/bin/env python3
"""Times whole runs of one or more builds of the program against dd, and their peak memory.

Runs each program on a pseudo-terminal in a scratch game directory: answers "a", waits for
the menu and chooses the mode, F3 or F1 with every answer yes, timed from the mode's key to
the program's exit. Each run starts from the same rule file, put back before it untimed, as
F1 adds lines to the file at every run. Against it, the same file is copied with dd bs=1M
conv=fsync, the floor for reading, writing and syncing it once; each dd run overwrites the
copy of the run before, so that it frees as many blocks as the program frees in deleting
its former backup. All are
pinned to the same processor with taskset and run in turn, a dd run before each program
run. Each program's figure is the median of the ratios of its runs to the dd run just before
them, with their spread; with two programs or more, each one's figure beside the first is
the median of the ratios of its runs to the first program's run of the same round. Then the
peak resident memory of whole runs over a small and a large file, for each program.

usage: run_whole_program.py GENERATE_RULES NAME=PROGRAM... [--mode f1|f3] [--size 60K]
           [--runs N] [--rss-sizes 1M,256M] [--cpu N] [--scratch DIR]
"""

import argparse
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MODE_KEYS = {"f1": b"\x1bOP", "f3": b"\x1bOR"}  # what an xterm sends for F1 and F3
QUESTIONS = 12  # F1's, each answered "y" once its "(Y/N)? " stands on the screen
GENERATED = "generated.ini"  # the rule file as generated, put back before each run
DEADLINE_SECONDS = 120


class Failed(Exception):
    pass


def read_until(fd, wanted, screen, count=1):
    """Reads the program's output until `wanted` appears `count` times; into `screen`."""
    end = time.monotonic() + DEADLINE_SECONDS
    while screen.count(wanted) < count:
        remaining = end - time.monotonic()
        if remaining <= 0:
            raise Failed("no %r on the screen:\n%s" % (wanted, screen.decode(errors="replace")))
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the terminal closed
                chunk = b""
            if not chunk:
                raise Failed("program ended early:\n%s" % screen.decode(errors="replace"))
            screen += chunk
    return screen


def drain(fd, screen):
    """Reads until the program has closed the terminal."""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return screen
        if not chunk:
            return screen
        screen += chunk


def run_program(program, directory, mode, command_prefix=()):
    """One run on the rule file as generated: returns the seconds from the mode's key to the
    exit."""
    shutil.copyfile(os.path.join(directory, GENERATED), os.path.join(directory, "RULES.INI"))
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(directory)
            env = dict(os.environ, TERM="xterm")
            command = list(command_prefix) + [program]
            os.execve(command[0], command, env)
        finally:
            os._exit(127)
    try:
        screen = read_until(fd, b"(S)oviet? ", bytearray())
        os.write(fd, b"a")
        screen = read_until(fd, b"Select: ", screen)
        start = time.perf_counter()
        os.write(fd, MODE_KEYS[mode])
        if mode == "f1":
            for question in range(1, QUESTIONS + 1):
                screen = read_until(fd, b"(Y/N)? ", screen, question)
                os.write(fd, b"y")
        screen = drain(fd, screen)
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.close(fd)
    if status != 0 or b"Manipulations done successfully!" not in screen:
        raise Failed("run failed (status %d):\n%s" % (status, screen.decode(errors="replace")))
    return seconds


def peak_memory_kib(program, directory, mode):
    """The program's ru_maxrss, taken by /usr/bin/time: a child forked from this Python
    process would count the Python image in its maximum, a child of time only time's."""
    report = os.path.join(directory, "maxrss")
    run_program(program, directory, mode, ["/usr/bin/time", "-f", "%M", "-o", report])
    with open(report) as text:
        return int(text.read().split()[-1])


def run_dd(directory, command_prefix=()):
    start = time.perf_counter()
    subprocess.run(list(command_prefix) +
                   ["dd", "if=RULES.INI", "of=copy", "bs=1M", "conv=fsync", "status=none"],
                   cwd=directory, check=True)
    return time.perf_counter() - start


def make_game_directory(generate, parent, size):
    directory = os.path.abspath(tempfile.mkdtemp(prefix="ruletwister-bench-", dir=parent))
    try:
        subprocess.run([generate, size, os.path.join(directory, GENERATED)], check=True)
        shutil.copyfile(os.path.join(directory, GENERATED), os.path.join(directory, "RULES.INI"))
        open(os.path.join(directory, "GAME.DAT"), "wb").close()
    except BaseException:
        shutil.rmtree(directory)
        raise
    return directory


def spread(values):
    return "median %.3f, spread %.3f to %.3f" % (
        statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("generate_rules")
    parser.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    parser.add_argument("--mode", choices=sorted(MODE_KEYS), default="f3")
    parser.add_argument("--size", default="60K", help="of the timed rule file: 60K, 64M")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--rss-sizes", default="1M,256M")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the processor all are pinned to (default: the last)")
    parser.add_argument("--scratch", default=".",
                        help="where the game directories are made (the disk measured)")
    args = parser.parse_args()
    generate = os.path.abspath(args.generate_rules)
    programs = []
    for named in args.programs:
        name, _, path = named.partition("=")
        programs.append((name, os.path.abspath(path)))

    pinned = [shutil.which("taskset") or "/usr/bin/taskset", "-c", str(args.cpu)]
    directory = make_game_directory(generate, args.scratch, args.size)
    times = {name: [] for name, _ in programs}
    ratios = {name: [] for name, _ in programs}
    try:
        # One unmeasured round, so that each starts with a backup or copy to replace.
        for _, program in programs:
            run_dd(directory, pinned)
            run_program(program, directory, args.mode, pinned)
        for _ in range(args.runs):
            for name, program in programs:
                dd = run_dd(directory, pinned)
                seconds = run_program(program, directory, args.mode, pinned)
                times[name].append(seconds)
                ratios[name].append(seconds / dd)
    finally:
        shutil.rmtree(directory)
    print("%s over %s, %d rounds, pinned to processor %d" %
          (args.mode.upper(), args.size, args.runs, args.cpu))
    first = programs[0][0]
    for name, _ in programs:
        print("  %-12s key to exit median %7.2f ms; to the dd before it: %s" %
              (name, statistics.median(times[name]) * 1000, spread(ratios[name])))
        if name != first:
            beside = [mine / theirs for mine, theirs in zip(times[name], times[first])]
            print("  %-12s to %s in the same round: %s" % (name, first, spread(beside)))

    print("peak resident memory of a whole run")
    for size in args.rss_sizes.split(","):
        directory = make_game_directory(generate, args.scratch, size)
        try:
            for name, program in programs:
                peak_kib = max(peak_memory_kib(program, directory, args.mode) for _ in range(3))
                print("  %-12s %5s rule file: %6d KiB" % (name, size, peak_kib))
        finally:
            shutil.rmtree(directory)


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        sys.exit("failed: %s" % failure)
