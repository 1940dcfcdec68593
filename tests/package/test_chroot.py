"""The Debian package on a fresh Debian system: debootstrap lays out a
minimal root of this machine's release from its archive, apt installs the
.deb there with what it depends on, the installed kiv-try serves a caller on
netkit's telnet client (telnet-ssl, in tmux on this machine) from the name
question to kiv's prompt and back, and a purge leaves none of the package's
files behind.

It takes a minute or more and the archive's packages, so it runs only with
KIV_CHROOT_TEST=1 (and as root, with debootstrap, tmux and telnet-ssl);
otherwise it exits 77, which ctest counts as skipped:

    KIV_CHROOT_TEST=1 ctest --test-dir build -R package.chroot --output-on-failure
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from installed import build_packages  # noqa: E402
from kiv_try_process import KivTryProcess  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

SKIPPED = 77
MIRROR = os.environ.get("KIV_CHROOT_MIRROR", "http://deb.debian.org/debian")


def release():
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


class CleanDebian(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="kivchroot.")
        build_packages(cls.top)
        cls.deb = [path for path in glob.glob(os.path.join(cls.top, "kiv_*.deb"))][0]
        cls.root = os.path.join(cls.top, "root")
        subprocess.run(["debootstrap", "--variant=minbase", release(), cls.root, MIRROR],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["mount", "-t", "proc", "proc", os.path.join(cls.root, "proc")],
                       check=True)
        cls.before = cls.packages()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", os.path.join(cls.root, "proc")])
        shutil.rmtree(cls.top, ignore_errors=True)

    @classmethod
    def chroot(cls, *argv):
        result = subprocess.run(["chroot", cls.root] + list(argv), capture_output=True, text=True,
                                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if result.returncode != 0:
            raise AssertionError("%s: %s%s" % (argv, result.stdout[-3000:], result.stderr[-3000:]))
        return result.stdout

    @classmethod
    def packages(cls):
        return set(cls.chroot("dpkg-query", "-W", "-f", "${Package}\n").split())

    def test_1_apt_installs_the_package_with_its_dependencies(self):
        shutil.copy(self.deb, os.path.join(self.root, "tmp", "kiv.deb"))
        self.chroot("apt-get", "update", "-qq")
        self.chroot("apt-get", "install", "-y", "-qq", "/tmp/kiv.deb")
        added = self.packages() - self.before
        print("installed beside kiv:", " ".join(sorted(added - {"kiv"})))
        self.assertIn("kiv", added)
        for program in ("kiv", "kivcfg", "kivmon", "kivz", "kiv-newdoor", "kiv-try"):
            self.assertTrue(os.access(os.path.join(self.root, "usr/bin", program), os.X_OK))

    def test_2_the_installed_kiv_try_serves_a_netkit_telnet_caller(self):
        server = KivTryProcess(["chroot", self.root, "/usr/bin/kiv-try", "--port", "0",
                                "--door", "/srv/kiv-try"])
        self.addCleanup(server.close)
        pane = TmuxPane(["telnet-ssl", "127.0.0.1", str(server.port)])
        self.addCleanup(pane.close)
        self.assertTrue(pane.wait_for_text("Your name:"), pane.text() + server.output())
        pane.type("Nick Netkit")
        pane.enter()
        self.assertTrue(pane.wait_for_text("1\\>", timeout=20), pane.text() + server.output())
        pane.type("dir")
        pane.enter()
        self.assertTrue(pane.wait_for_text("Volume in drive BBS is KIV"), pane.text())
        pane.type("exit")
        pane.enter()
        self.assertTrue(pane.wait_for_text("Connection closed by foreign host"), pane.text())
        self.assertIn("Thanks for trying KIV. Goodbye.", pane.text())
        self.assertEqual(server.stop(), 0, server.output())
        with open(os.path.join(self.root, "srv/kiv-try/kiv.log"), "rb") as f:
            self.assertIn(b"User Name : NICK NETKIT", f.read())

    def test_3_a_purge_leaves_none_of_its_files(self):
        shipped = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                 check=True).stdout
        files = [line.split()[-1].lstrip(".") for line in shipped.splitlines()
                 if not line.startswith("d")]
        self.chroot("apt-get", "purge", "-y", "-qq", "kiv")
        self.assertNotIn("kiv", self.packages())
        left = [path for path in files if os.path.lexists(self.root + path)]
        self.assertEqual(left, [])


def main():
    if os.environ.get("KIV_CHROOT_TEST") != "1":
        print("skipped: set KIV_CHROOT_TEST=1 to run it "
              "(a minute or more, and the archive's packages)")
        return SKIPPED
    missing = [tool for tool in ("debootstrap", "tmux", "telnet-ssl") if not shutil.which(tool)]
    if os.geteuid() != 0 or missing:
        print("skipped: needs root and", ", ".join(missing) or "nothing more")
        return SKIPPED
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.argv = sys.argv[:1]  # the build folder ctest passes is not needed
    sys.exit(main())
