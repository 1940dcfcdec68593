"""A program in a tmux pane: a real terminal emulator that the test types
into (text, or keys by tmux's names such as F7 and Escape) and whose screen
it reads back."""

import os
import shutil
import subprocess
import tempfile
import time


class TmuxPane:
    """A program in a detached tmux session of its own server; the pane stays
    after the program ends, so that its last screen can be read."""

    def __init__(self, command, columns=80, rows=25, cwd=None):
        self.dir = tempfile.mkdtemp(prefix="kive2e.tmux.")
        # A shell runs the program and keeps its exit status in a file: tmux
        # may tell the pane dead long before it has reaped the program (it
        # has been seen to leave it a zombie on a busy machine).
        self.status_file = os.path.join(self.dir, "status")
        command = ["sh", "-c", '"$@"; echo $? > "$0"', self.status_file] + list(command)
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g remain-on-exit on\nset -g status off\n")
        # -u and a UTF-8 locale: the pane shows UTF-8 whatever ctest's locale.
        self.base = ["tmux", "-u", "-S", os.path.join(self.dir, "socket"), "-f", conf]
        env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8")
        subprocess.run(self.base + ["new-session", "-d", "-s", "caller", "-x", str(columns),
                                    "-y", str(rows)] + command, check=True, env=env, cwd=cwd)

    def tmux(self, *args):
        return subprocess.run(self.base + list(args), check=True, capture_output=True,
                              text=True).stdout

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "caller")

    def final_text(self):
        """What the pane showed, scrolled-off lines included: once the program
        has ended, tmux may have moved its last screen into the history."""
        return self.tmux("capture-pane", "-p", "-S", "-", "-t", "caller")

    def rows(self):
        return [row.rstrip() for row in self.text().split("\n")]

    def coloured_rows(self):
        """The rows with the SGR sequences that colour them (capture-pane -e)."""
        return self.tmux("capture-pane", "-p", "-e", "-t", "caller").split("\n")

    def type(self, keys):
        self.tmux("send-keys", "-t", "caller", "-l", keys)

    def press(self, *keys):
        """Keys by tmux's names (F7, Escape, C-])."""
        self.tmux("send-keys", "-t", "caller", *keys)

    def enter(self):
        self.press("Enter")

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.text()):
                return True
            time.sleep(0.05)
        return False

    def wait_for_text(self, text, timeout=10.0):
        return self.wait_for(lambda screen: text in screen, timeout)

    def pane_format(self, name):
        return self.tmux("display-message", "-p", "-t", "caller", "#{%s}" % name).strip()

    def program_ended(self):
        return self.pane_format("pane_dead") == "1"

    def wait_end(self, timeout=10.0):
        """The program's exit status (128 + the signal's number when one
        killed it) once it has ended; None if it runs on."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.status_file) as f:
                    status = f.read().strip()
                if status:
                    return int(status)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        return None

    def pid(self):
        """The program's process id: the child of the pane's shell."""
        shell = int(self.pane_format("pane_pid"))
        with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
            return int(f.read().split()[0])

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)
