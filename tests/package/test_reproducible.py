"""Two builds of the Debian packages (packaging/build-deb, which make deb
runs) in different folders, at different depths, under different umasks and
time zones, give the same bytes: the .deb, its debug symbols and the source
package."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed import ROOT  # noqa: E402

BUILD_DEB = os.path.join(ROOT, "packaging", "build-deb")


def build(out, umask, zone):
    result = subprocess.run(["sh", "-c", 'umask %s && exec "$0" "$1"' % umask, BUILD_DEB, out],
                            capture_output=True, text=True, env=dict(os.environ, TZ=zone))
    if result.returncode != 0:
        raise AssertionError("build-deb failed:\n" + result.stdout[-4000:] + result.stderr[-4000:])


def packages(out):
    """{name: bytes} of the built files that must not depend on the build."""
    found = {}
    for pattern in ("*.deb", "*.dsc", "*.tar.xz"):
        for path in glob.glob(os.path.join(out, pattern)):
            with open(path, "rb") as f:
                found[os.path.basename(path)] = f.read()
    return found


class Reproducible(unittest.TestCase):
    def test_two_builds_in_different_folders_give_the_same_bytes(self):
        top = tempfile.mkdtemp(prefix="kivrepro.")
        self.addCleanup(shutil.rmtree, top, True)
        first = os.path.join(top, "a")
        second = os.path.join(top, "another", "folder", "deeper")
        build(first, "022", "UTC")
        build(second, "002", "Pacific/Kiritimati")

        ours, theirs = packages(first), packages(second)
        self.assertEqual(sorted(ours), sorted(theirs))
        self.assertTrue(any(name.endswith(".deb") and "dbgsym" not in name for name in ours))
        self.assertIn("kiv_%s.dsc" % self.version(first), ours)
        differing = sorted(name for name in ours if ours[name] != theirs[name])
        self.assertEqual(differing, [])

    @staticmethod
    def version(out):
        return os.path.basename(glob.glob(os.path.join(out, "kiv-*"))[0])[len("kiv-"):]


if __name__ == "__main__":
    unittest.main(verbosity=2)
