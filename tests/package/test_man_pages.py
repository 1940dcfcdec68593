"""The manual pages in man/: man(1) formats each without a warning, and the
pages name what the code accepts: every control-file keyword in kiv.cfg(5),
every switch letter in kiv(1)."""

import glob
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed import ROOT  # noqa: E402

MAN = os.path.join(ROOT, "man")
# Keywords of the sysop's monitor, which the door reads once it has one.
MONITOR_KEYWORDS = {"MONITOR", "MONITORDIR"}


def formatted(page):
    """The page as man shows it, and man's warnings."""
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                            env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
    return result.stdout, result.stderr


def source(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


class ManPages(unittest.TestCase):
    def test_each_page_formats_without_warnings(self):
        pages = glob.glob(os.path.join(MAN, "*.[1-9]"))
        self.assertGreaterEqual(len(pages), 1)
        for page in pages:
            with self.subTest(page=os.path.basename(page)):
                text, warnings = formatted(page)
                self.assertEqual(warnings, "")
                self.assertIn("NAME", text)

    def test_kiv_cfg_5_documents_every_keyword(self):
        table = source("doorkit/control_file.cc").split("kKeywords[] = {")[1].split("};")[0]
        keywords = set(re.findall(r'\{"([A-Z0-9]+)"', table)) | MONITOR_KEYWORDS
        self.assertIn("BBSTYPE", keywords)
        text, _ = formatted(os.path.join(MAN, "kiv.cfg.5"))
        section = text.split("\nKEYWORDS")[1].split("\nEXAMPLE")[0]
        # An entry's head stands at the paragraph's indent: the keywords in
        # capitals ("STATUS ON|OFF", "PORT1 .. PORT4 base irq"), then its value.
        documented = set()
        for line in re.findall(r"^ {7}(\S.*)$", section, re.M):
            head = []
            for word in line.split():
                if not re.fullmatch(r"[A-Z0-9.,|]+", word):
                    break
                head.append(word.rstrip(","))
            documented.update(head)
            for first, last in re.findall(r"([A-Z]+1) \.\. ([A-Z]+4)", " ".join(head)):
                documented.update(first[:-1] + str(n) for n in range(1, 5))
        self.assertEqual(keywords - documented, set())

    def test_kiv_1_documents_every_switch(self):
        table = source("doorkit/command_line.cc").split("kSwitches[] = {")[1].split("};")[0]
        letters = set(re.findall(r"\{'([A-Z])'", table))
        self.assertIn("F", letters)
        text, _ = formatted(os.path.join(MAN, "kiv.1"))
        options = text.split("OPTIONS")[1].split("COMM METHODS")[0]
        documented = set(re.findall(r"^ {7}/([A-Z])", options, re.M))
        documented |= set(re.findall(r", /([A-Z])\b", options))
        self.assertEqual(letters - documented, set())


if __name__ == "__main__":
    unittest.main(verbosity=2)
