#!/usr/bin/env python3
"""Runs every compile command of a configured build tree, as compile_commands.json lists
them, and fails when any of them fails or warns. For builds that cannot link here.

usage: compile_commands.py BUILD_DIR [JOBS]
"""

import concurrent.futures
import json
import os
import subprocess
import sys


def compile_one(entry):
    run = subprocess.run(entry["command"], shell=True, cwd=entry["directory"],
                         capture_output=True, text=True)
    return entry["file"], run.returncode, run.stdout + run.stderr


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    with open(os.path.join(build, "compile_commands.json")) as listing:
        entries = json.load(listing)
    if not entries:
        print("FAIL: %s lists no compile command" % build)
        return 1
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for source, status, output in pool.map(compile_one, entries):
            if status != 0 or output.strip():
                failed += 1
                print("FAIL: %s\n%s" % (source, output))
    print("%s: %d of %d sources compiled without a warning"
          % (build, len(entries) - failed, len(entries)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
