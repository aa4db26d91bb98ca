#!/usr/bin/env python3
"""Mutation testing of the file-safety code: does any test notice when it is broken?

Each mutant is one small fault put into one source file: a sync deleted, two file operations
swapped, an error check dropped or inverted, a boundary shifted. One at a time, in a copy of
the tree, each is built and put through the safety suites; a mutant that some test fails on
is killed, one that every test passes is a survivor, and a survivor is a fault a player could
meet with nothing in the suite to catch it. Mutants listed in mutate_equivalents.txt (beside
this script) change nothing a player can see; they are marked so, and not run.

The mutants come from a plain scan of the source, which relies on the repository's
clang-format style (binary operators with a space either side, one statement a line or
more). Each gets an id made from the text it changes, not its line number, so that ids and
the equivalents list hold while code moves around them.

usage: mutate.py [--file PATH]... [--suite TARGET]... [--kinds K,...] [--mutant ID]...
                 [--list] [-j N] [--deadline SECONDS] [--scratch DIR] [--all-tests]
                 [--run-equivalent]

Exit status: 0 when no mutant outside the equivalents list survived, 1 when one did, 2 when
the tree itself does not build or its suites fail.
"""

import argparse
import concurrent.futures
import hashlib
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FILES = ("rules/rule_file_transaction.cpp", "platform/files_posix.cpp")
DEFAULT_SUITES = ("safety_tests", "filesystem_tests")
EQUIVALENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mutate_equivalents.txt")
# The program's own file services: everything that platform/files.h declares.
FILE_SERVICES_HEADER = "platform/files.h"
KINDS = ("sync", "swap", "check", "boundary")

# Calls that make data or names durable. Where one stands alone as a statement the mutant
# deletes it; inside an expression it becomes the value the call returns on success.
SYNC_CALLS = {
    "fsync": "0", "fdatasync": "0", "sync_file_range": "0", "syncfs": "0",
    "FlushFileBuffers": "TRUE", "SyncAndClose": None, "SyncDirectory": None, "Finish": None,
}

# The system's file operations, POSIX and Windows. The scan adds the program's file services
# and every function of the scanned file that calls one of them, at any depth. The test seam
# (FailIfInjected) is no file operation: it only decides whether one fails.
SYSTEM_FILE_CALLS = {
    "open", "openat", "close", "closedir", "opendir", "fdopendir", "readdir", "read", "pread",
    "write", "pwrite", "lseek", "fsync", "fdatasync", "sync_file_range", "syncfs", "stat",
    "lstat", "fstat", "fstatat", "fchown", "fchmod", "chmod", "chown", "flock", "fcntl",
    "ioctl", "link", "linkat", "unlink", "unlinkat", "rename", "renameat", "renameat2",
    "getcwd", "CreateFileW", "ReadFile", "WriteFile", "FlushFileBuffers", "MoveFileExW",
    "ReplaceFileW", "DeleteFileW", "CreateHardLinkW", "FindFirstFileW", "FindNextFileW",
    "FindClose", "GetFileAttributesW", "GetFileInformationByHandle",
    "SetFileInformationByHandle", "LockFileEx", "UnlockFileEx", "CloseHandle",
}

# A body that calls one of these, or throws, makes its `if` an error check.
THROWING = re.compile(r"\bthrow\b|\b(?:Throw\w*|Refuse|RethrowWithNote)\s*\(")
# The test seam decides whether a file operation fails; a mutant of it breaks the tests, not
# the program.
TEST_SEAMS = {"FailIfInjected", "FailIfInjectedAfter"}
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "else", "do", "try", "throw",
            "case", "default", "delete", "new", "sizeof", "goto", "co_return"}


@dataclass
class Mutant:
    path: str          # relative to the tree's root
    line: int
    kind: str
    description: str
    start: int         # the source text [start, end) becomes `replacement`
    end: int
    replacement: str
    id: str = ""
    equivalent: str = ""   # why it changes nothing a player can see, when listed

    def apply(self, text):
        return text[:self.start] + self.replacement + text[self.end:]


# ---------------------------------------------------------------------------------------
# Reading the source

