#!/usr/bin/env python3
"""The layer check against small trees made here: it passes a clean one and names each fault."""

import os
import shutil
import tempfile
import unittest

import check_layers

DESIGN = """# Notes

## Layers

| Layer | Files |
|-------|-------|
| driver | `app/main.cpp`, `app/run_driver.*` |
| modes | `modes/*` |
| dialogue | `app/prompts.*` |
| platform | `platform/*` |

## Next
"""

CLEAN = {
    "app/main.cpp": '#include "app/run_driver.h"\n',
    "app/run_driver.h": "",
    "app/run_driver.cpp": '#include "app/run_driver.h"\n#include "modes/mode.h"\n',
    "modes/mode.h": '#include "app/prompts.h"\n#include <string>\n',
    "app/prompts.h": '#include "platform/console.h"\n',
    "platform/console.h": "",
    "platform/console_posix.cpp": '#include "platform/console.h"\n',
}


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.root)

    def make_tree(self, changes):
        files = dict(CLEAN, **changes)
        files["docs/design.md"] = files.get("docs/design.md", DESIGN)
        for path, text in files.items():
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.root, path), "w", encoding="utf-8") as out:
                out.write(text)

    def test_a_clean_tree_passes(self):
        self.make_tree({})
        self.assertEqual(check_layers.check(self.root), [])

    def test_faults_are_named(self):
        cases = [
            ("include upwards", {"app/prompts.h": '#include "modes/mode.h"\n'},
             "app/prompts.h includes modes/mode.h: layer 'modes' is above 'dialogue'"),
            ("platform reaching the driver",
             {"platform/console_posix.cpp": '#  include "app/run_driver.h"\n'},
             "platform/console_posix.cpp includes app/run_driver.h"),
            ("cycle within a layer",
             {"platform/console.h": '#include "platform/console_posix.cpp"\n'},
             "include cycle: platform/console.h -> platform/console_posix.cpp -> "
             "platform/console.h"),
            ("file in no layer", {"rules/pass.h": ""}, "rules/pass.h: in no layer"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                self.make_tree(changes)
                problems = check_layers.check(self.root)
                self.assertTrue(any(problem.startswith(expected) for problem in problems),
                                problems)

    def test_a_design_without_the_table_is_an_error(self):
        self.make_tree({"docs/design.md": "# Notes\n\n## Layers\n\nNo table.\n"})
        with self.assertRaises(ValueError):
            check_layers.check(self.root)

    def test_the_repository_itself_passes(self):
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual(check_layers.check(root), [])


if __name__ == "__main__":
    unittest.main()
