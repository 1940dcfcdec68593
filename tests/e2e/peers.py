"""The start of an end-to-end script whose peers are other programs: the
path of the built program from the command line, then the tests, or ctest's
skipped status (77) when a peer is not installed."""

import os
import shutil
import sys
import unittest

SKIPPED = 77  # the exit status ctest counts as a skipped test


def run_tests(module, peers):
    """Sets module.KIV from the one argument and runs the module's tests;
    peers maps each needed program to the package that brings it."""
    script = os.path.basename(sys.argv[0])
    if len(sys.argv) != 2:
        sys.exit(f"usage: {script} PATH_TO_KIV")
    module.KIV = os.path.abspath(sys.argv.pop())
    missing = sorted({package for program, package in peers.items() if not shutil.which(program)})
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        sys.exit(SKIPPED)
    unittest.main(module=module, verbosity=2)
