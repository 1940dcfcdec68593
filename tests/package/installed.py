"""What an installation of KIV lays out, and a door directory snapshot, for
the tests of `make install` and of the Debian package."""

import os
import subprocess

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(ROOT, "door")
SAMPLE_FILES = ("help.txt", "kiv.cfg", "kiv.dat")

# Below the prefix. The sysop's monitor, kivmon, joins them where the tree
# builds it.
EXPECTED_FILES = {
    "bin/kiv", "bin/kivcfg", "bin/kivz", "bin/kiv-newdoor", "bin/kiv-try",
    "share/man/man1/kiv.1.gz", "share/man/man1/kivcfg.1.gz", "share/man/man1/kivz.1.gz",
    "share/man/man1/kiv-newdoor.1.gz", "share/man/man1/kiv-try.1.gz", "share/man/man5/kiv.5.gz",
    "share/man/man5/kiv.cfg.5.gz",
    "share/kiv/door/kiv.cfg", "share/kiv/door/kiv.dat", "share/kiv/door/help.txt",
    "share/doc/kiv/README.md", "share/doc/kiv/copyright", "share/doc/kiv/changelog.gz",
    "lib/systemd/system/kiv-try.socket", "lib/systemd/system/kiv-try@.service",
}
OPTIONAL_FILES = {"bin/kivmon", "share/man/man1/kivmon.1.gz"}
EXECUTABLES = {"bin/kiv", "bin/kivcfg", "bin/kivz", "bin/kiv-newdoor", "bin/kiv-try"}
# The Debian package compresses the README (debhelper does so with every
# document over 4 KiB) and carries its lintian overrides.
PACKAGE_FILES = (EXPECTED_FILES - {"share/doc/kiv/README.md"}) | {
    "share/doc/kiv/README.md.gz", "share/lintian/overrides/kiv"}


def files_below(top):
    """Every file below top, as paths relative to it."""
    found = set()
    for folder, _, names in os.walk(top):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), top))
    return found


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def assert_sample_copy(test, folder):
    """folder holds the sample door's files, byte for byte."""
    for name in SAMPLE_FILES:
        test.assertEqual(read_bytes(os.path.join(folder, name)),
                         read_bytes(os.path.join(SAMPLE, name)), name)


def snapshot(top):
    """The names, contents and modification times of everything below top."""
    state = {}
    for folder, dirs, names in os.walk(top):
        for name in dirs + names:
            path = os.path.join(folder, name)
            content = None if os.path.isdir(path) else read_bytes(path)
            state[os.path.relpath(path, top)] = (content, os.stat(path).st_mtime_ns)
    return state


def built_version(kiv):
    """The version the built kiv reports: "kiv 0.1.0" gives "0.1.0"."""
    out = subprocess.run([kiv, "--version"], capture_output=True, text=True, check=True).stdout
    return out.split()[1]


def unit_settings(path):
    """A systemd unit's settings as {key: value}, the last of a repeated key."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", ";", "[")):
                key, _, value = line.partition("=")
                settings[key.strip()] = value.strip()
    return settings


def build_packages(out):
    """packaging/build-deb into out, which make deb runs: the source package,
    the .deb and its debug symbols."""
    result = subprocess.run([os.path.join(ROOT, "packaging", "build-deb"), out],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("build-deb failed:\n" + result.stdout[-4000:] + result.stderr[-4000:])