def blank_non_code(text):
    """The text with comments, the insides of string and character literals, and preprocessor
    lines turned into spaces, newlines and offsets kept, so that a scan of it sees only code."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
        elif line_start and c in " \t":
            i += 1
        elif line_start and c == "#":
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            blank(i, j)
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
            line_start = False
        elif c == '"' and i > 0 and text[i - 1] == "R":
            delimiter = text[i + 1:text.index("(", i)]
            j = text.index(")" + delimiter + '"', i) + len(delimiter) + 1
            blank(i + 1, j)
            i = j + 1
            line_start = False
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
            line_start = False
        else:
            line_start = False
            i += 1
    return "".join(out)


def matching(code, i):
    """The offset just past the bracket that closes the one at `i`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for j in range(i, len(code)):
        if code[j] in pairs:
            stack.append(pairs[code[j]])
        elif stack and code[j] == stack[-1]:
            stack.pop()
            if not stack:
                return j + 1
    raise ValueError("unbalanced bracket at offset %d" % i)


@dataclass
class Item:
    """A statement of a block: a simple one ends with its `;`; a compound one is a header
    (`if (...)`, a function's signature, `try`, ...) and the block after it, `body`."""
    start: int
    end: int
    simple: bool
    body: list = field(default_factory=list)
    header_end: int = 0


TYPE_HEADER = re.compile(r"^(?:(?:class|struct|union|enum(?:\s+class)?)\s+\w+(?:\s+final)?"
                         r"(?:\s*:[^{]*)?|namespace(?:\s+[\w:]+)?|extern\s+\" *\")$")
BLOCK_AFTER = re.compile(r"(?:\)|\b(?:else|try|do|const|noexcept|override|final|mutable))$")


def opens_block(header):
    """Whether a `{` after `header` opens a block, not a braced initializer."""
    header = " ".join(header.split())
    return not header or bool(BLOCK_AFTER.search(header)) or bool(TYPE_HEADER.match(header))


def parse_block(code, i, end):
    """The statements of code[i:end], one Item each."""
    items = []
    start = None
    depth = 0          # parentheses, brackets and braced initializers
    while i < end:
        c = code[i]
        if c.isspace():
            i += 1
            continue
        if start is None:
            if c == "}":   # a block's end where no statement is pending
                i += 1
                continue
            start = i
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "{" and depth == 0 and opens_block(code[start:i]):
            close = matching(code, i)
            items.append(Item(start, close, False, parse_block(code, i + 1, close - 1), i))
            start = None
            i = close
            continue
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif c == ";" and depth == 0:
            items.append(Item(start, i + 1, True))
            start = None
        i += 1
    return items


def all_blocks(items):
    """Every list of statements, the outermost first."""
    yield items
    for item in items:
        if not item.simple:
            yield from all_blocks(item.body)


def uses(code, operations):
    """The file operations that `code` performs: a call of a function of `operations`, or a
    mention of a class of it (declaring one opens or locks a file)."""
    functions, classes = operations
    return ({m.group(1) for m in re.finditer(r"\b(\w+)\s*\(", code) if m.group(1) in functions}
            | {m.group(1) for m in re.finditer(r"\b(\w+)\b", code) if m.group(1) in classes})


def file_services(root):
    """The functions and classes that the program's file-service header declares."""
    path = os.path.join(root, FILE_SERVICES_HEADER)
    if not os.path.exists(path):
        return set(), set()
    with open(path, encoding="utf-8") as source:
        code = blank_non_code(source.read())
    classes = set(re.findall(r"^\s*class\s+(\w+)", code, re.MULTILINE))
    functions = set(re.findall(r"^\s*[\w:<>,\s*&]*?\b(\w+)\s*\([^;]*\)\s*(?:const\s*)?;",
                               code, re.MULTILINE))
    return functions, classes


def function_name(header):
    """The name a function definition's header defines, or None for any other header."""
    header = " ".join(header.split())
    m = re.match(r"^(?:\[\[\w+\]\]\s*)?(?:template\s*<[^>]*>\s*)?(?:[\w:<>,*&~\s]+?\s+)?"
                 r"(?:[\w:]+::)?(~?\w+)\s*\(", header)
    if not m or m.group(1) in KEYWORDS:
        return None
    return m.group(1)


def file_operations(code, items, services):
    """(functions, classes) whose use is a file operation: the system's calls, the file
    services, and each function defined in `code` that uses one of them."""
    functions = SYSTEM_FILE_CALLS | set(services[0])
    classes = set(services[1])
    defined = []
    for block in all_blocks(items):
        for item in block:
            if not item.simple:
                name = function_name(code[item.start:item.header_end])
                if name:
                    defined.append((name, code[item.start:item.end]))
    grown = True
    while grown:
        grown = False
        for name, text in defined:
            if name not in functions and uses(text, (functions, classes)):
                functions.add(name)
                grown = True
    return functions, classes


