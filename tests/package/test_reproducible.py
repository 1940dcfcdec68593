"""Two builds of the Debian packages (packaging/build-deb, which make deb
runs) of one copy of the tree in different folders, at different depths,
under different umasks and time zones, give the same bytes: the .deb, its
debug symbols and the source package."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed import ROOT  # noqa: E402



def snapshot(tree):
    """The source tree as build-deb takes it, copied once, so that both
    builds see the same files however the tree is worked on meanwhile."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:  # not a git checkout: all but the build folders
        shutil.copytree(ROOT, tree, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if n.startswith("build")]
                        if folder == ROOT else [])
        return
    os.makedirs(tree)
    archive = tree + ".tar"
    subprocess.run(["tar", "-C", ROOT, "--null", "-T", "-", "--ignore-failed-read", "-cf",
                    archive], input=listed.stdout, check=True, capture_output=True)
    subprocess.run(["tar", "-C", tree, "-xf", archive], check=True)


def build(tree, out, umask, zone):
    build_deb = os.path.join(tree, "packaging", "build-deb")
    result = subprocess.run(["sh", "-c", 'umask %s && exec "$0" "$1"' % umask, build_deb, out],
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
        tree = os.path.join(top, "tree")
        snapshot(tree)
        first = os.path.join(top, "a")
        second = os.path.join(top, "another", "folder", "deeper")
        build(tree, first, "022", "UTC")
        build(tree, second, "002", "Pacific/Kiritimati")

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
