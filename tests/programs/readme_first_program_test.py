#!/usr/bin/env python3
"""The README's first program is the one CI builds and runs (examples/first-program): its code
blocks must be those files, byte for byte."""

import os
import re
import sys
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")


class ReadmeFirstProgramTest(unittest.TestCase):
    def test_the_readme_shows_the_files_ci_builds(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("## Install, and a first program", 1)[1].split("\n## ", 1)[0]
        blocks = dict(re.findall(r"```(cpp|cmake)\n(.*?)```", section, re.S))
        for kind, name in [("cpp", "first_scanner.cpp"), ("cmake", "CMakeLists.txt")]:
            with self.subTest(file=name):
                with open(os.path.join(ROOT, "examples", "first-program", name), encoding="utf-8") as f:
                    self.assertEqual(blocks.get(kind), f.read())


if __name__ == "__main__":
    unittest.main()