# A declaration: words of a type (templates written without spaces, as clang-format writes
# them), then the name, then what starts its initializer or ends it.
DECLARATION = re.compile(r"^(?:\[\[\w+\]\]\s*)?((?:[\w:]+(?:<[^;=()]*>)?[*&]*\s+)+)[*&]*(\w+)\s*"
                         r"(?:[({;]|=(?!=))")


def declared_name(statement):
    """The variable a declaration statement declares, or None."""
    m = DECLARATION.match(" ".join(statement.split()))
    if not m or m.group(1).split()[0] in KEYWORDS:
        return None
    return m.group(2)


def short(text, limit=60):
    text = " ".join(text.split())
    return text if len(text) <= limit else text[:limit - 3] + "..."


# ---------------------------------------------------------------------------------------
# The kinds of mutant

def sync_mutants(text, code, items, add):
    """A sync call that is a statement of its own, or the call an error check is made on,
    goes with its statement; one inside an expression becomes its success value."""
    for block in all_blocks(items):
        for item in block:
            if not item.simple:
                continue
            statement = code[item.start:item.end]
            for m in re.finditer(r"((?:\w+(?:\.|->|::))*)(\w+)\s*\(", statement):
                name = m.group(2)
                if name not in SYNC_CALLS:
                    continue
                call_start = item.start + m.start()
                call_end = matching(code, item.start + m.end() - 1)
                lead = " ".join(statement[:m.start()].split())
                rest = code[call_end:item.end].strip()
                if lead in ("", "if (") and (rest == ";" or THROWING.search(rest)):
                    add("sync", item.start, item.end, "{}",
                        "delete `%s`" % short(text[item.start:item.end]))
                elif rest.startswith(";") and (lead.endswith(")") or lead.endswith("else")):
                    # The body of an `if` or a loop: the call goes, its condition stays.
                    add("sync", call_start, code.index(";", call_end) + 1, "{}",
                        "delete `%s`" % short(text[call_start:call_end]))
                elif SYNC_CALLS[name] is not None:
                    add("sync", call_start, call_end, SYNC_CALLS[name],
                        "`%s` not made, taken as done" % short(text[call_start:call_end]))


def swap_mutants(text, code, items, operations, add):
    for block in all_blocks(items):
        for first, second in zip(block, block[1:]):
            if not (first.simple and second.simple):
                continue
            a, b = code[first.start:first.end], code[second.start:second.end]
            if not (uses(a, operations) and uses(b, operations)):
                continue
            if re.match(r"\s*(?:else|case|default)\b", b) or re.match(r"\s*return\b", a):
                continue
            # The second using what the first declares would not compile.
            name = declared_name(a)
            if name and re.search(r"\b%s\b" % re.escape(name), b):
                continue
            between = text[first.end:second.start]
            add("swap", first.start, second.end,
                text[second.start:second.end] + between + text[first.start:first.end],
                "swap `%s` and the next `%s`" % (short(text[first.start:first.end], 40),
                                                 short(text[second.start:second.end], 40)))


def if_statements(code):
    """(offset of the condition's `(`, just past its `)`, just past the body) for each `if`."""
    for m in re.finditer(r"\bif\s*(?:constexpr\s*)?\(", code):
        open_paren = m.end() - 1
        close_paren = matching(code, open_paren)
        body = close_paren
        while code[body].isspace():
            body += 1
        if code[body] == "{":
            body_end = matching(code, body)
        else:
            body_end = body
            while code[body_end] != ";":
                body_end = matching(code, body_end) if code[body_end] in "([{" else body_end + 1
            body_end += 1
        yield open_paren, close_paren, body_end


ERRNO_TEST = re.compile(r"\b(?:errno|error)\s*(?:==|!=)\s*(?:E[A-Z0-9]+|0)\b")
ERRNO_LIST = re.compile(r"%s(?:\s*\|\|\s*%s)*" % (ERRNO_TEST.pattern, ERRNO_TEST.pattern))


