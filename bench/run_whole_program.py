#!/usr/bin/env python3
"""Times the whole program against dd, and measures its peak memory.

Runs the program on a pseudo-terminal in a scratch game directory: answers "a", waits for the
menu, presses F3 and times from that key to the program's exit. Against it, the same file is
copied with dd bs=1M conv=fsync, the floor for reading, writing and syncing it once; each dd
run overwrites the copy of the run before, so that it frees as many blocks as the program
frees in deleting its former backup. Both are pinned to the same processor with taskset and
run in turn, and each figure is the ratio of a program run to the dd run just before it:
the median ratio, its spread, and the target claimed only where the median meets it. Then
the peak resident memory of whole runs over a small and a large file is compared.

usage: run_whole_program.py BUILD_DIR [--runs N] [--size-mib N] [--rss-sizes-mib A,B] [--cpu N]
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

F3 = b"\x1bOR"  # what an xterm sends for F3
DEADLINE_SECONDS = 120


class Failed(Exception):
    pass


def read_until(fd, wanted, screen):
    """Reads the program's output until `wanted` appears; the output goes into `screen`."""
    end = time.monotonic() + DEADLINE_SECONDS
    while wanted not in screen:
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


TARGET_RATIO = 1.5


def run_program(program, directory, command_prefix=()):
    """One F3 run: returns the seconds from the F3 key to the exit."""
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
        os.write(fd, F3)
        screen = drain(fd, screen)
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.close(fd)
    if status != 0 or b"Manipulations done successfully!" not in screen:
        raise Failed("run failed (status %d):\n%s" % (status, screen.decode(errors="replace")))
    return seconds


def peak_memory_kib(program, directory):
    """The program's ru_maxrss, taken by /usr/bin/time: a child forked from this Python
    process would count the Python image in its maximum, a child of time only time's."""
    report = os.path.join(directory, "maxrss")
    run_program(program, directory, ["/usr/bin/time", "-f", "%M", "-o", report])
    with open(report) as text:
        return int(text.read().split()[-1])


def run_dd(directory, command_prefix=()):
    start = time.perf_counter()
    subprocess.run(list(command_prefix) +
                   ["dd", "if=RULES.INI", "of=copy", "bs=1M", "conv=fsync", "status=none"],
                   cwd=directory, check=True)
    return time.perf_counter() - start


def make_game_directory(generate, parent, size_mib):
    directory = os.path.abspath(tempfile.mkdtemp(prefix="ruletwister-bench-", dir=parent))
    try:
        subprocess.run([generate, str(size_mib), os.path.join(directory, "RULES.INI")],
                       check=True)
        open(os.path.join(directory, "GAME.DAT"), "wb").close()
    except BaseException:
        shutil.rmtree(directory)
        raise
    return directory


def median_ms(values):
    return statistics.median(values) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--rss-sizes-mib", default="1,256")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the processor both are pinned to (default: the last)")
    parser.add_argument("--scratch", default=".",
                        help="where the game directories are made (the disk measured)")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build_dir, "ruletwister"))
    generate = os.path.abspath(os.path.join(args.build_dir, "bench", "generate_rules"))

    pinned = [shutil.which("taskset") or "/usr/bin/taskset", "-c", str(args.cpu)]
    directory = make_game_directory(generate, args.scratch, args.size_mib)
    try:
        # One unmeasured round of each, so both start with a backup or copy to replace.
        run_dd(directory, pinned)
        run_program(program, directory, pinned)
        dd_times, program_times = [], []
        for _ in range(args.runs):
            dd_times.append(run_dd(directory, pinned))
            program_times.append(run_program(program, directory, pinned))
    finally:
        shutil.rmtree(directory)
    ratios = [program / dd for program, dd in zip(program_times, dd_times)]
    ratio = statistics.median(ratios)
    print("%d MiB, %d runs each, pinned to processor %d" % (args.size_mib, args.runs, args.cpu))
    print("  dd bs=1M conv=fsync  median %7.1f ms  (%s)" %
          (median_ms(dd_times), " ".join("%.0f" % (t * 1000) for t in dd_times)))
    print("  F3 key to exit       median %7.1f ms  (%s)" %
          (median_ms(program_times), " ".join("%.0f" % (t * 1000) for t in program_times)))
    print("  ratio to dd: median %.2f, spread %.2f to %.2f; target at most %.1f: %s" %
          (ratio, min(ratios), max(ratios), TARGET_RATIO,
           "met" if ratio <= TARGET_RATIO else "not met"))

    print("peak resident memory of a whole run")
    peaks = []
    for size_mib in (int(size) for size in args.rss_sizes_mib.split(",")):
        directory = make_game_directory(generate, args.scratch, size_mib)
        try:
            peak_kib = max(peak_memory_kib(program, directory) for _ in range(3))
        finally:
            shutil.rmtree(directory)
        peaks.append(peak_kib)
        print("  %4d MiB rule file: %6d KiB" % (size_mib, peak_kib))
    print("  largest %.2f MiB (target under 8 MiB, the same whatever the size)" %
          (max(peaks) / 1024))


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        sys.exit("failed: %s" % failure)
