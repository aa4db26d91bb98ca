#!/usr/bin/env python3
"""The mutation script's scan on a small sample, its judgement of suite runs, and its
deadline; the builds and the suites themselves are `make mutation`'s."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import mutate

SERVICES = ({"RemoveFile", "SyncDirectory", "Finish"}, {"NewFile"})

SAMPLE = textwrap.dedent("""\
    #include <vector>
    // fsync(fd); rename(a, b); in a comment are no calls
    void FailIfInjected(const char* place) {
      if (MustFail()) Throw(place);
    }

    void Save(int fd, const char* name) {
      FailIfInjected("sync");
      if (fsync(fd) != 0) ThrowSystemFailure("fsync \\"x\\"; y < 1");
      rename(name, "b");
      unlink("c");
      const int kept = open("d", 0);
      close(kept);
      if (count < 0 && errno == EINTR) return;
    }

    void Commit(NewFile& file) {
      file.Finish();
      if (ready) SyncDirectory();
      const bool durable = fdatasync(3) == 0;
      if (error == EPERM || error == EXDEV) RemoveFile("x");
    }
    """)


def found(text):
    """(kind, line, description) of each mutant of `text`, in order."""
    return [(m.kind, m.line, m.description) for m in mutate.scan("sample.cpp", text, SERVICES)]


class Scan(unittest.TestCase):
    def test_the_sample_gives_these_mutants(self):
        self.assertEqual(found(SAMPLE), [
            ("sync", 9, 'delete `if (fsync(fd) != 0) ThrowSystemFailure("fsync \\"x\\"; y < ...`'),
            ("swap", 9, 'swap `if (fsync(fd) != 0) ThrowSystemFailur...` and the next '
                        '`rename(name, "b");`'),
            ("check", 9, "never take `if (fsync(fd) != 0)`"),
            ("check", 9, "invert `if (fsync(fd) != 0)`"),
            ("swap", 10, 'swap `rename(name, "b");` and the next `unlink("c");`'),
            ("swap", 11, 'swap `unlink("c");` and the next `const int kept = open("d", 0);`'),
            ("boundary", 14, "`<` to `<=` in `if (count < 0 && errno == EINTR) return;`"),
            ("boundary", 14, "`0` to `-1` in `if (count < 0 && errno == EINTR) return;`"),
            ("boundary", 14, "`0` to `1` in `if (count < 0 && errno == EINTR) return;`"),
            ("check", 14, "`errno == EINTR` always true"),
            ("check", 14, "`errno == EINTR` always false"),
            ("sync", 18, "delete `file.Finish();`"),
            ("swap", 18, "swap `file.Finish();` and the next `if (ready) SyncDirectory();`"),
            ("swap", 19, "swap `if (ready) SyncDirectory();` and the next "
                         "`const bool durable = fdatasync(3) == 0;`"),
            ("sync", 19, "delete `SyncDirectory()`"),
            ("swap", 20, "swap `const bool durable = fdatasync(3) == 0;` and the next "
                         "`if (error == EPERM || error == EXDEV)...`"),
            ("sync", 20, "`fdatasync(3)` not made, taken as done"),
            ("check", 21, "`error == EPERM` always false"),
            ("check", 21, "`error == EPERM || error == EXDEV` always true"),
            ("check", 21, "`error == EXDEV` always false"),
        ])

    def test_each_mutant_changes_only_its_own_text(self):
        cases = {
            "delete `file.Finish();`": ("  file.Finish();\n", "  {}\n"),
            "delete `SyncDirectory()`": ("if (ready) SyncDirectory();", "if (ready) {}"),
            "`fdatasync(3)` not made, taken as done": ("= fdatasync(3) ==", "= 0 =="),
            'swap `rename(name, "b");` and the next `unlink("c");`':
                ('rename(name, "b");\n  unlink("c");', 'unlink("c");\n  rename(name, "b");'),
            "never take `if (fsync(fd) != 0)`": ("if (fsync(fd) != 0)", "if ((fsync(fd) != 0) && false)"),
            "invert `if (fsync(fd) != 0)`": ("if (fsync(fd) != 0)", "if (!(fsync(fd) != 0))"),
            "`error == EPERM || error == EXDEV` always true":
                ("(error == EPERM || error == EXDEV)", "(true)"),
        }
        mutants = {m.description: m for m in mutate.scan("sample.cpp", SAMPLE, SERVICES)}
        for description, (before, after) in cases.items():
            with self.subTest(description):
                self.assertEqual(mutants[description].apply(SAMPLE),
                                 SAMPLE.replace(before, after, 1))

    def test_kinds_are_chosen(self):
        kinds = {m.kind for m in mutate.scan("sample.cpp", SAMPLE, SERVICES, ("swap", "sync"))}
        self.assertEqual(kinds, {"swap", "sync"})

    def test_a_function_that_calls_a_file_operation_is_one(self):
        text = textwrap.dedent("""\
            void Tidy() { unlink("x"); }
            void Outer() { Tidy(); }
            void Run() {
              Outer();
              rename("a", "b");
              Log("no file here");
              rename("b", "c");
            }
            """)
        swaps = [m.description for m in mutate.scan("t.cpp", text, SERVICES, ("swap",))]
        self.assertEqual(swaps, ['swap `Outer();` and the next `rename("a", "b");`'])

    def test_braces_that_initialize_are_no_block(self):
        text = textwrap.dedent("""\
            void Run() {
              struct stat status {};
              Waiting waiting{now(), nullptr};
              if (lstat("a", &status) != 0) return {Cause::kMissing, name, {}};
              {
                Inner inner;
              }
              fsync(3);
            }
            """)
        self.assertEqual(found(text), [
            ("check", 4, 'never take `if (lstat("a", &status) != 0)`'),
            ("check", 4, 'invert `if (lstat("a", &status) != 0)`'),
            ("sync", 8, "delete `fsync(3);`"),
        ])

    def test_a_condition_that_declares_keeps_its_declaration(self):
        text = "void F() {\n  if (const auto owner = OwnerOf(name)) Throw(*owner);\n}\n"
        self.assertEqual(
            [m.apply(text).splitlines()[1] for m in mutate.scan("t.cpp", text, SERVICES)],
            ["  if (const auto owner = OwnerOf(name); false) Throw(*owner);",
             "  if (const auto owner = OwnerOf(name); !owner) Throw(*owner);"])

    def test_ids_hold_while_code_moves_and_differ_between_mutants(self):
        before = {m.description: m.id for m in mutate.scan("sample.cpp", SAMPLE, SERVICES)}
        moved = SAMPLE.replace("void Save", "int added = 1;\n\nvoid  Save").replace(
            "  rename", "    rename")
        after = {m.description: m.id for m in mutate.scan("sample.cpp", moved, SERVICES)}
        self.assertEqual(after, before)
        self.assertEqual(len(set(before.values())), len(before))
        other = mutate.scan("other.cpp", SAMPLE, SERVICES)
        self.assertFalse(set(before.values()) & {m.id for m in other})
        # The same statements again in a function before them: the old ids stay.
        repeated = SAMPLE.replace("void Save", 'void Earlier(int fd, const char* name) {\n'
                                  '  rename(name, "b");\n  unlink("c");\n}\n\nvoid Save')
        again = mutate.scan("sample.cpp", repeated, SERVICES)
        self.assertEqual({m.description: m.id for m in again if m.line > 11}, before)
        self.assertEqual(len({m.id for m in again}), len(again))


class Equivalents(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mutate-test-")
        self.addCleanup(shutil.rmtree, self.root)
        with open(os.path.join(self.root, "sample.cpp"), "w", encoding="utf-8") as out:
            out.write(SAMPLE)
        self.list = os.path.join(self.root, "equivalents.txt")

    def write_list(self, text):
        with open(self.list, "w", encoding="utf-8") as out:
            out.write(text)

    def test_listed_mutants_are_marked_and_stale_entries_named(self):
        mutants, _ = mutate.find_mutants(self.root, ["sample.cpp"], equivalents_path=self.list)
        chosen = mutants[4]
        self.write_list("# why each changes nothing\n%s  swapped removals of two names  # ok\n"
                        "0123456 a mutant since gone\n" % chosen.id)
        mutants, stale = mutate.find_mutants(self.root, ["sample.cpp"],
                                             equivalents_path=self.list)
        marked = {m.id: m.equivalent for m in mutants if m.equivalent}
        self.assertEqual(marked, {chosen.id: "swapped removals of two names"})
        self.assertEqual(stale, ["0123456"])

    def test_a_line_without_a_reason_is_an_error(self):
        self.write_list("abcdef0\n")
        with self.assertRaises(ValueError):
            mutate.read_equivalents(self.list)

    def test_the_repository_list_names_only_mutants_that_exist(self):
        files = list(mutate.DEFAULT_FILES)
        if not all(os.path.exists(os.path.join(mutate.ROOT, path)) for path in files):
            self.skipTest("not in the repository")
        _, stale = mutate.find_mutants(mutate.ROOT, files)
        self.assertEqual(stale, [])


class Judgement(unittest.TestCase):
    def test_a_run_is_judged_by_its_output_and_status(self):
        run = "[ RUN      ] Suite.First\n[       OK ] Suite.First (1 ms)\n[ RUN      ] Suite.Second\n"
        cases = [
            ("passed", run + "[       OK ] Suite.Second (2 ms)\n", 0, False, False, ""),
            ("a failed test is named", run + "[  FAILED  ] Suite.Second (2 ms)\n[  FAILED  ] "
             "1 test, listed below:\n[  FAILED  ] Suite.Second\n", 1, False, True, "Suite.Second"),
            ("the suite's own failure, not a nested run's", run + "[  FAILED  ] Inner.Run\n"
             "[  FAILED  ] Suite.Second (2 ms)\n[  FAILED  ] 1 test, listed below:\n"
             "[  FAILED  ] Suite.Second\n", 1, False, True, "Suite.Second"),
            ("a failed parameter", "[  FAILED  ] P/Case.Test/0, where GetParam() = 4 (1 ms)\n",
             1, False, True, "P/Case.Test/0"),
            ("a crash names the test it was in", run, -11, False, True,
             "safety_tests died of signal 11 in Suite.Second"),
            ("an exit without a failed test", run + "[       OK ] Suite.Second (2 ms)\n", 3,
             False, True, "safety_tests exited with 3"),
            ("a hang", run, -9, True, True,
             "hang: safety_tests had not ended after 90 s in Suite.Second"),
        ]
        for name, output, status, timed_out, killed, how in cases:
            with self.subTest(name):
                verdict = mutate.judge(output, status, timed_out, 90, "safety_tests")
                self.assertEqual((verdict.killed, verdict.how), (killed, how))

    def test_a_suite_past_its_deadline_is_ended_with_what_it_started(self):
        work = tempfile.mkdtemp(prefix="mutate-test-")
        self.addCleanup(shutil.rmtree, work)
        suite = os.path.join(work, "suite.sh")
        marker = os.path.join(work, "child.pid")
        with open(suite, "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\necho '[ RUN      ] Slow.Test'\nsleep 60 &\necho $! > %s\n"
                      "wait\n" % marker)
        os.chmod(suite, 0o755)
        output, _, timed_out, seconds = mutate.run_suite(suite, 1, os.path.join(work, "log"),
                                                         True, work)
        self.assertTrue(timed_out)
        self.assertLess(seconds, 30)
        self.assertIn("Slow.Test", output)
        with open(marker, encoding="utf-8") as pid:
            child = int(pid.read())
        try:
            os.waitpid(child, os.WNOHANG)
        except ChildProcessError:
            pass
        self.assertFalse(os.path.exists("/proc/%d" % child) and
                         "Z" not in open("/proc/%d/stat" % child).read().split()[2],
                         "the suite's own child outlived the deadline")


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main()