def check_mutants(text, code, operations, add):
    """An `if` whose body throws, or whose condition asks a file operation, never taken and
    taken the other way round; a test of an errno value made always true or always false."""
    whole_conditions = set()
    for open_paren, close_paren, body_end in if_statements(code):
        condition = code[open_paren + 1:close_paren - 1]
        if not (THROWING.search(code[close_paren:body_end]) or uses(condition, operations)):
            continue
        shown = "if (%s)" % short(text[open_paren + 1:close_paren - 1])
        cond_start, cond_end = open_paren + 1, close_paren - 1
        # `if (init; test)`: only the test.
        depth = 0
        for k, c in enumerate(condition):
            depth += (c in "([{") - (c in ")]}")
            if c == ";" and depth == 0:
                cond_start += k + 1
                break
        else:
            name = declared_name(condition + ";")
            if name:
                # `if (T x = f())` tests x: the test follows the declaration.
                add("check", cond_end, cond_end, "; false", "never take `%s`" % shown)
                add("check", cond_end, cond_end, "; !%s" % name, "invert `%s`" % shown)
                continue
        test = text[cond_start:cond_end]
        lead = len(test) - len(test.lstrip())
        whole_conditions.add((cond_start + lead, cond_start + len(test.rstrip())))
        add("check", cond_start, cond_end, "(%s) && false" % test.strip(),
            "never take `%s`" % shown)
        add("check", cond_start, cond_end, "!(%s)" % test.strip(), "invert `%s`" % shown)
    # In a list of errno values (`e == A || e == B ...`) one test made always true makes the
    # whole list true: that is one mutant, and each value left out is one more.
    for m in ERRNO_LIST.finditer(code):
        tests = list(ERRNO_TEST.finditer(code, m.start(), m.end()))
        if len(tests) > 1:
            add("check", m.start(), m.end(), "true",
                "`%s` always true" % short(text[m.start():m.end()], 50))
        for test in tests:
            for value in ("false",) if len(tests) > 1 else ("true", "false"):
                # Where the test is the whole condition, always false is the check never taken.
                if value == "false" and (test.start(), test.end()) in whole_conditions:
                    continue
                add("check", test.start(), test.end(), value,
                    "`%s` always %s" % (text[test.start():test.end()], value))


RELATIONAL = re.compile(r"(?<=\s)(<=|>=|<|>)(?=\s)")
SWAPPED = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}
INTEGER = re.compile(r"(?<![\w.])(0[0-7]*|[1-9][0-9]*)([uUlL]*)(?![\w.'])")
# An integer is a boundary where it is compared by size or added: next to one of these,
# written as a binary operator. One compared for equality is the check kind's business.
BOUNDARY_BEFORE = re.compile(r"\s(?:<=|>=|<|>|\+=|-=|\+|-)\s*$")
BOUNDARY_AFTER = re.compile(r"^\s+(?:<=|>=|<|>|\+|-)\s")


def boundary_mutants(text, code, add):
    """`<` and `<=`, `>` and `>=` exchanged; an integer that is compared or added, one less
    and one more."""
    def line_of(offset):
        return short(text[text.rfind("\n", 0, offset) + 1:text.find("\n", offset)])

    for m in RELATIONAL.finditer(code):
        operator = m.group(1)
        add("boundary", m.start(), m.end(), SWAPPED[operator],
            "`%s` to `%s` in `%s`" % (operator, SWAPPED[operator], line_of(m.start())))
    for m in INTEGER.finditer(code):
        if not (BOUNDARY_BEFORE.search(code[max(0, m.start() - 4):m.start()])
                or BOUNDARY_AFTER.match(code[m.end():m.end() + 4])):
            continue
        digits, suffix = m.group(1), m.group(2)
        octal = len(digits) > 1 and digits.startswith("0")
        value = int(digits, 8 if octal else 10)
        for shifted in (value - 1, value + 1):
            spelled = "(-1)" if shifted < 0 else ("0%o" % shifted if octal else str(shifted))
            add("boundary", m.start(), m.end(), spelled + suffix,
                "`%s` to `%s` in `%s`" % (m.group(0), spelled.strip("()") + suffix,
                                          line_of(m.start())))


