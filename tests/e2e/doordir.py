"""A door directory as a BBS lays it out for one call: the demo door's files,
a control file and a drop file, written with DOS line ends."""

import os
import shutil
import struct
import subprocess
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

DOOR_SYS = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Joe Caller",
            "Springfield", "555-1212", "555-1313", "secret", "100", "12", "01/01/95",
            "2700", "45", "GR"]
DORINFO1_DEF = ["KIV TEST BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", "0", "ann",
                "Other", "Somewhere", "1", "100", "45"]


def config_bytes(base="users\\", next_id=1, log_users=1, max_user_size=10000000):
    """kiv.dat's record: base user directory, MaxUserSize, the log switch."""
    text = base.encode("latin-1")
    return (bytes([len(text)]) + text + bytes(255 - len(text)) +
            struct.pack("<BiBH", 0, max_user_size, log_users, next_id))


def user_bytes(name, user_id):
    """One record of kivuser.dat."""
    text = name.encode("latin-1")
    return bytes([len(text)]) + text + bytes(255 - len(text)) + struct.pack("<HB", user_id, 0)


def dos_lines(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class DoorDirectory:
    def __init__(self, drop_name, drop_lines, config):
        self.path = tempfile.mkdtemp(prefix="kive2e.")
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), self.path],
                       check=True)
        self.write("kiv.cfg", dos_lines(config))
        self.write(drop_name, dos_lines(drop_lines))

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