def scan(path, text, services=((), ()), kinds=KINDS):
    """Every mutant of `text`, the file at `path`, of the kinds asked for, in source order."""
    code = blank_non_code(text)
    items = parse_block(code, 0, len(code))
    operations = file_operations(code, items, services)
    mutants = []
    seen = set()

    def add(kind, start, end, replacement, description):
        mutated = text[:start] + replacement + text[end:]
        if kind not in kinds or mutated == text or mutated in seen:
            return
        seen.add(mutated)
        mutants.append(Mutant(path, text.count("\n", 0, start) + 1, kind, description, start,
                              end, replacement))

    functions = [(function_name(code[item.start:item.header_end]), item.start, item.end)
                 for block in all_blocks(items) for item in block
                 if not item.simple and function_name(code[item.start:item.header_end])]
    seams = [(start, end) for name, start, end in functions if name in TEST_SEAMS]
    sync_mutants(text, code, items, add)
    swap_mutants(text, code, items, operations, add)
    check_mutants(text, code, operations, add)
    boundary_mutants(text, code, add)
    mutants = [mutant for mutant in mutants
               if not any(start <= mutant.start < end for start, end in seams)]
    mutants.sort(key=lambda mutant: (mutant.start, mutant.end, mutant.kind))
    give_ids(text, mutants, functions)
    return mutants


def give_ids(text, mutants, functions):
    """An id from the file, the function the mutant is in, its kind, the lines it touches
    (indentation aside), the change, and how many mutants before it in that function had all
    of those the same: code added elsewhere, even the same statement again, changes no id."""
    counts = {}
    for mutant in mutants:
        first = text.rfind("\n", 0, mutant.start) + 1
        last = text.find("\n", mutant.end)
        lines = " ".join(text[first:len(text) if last < 0 else last].split())
        within = [(end - start, name) for name, start, end in functions
                  if start <= mutant.start < end]
        key = (mutant.path, min(within)[1] if within else "", mutant.kind, lines,
               " ".join(text[mutant.start:mutant.end].split()),
               " ".join(mutant.replacement.split()))
        counts[key] = counts.get(key, 0) + 1
        digest = hashlib.sha1(repr(key + (counts[key],)).encode("utf-8")).hexdigest()
        mutant.id = digest[:7]


def read_equivalents(path):
    """{id: why} from the equivalents list: an id, then the reason, on each line; `#` starts
    a comment."""
    listed = {}
    if not os.path.exists(path):
        return listed
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split(None, 1)
            if len(parts) < 2 or not re.fullmatch(r"[0-9a-f]{7}", parts[0]):
                raise ValueError("%s:%d: want an id and a reason" % (path, number))
            listed[parts[0]] = parts[1]
    return listed


def find_mutants(root, files, kinds=KINDS, equivalents_path=EQUIVALENTS):
    """The mutants of `files` (relative to `root`) and the listed ids that matched none."""
    services = file_services(root)
    mutants = []
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8") as source:
            mutants += scan(path, source.read(), services)
    listed = read_equivalents(equivalents_path)
    for mutant in mutants:
        mutant.equivalent = listed.get(mutant.id, "")
    # Stale is what no kind of mutant matches, whichever kinds were asked for.
    stale = sorted(set(listed) - {mutant.id for mutant in mutants})
    return [mutant for mutant in mutants if mutant.kind in kinds], stale


# ---------------------------------------------------------------------------------------
# Judging a suite's run

@dataclass
class Verdict:
    killed: bool
    how: str   # the test that failed, or what happened instead


def judge(output, status, timed_out, deadline, suite):
    """What one run of a Google Test suite says of the mutant under test."""
    # The summary at the end names the suite's own failed tests; a run of the suite that a
    # test starts inside it (under strace, say) prints failures of its own before that.
    summary = output.rsplit("listed below:\n", 1)
    failed = re.findall(r"^\[  FAILED  \] ([^\s,]+\.[^\s,]+)", summary[-1], re.MULTILINE)
    begun = re.findall(r"^\[ RUN      \] ([^\s,]+)", output, re.MULTILINE)
    ended = set(re.findall(r"^\[ +(?:OK|FAILED|SKIPPED) +\] ([^\s,]+)", output, re.MULTILINE))
    unfinished = [name for name in begun if name not in ended]
    last = " in %s" % unfinished[-1] if unfinished else ""
    if timed_out:
        return Verdict(True, "hang: %s had not ended after %d s%s" % (suite, deadline, last))
    if failed:
        return Verdict(True, failed[0])
    if status < 0:
        return Verdict(True, "%s died of signal %d%s" % (suite, -status, last))
    if status != 0:
        return Verdict(True, "%s exited with %d%s" % (suite, status, last))
    return Verdict(False, "")


ACTIVE = set()          # running suites' processes, ended on the way out
ACTIVE_LOCK = threading.Lock()


def run_suite(binary, deadline, log_path, fail_fast, work_dir):
    """Runs one suite in a fresh directory under `work_dir`, with the deadline; a run that
    passes it is ended with everything it started. (output, status, timed_out, seconds)"""
    cwd = tempfile.mkdtemp(prefix="run-", dir=work_dir)
    command = [binary] + (["--gtest_fail_fast"] if fail_fast else [])
    started = time.monotonic()
    with open(log_path, "w+", encoding="utf-8", errors="replace") as log:
        process = subprocess.Popen(command, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        with ACTIVE_LOCK:
            ACTIVE.add(process)
        timed_out = False
        try:
            status = process.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            timed_out = True
            end_group(process)
            status = process.wait()
        finally:
            with ACTIVE_LOCK:
                ACTIVE.discard(process)
        log.seek(0)
        output = log.read()
    shutil.rmtree(cwd, ignore_errors=True)
    return output, status, timed_out, time.monotonic() - started


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# ---------------------------------------------------------------------------------------
# Copies of the tree, each with one incremental build

def tree_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "-co", "--exclude-standard"],
                            check=True, capture_output=True).stdout.decode("utf-8")
    return [name for name in listed.split("\0")
            if name and os.path.isfile(os.path.join(root, name))]


class Workspace:
    """A copy of the tree and its build. Files are copied only where they differ, and written
    afresh, so that the build rebuilds exactly what changed, a mutant left by an interrupted
    run too (a copy that kept the work tree's older time would look built already)."""

    def __init__(self, root, folder, suites, jobs):
        self.root, self.folder, self.suites, self.jobs = root, folder, suites, jobs
        self.tree = os.path.join(folder, "tree")
        self.build = os.path.join(folder, "build")
        self.originals = {}

    def sync(self):
        wanted = set(tree_files(self.root))
        for name in wanted:
            source, copy = os.path.join(self.root, name), os.path.join(self.tree, name)
            with open(source, "rb") as handle:
                content = handle.read()
            if not self._holds(copy, content):
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                with open(copy, "wb") as handle:
                    handle.write(content)
                shutil.copymode(source, copy)
        for folder, _, names in os.walk(self.tree):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.relpath(path, self.tree) not in wanted:
                    os.remove(path)

    @staticmethod
    def _holds(path, content):
        try:
            with open(path, "rb") as handle:
                return handle.read() == content
        except FileNotFoundError:
            return False

    def configure(self):
        return subprocess.run(
            ["cmake", "-S", self.tree, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release",
             "-DRULETWISTER_TESTS=ON", "-DRULETWISTER_BENCHMARKS=OFF",
             # A mutant that reads past a text's end then stops at the library's own check.
             "-DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS"],
            capture_output=True, text=True)

    def make(self, jobs=None):
        return subprocess.run(["cmake", "--build", self.build, "-j", str(jobs or self.jobs),
                               "--target"] + list(self.suites), capture_output=True, text=True)

    def write(self, path, text):
        copy = os.path.join(self.tree, path)
        if path not in self.originals:
            with open(copy, encoding="utf-8") as handle:
                self.originals[path] = handle.read()
        with open(copy, "w", encoding="utf-8") as handle:
            handle.write(text)

    def restore(self):
        for path, text in self.originals.items():
            self.write(path, text)

    def binary(self, suite):
        expected = os.path.join(self.build, "tests", suite)
        if os.path.exists(expected):
            return expected
        for folder, _, names in os.walk(self.build):
            if suite in names and os.access(os.path.join(folder, suite), os.X_OK):
                return os.path.join(folder, suite)
        raise FileNotFoundError("no suite %s in %s" % (suite, self.build))


def first_error(output):
    for line in output.splitlines():
        if "error" in line.lower():
            return short(line.strip(), 100)
    return short(output.strip().splitlines()[-1] if output.strip() else "no output", 100)


# ---------------------------------------------------------------------------------------
# The run

@dataclass
class Outcome:
    mutant: Mutant
    result: str      # killed, survived, not compiling, equivalent
    detail: str = ""
    seconds: float = 0.0


def test_mutant(mutant, workspace, texts, deadlines, args, logs):
    started = time.monotonic()
    workspace.write(mutant.path, mutant.apply(texts[mutant.path]))
    try:
        built = workspace.make()
        if built.returncode != 0:
            return Outcome(mutant, "not compiling", first_error(built.stdout + built.stderr),
                           time.monotonic() - started)
        killed_by = []
        for suite in workspace.suites:
            log = os.path.join(logs, "%s-%s.log" % (mutant.id, suite))
            output, status, timed_out, _ = run_suite(
                workspace.binary(suite), deadlines[suite], log, not args.all_tests,
                workspace.folder)
            verdict = judge(output, status, timed_out, deadlines[suite], suite)
            if verdict.killed:
                killed_by.append(verdict.how)
                if not args.all_tests:
                    break
            else:
                os.remove(log)
        result = "killed" if killed_by else "survived"
        return Outcome(mutant, result, "; ".join(killed_by), time.monotonic() - started)
    finally:
        workspace.restore()


def setup_failure(step, output):
    print("The tree itself fails to %s; no mutant can be judged:" % step)
    print("\n".join(output.strip().splitlines()[-30:]))
    return 2


def print_table(mutants):
    for mutant in mutants:
        mark = "  [equivalent: %s]" % mutant.equivalent if mutant.equivalent else ""
        print("%s  %s:%d  %-8s  %s%s" % (mutant.id, mutant.path, mutant.line, mutant.kind,
                                         mutant.description, mark))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--file", action="append", default=[],
                        help="a further source file to mutate, relative to the tree's root")
    parser.add_argument("--suite", action="append", default=[],
                        help="a further test suite to run (its CMake target)")
    parser.add_argument("--kinds", default=",".join(KINDS),
                        help="kinds of mutant, comma-separated (default: %(default)s)")
    parser.add_argument("--mutant", action="append", default=[], help="run only this id")
    parser.add_argument("--list", action="store_true", help="list the mutants; build nothing")
    parser.add_argument("-j", "--jobs", type=int, default=1,
                        help="mutants at once, each in its own copy (default: 1)")
    parser.add_argument("--deadline", type=float,
                        help="seconds a suite may run (default: 3 times its run on the tree "
                             "as it is, plus 60 s, more when mutants run at once)")
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build-mutation"),
                        help="where the copies and builds go (default: %(default)s)")
    parser.add_argument("--all-tests", action="store_true",
                        help="run every suite in full and name every failing test")
    parser.add_argument("--run-equivalent", action="store_true",
                        help="run the listed equivalent mutants too")
    args = parser.parse_args(argv)

    kinds = tuple(kind.strip() for kind in args.kinds.split(",") if kind.strip())
    unknown = set(kinds) - set(KINDS)
    if unknown:
        parser.error("no such kind: %s" % ", ".join(sorted(unknown)))
    files = list(dict.fromkeys(list(DEFAULT_FILES) + args.file))
    for path in files:
        if not os.path.isfile(os.path.join(ROOT, path)):
            parser.error("no source file %s in %s" % (path, ROOT))
    mutants, stale = find_mutants(ROOT, files, kinds)
    for listed in stale:
        print("Note: %s in %s matches no mutant of these files any longer." %
              (listed, os.path.basename(EQUIVALENTS)))
    if args.mutant:
        chosen = set(args.mutant)
        missing = chosen - {mutant.id for mutant in mutants}
        if missing:
            parser.error("no such mutant: %s" % ", ".join(sorted(missing)))
        mutants = [mutant for mutant in mutants if mutant.id in chosen]
    if args.list:
        print_table(mutants)
        return 0
    return run(args, files, mutants)


def run(args, files, mutants):
    started = time.monotonic()
    suites = list(dict.fromkeys(list(DEFAULT_SUITES) + args.suite))
    cpus = os.cpu_count() or 2
    jobs = max(1, args.jobs)
    build_jobs = max(1, cpus // jobs)
    logs = os.path.join(args.scratch, "logs")
    os.makedirs(logs, exist_ok=True)
    workspaces = [Workspace(ROOT, os.path.join(args.scratch, "copy-%d" % number), suites,
                            build_jobs) for number in range(jobs)]
    texts = {}
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8") as source:
            texts[path] = source.read()

    print("Building the tree as it is in %d cop%s under %s" %
          (jobs, "y" if jobs == 1 else "ies", args.scratch), flush=True)
    for workspace in workspaces:
        try:
            workspace.sync()
        except (OSError, subprocess.CalledProcessError) as error:
            return setup_failure("be copied (its files are what `git ls-files` lists)",
                                 str(error))
        for step, action in (("configure", workspace.configure),
                             ("build", lambda: workspace.make(cpus))):
            done = action()
            if done.returncode != 0:
                return setup_failure(step, done.stdout + done.stderr)

    deadlines = {}
    for suite in suites:
        log = os.path.join(logs, "unmutated-%s.log" % suite)
        output, status, timed_out, seconds = run_suite(
            workspaces[0].binary(suite), None, log, False, workspaces[0].folder)
        if judge(output, status, timed_out, 0, suite).killed:
            return setup_failure("pass %s (see %s)" % (suite, log), output)
        load = max(1.0, 2.0 * jobs / cpus)
        deadlines[suite] = args.deadline or 3 * seconds * load + 60
        print("%s passes on the tree as it is in %.0f s; deadline per mutant %.0f s" %
              (suite, seconds, deadlines[suite]), flush=True)

    outcomes = [Outcome(mutant, "equivalent", mutant.equivalent) for mutant in mutants
                if mutant.equivalent and not args.run_equivalent]
    to_run = [mutant for mutant in mutants if args.run_equivalent or not mutant.equivalent]
    free = queue.Queue()
    for workspace in workspaces:
        free.put(workspace)
    printing = threading.Lock()

    def one(mutant):
        workspace = free.get()
        try:
            return test_mutant(mutant, workspace, texts, deadlines, args, logs)
        finally:
            free.put(workspace)

    try:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for number, outcome in enumerate(pool.map(one, to_run), 1):
                outcomes.append(outcome)
                with printing:
                    m = outcome.mutant
                    print("[%3d/%d] %s %s:%d %s: %s%s (%.0f s)" % (
                        number, len(to_run), m.id, m.path, m.line, m.kind, outcome.result,
                        " by " + outcome.detail if outcome.result == "killed" else
                        (": " + outcome.detail if outcome.detail else ""), outcome.seconds),
                        flush=True)
    finally:
        with ACTIVE_LOCK:
            for process in ACTIVE:
                end_group(process)

    return report(outcomes, time.monotonic() - started, jobs, logs)


def report(outcomes, seconds, jobs, logs):
    counts = {}
    for outcome in outcomes:
        counts[outcome.result] = counts.get(outcome.result, 0) + 1
    listed_but_killed = [o for o in outcomes if o.mutant.equivalent and o.result == "killed"]
    print()
    print("Mutants: %d   killed: %d   survived: %d   not compiling: %d   equivalent (listed, "
          "not run): %d" % (len(outcomes), counts.get("killed", 0), counts.get("survived", 0),
                            counts.get("not compiling", 0), counts.get("equivalent", 0)))
    hangs = [o for o in outcomes if o.result == "killed" and o.detail.startswith("hang")]
    if hangs:
        print("Of the killed, %d by a hang (the suite passed its deadline)." % len(hangs))
    print("Time: %d min %d s, %d mutant%s at once; logs of the killed in %s" %
          (seconds // 60, seconds % 60, jobs, "" if jobs == 1 else "s", logs))
    order = sorted(outcomes, key=lambda o: (o.mutant.path, o.mutant.line, o.mutant.id))
    for title, result in (("Survivors", "survived"), ("Not compiling", "not compiling")):
        chosen = [o for o in order if o.result == result and not o.mutant.equivalent]
        if chosen:
            print("\n%s:" % title)
            for o in chosen:
                m = o.mutant
                print("  %s  %s:%d  %-8s  %s%s" % (m.id, m.path, m.line, m.kind, m.description,
                                                   "  (" + o.detail + ")" if o.detail else ""))
    if listed_but_killed:
        print("\nListed as equivalent, yet killed (the list is wrong, or the test is):")
        for o in listed_but_killed:
            print("  %s  %s:%d  %s  by %s" % (o.mutant.id, o.mutant.path, o.mutant.line,
                                             o.mutant.description, o.detail))
    survived = [o for o in outcomes if o.result == "survived" and not o.mutant.equivalent]
    return 1 if survived else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
    except BrokenPipeError:  # a listing cut short by `head`
        sys.stderr.close()
        sys.exit(0)
