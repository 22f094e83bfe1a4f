"""Drive a program in a pseudo-terminal and read its screen through pyte.

    with PtyScreen([path, "ARG"], cwd=folder) as term:
        term.wait_for(lambda t: "Ready" in t.text(), timeout=5)
        term.feed(b"\r")
        status = term.wait_exit(timeout=5)
        assert not term.mode_problems()

The program gets the slave side of a fresh pty as its standard input, output and error
and as its controlling terminal, TERM=xterm and the given size (80 x 25 unless told).
Output is fed to a pyte screen whenever the helper waits, so a program never blocks on a
full pty while a test is waiting for it. The helper keeps its own descriptor of the slave
open, so the terminal settings the program leaves behind can still be read after it ends.

Runs under the system interpreter (/usr/bin/python3), which sees Debian's python3-pyte.
"""

import errno
import fcntl
import os
import select
import struct
import subprocess
import termios
import time

import pyte

# pyte keeps private (DEC) modes shifted left by five bits.
_PRIVATE = 5
ALTERNATE_SCREEN_MODES = (47, 1047, 1049)
CURSOR_KEYS_MODE = 1  # DECCKM: application cursor keys
CURSOR_VISIBLE_MODE = 25  # DECTCEM

# What an xterm sends for the keys the system names.
KEYS = {
    "Enter": b"\r", "Esc": b"\x1b", "Tab": b"\t", "BackTab": b"\x1b[Z", "Backspace": b"\x7f",
    "Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
    "Home": b"\x1b[H", "End": b"\x1b[F", "PgUp": b"\x1b[5~", "PgDn": b"\x1b[6~",
    "Ins": b"\x1b[2~", "Del": b"\x1b[3~",
    "CtrlLeft": b"\x1b[1;5D", "CtrlRight": b"\x1b[1;5C",
    "F1": b"\x1bOP", "F2": b"\x1bOQ", "F3": b"\x1bOR", "F4": b"\x1bOS",
    "F5": b"\x1b[15~", "F6": b"\x1b[17~", "F7": b"\x1b[18~", "F8": b"\x1b[19~",
    "F9": b"\x1b[20~", "F10": b"\x1b[21~",
}


def ctrl(letter):
    """The byte a ctrl letter sends."""
    return bytes([ord(letter.upper()) & 0x1F])


class _Screen(pyte.Screen):
    """A pyte screen that answers the terminal's reports back to the program."""

    def __init__(self, cols, rows, reply):
        super().__init__(cols, rows)
        self._reply = reply

    def write_process_input(self, data):
        self._reply(data.encode() if isinstance(data, str) else data)


class PtyScreen:
    def __init__(self, argv, cwd=None, cols=80, rows=25, env=None, term="xterm", extra_env=None):
        """Starts argv. env replaces the environment (default: this process's), extra_env
        adds to it."""
        self.cols = cols
        self.rows = rows
        self.master, self.slave = os.openpty()
        self._set_size(cols, rows)
        # A well-defined starting point: the line discipline's normal cooked mode.
        attrs = termios.tcgetattr(self.slave)
        attrs[0] |= termios.ICRNL | termios.IXON
        attrs[1] |= termios.OPOST | termios.ONLCR
        attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.initial_termios = termios.tcgetattr(self.slave)
        flags = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, flags | os.O_NONBLOCK)

        self.screen = _Screen(cols, rows, self._reply)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()  # everything the program wrote, for diagnostics

        child_env = dict(os.environ if env is None else env)
        child_env.update(extra_env or {})
        child_env["TERM"] = term
        # Size comes from the pty; these would override it in curses programs.
        child_env.pop("LINES", None)
        child_env.pop("COLUMNS", None)

        def become_terminal_owner():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            list(argv),
            cwd=cwd,
            env=child_env,
            stdin=self.slave,
            stdout=self.slave,
            stderr=self.slave,
            start_new_session=True,
            preexec_fn=become_terminal_owner,
            close_fds=True,
        )

    # ---- life cycle ------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Ends the program if it still runs and releases the pty."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.master = self.slave = -1

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=5.0):
        """Waits for the program to end, reading its output meanwhile. Returns the exit
        status (negative: killed by that signal), or None when it still runs."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.proc.poll()
            if status is not None:
                self.pump(0.05)
                return status
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            self.pump(min(remaining, 0.05))

    # ---- input and output ------------------------------------------------------------

    def feed(self, data):
        """Types bytes (or a str, sent as UTF-8) at the program."""
        if isinstance(data, str):
            data = data.encode()
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.master, view)
                view = view[n:]
            except BlockingIOError:
                # The program is not reading yet: take its output so it can go on.
                self.pump(0.01)

    def _reply(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def pump(self, timeout=0.0):
        """Reads what the program has written, waiting up to timeout seconds for the first
        bytes. Returns the number of bytes read."""
        total = 0
        wait = timeout
        while True:
            ready, _, _ = select.select([self.master], [], [], max(wait, 0))
            if not ready:
                return total
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                return total
            except OSError as e:
                if e.errno == errno.EIO:
                    return total
                raise
            if not chunk:
                return total
            self.output += chunk
            self.stream.feed(chunk)
            total += len(chunk)
            wait = 0.0

    def wait_for(self, predicate, timeout=5.0):
        """Reads output until predicate(self) holds or timeout seconds pass. Returns whether
        it held. The predicate is also checked once after the program has ended."""
        deadline = time.monotonic() + timeout
        while True:
            self.pump(0)
            if predicate(self):
                return True
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            if not self.running():
                self.pump(0.05)
                return predicate(self)
            self.pump(min(remaining, 0.02))

    def wait_for_text(self, text, timeout=5.0):
        return self.wait_for(lambda t: text in t.text(), timeout)

    def resize(self, cols, rows):
        """Changes the terminal size; the program gets SIGWINCH."""
        self.cols, self.rows = cols, rows
        self.screen.resize(rows, cols)
        self._set_size(cols, rows)

    def _set_size(self, cols, rows):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    # ---- the screen ------------------------------------------------------------------

    def lines(self):
        """The screen as a list of rows (strings of the terminal's width), top first."""
        return list(self.screen.display)

    def line(self, row):
        """Row `row`, 0-based."""
        return self.screen.display[row]

    def text(self):
        return "\n".join(self.screen.display)

    def seen_lines(self):
        """The rows as a person sees them: a character drawn in its background colour (and
        not bold, which would brighten it) shows as a blank."""
        out = []
        for y in range(self.rows):
            row = self.screen.buffer[y]
            chars = []
            for x in range(self.cols):
                c = row[x]
                hidden = c.fg == c.bg and c.fg != "default" and not c.bold and not c.reverse
                chars.append(" " if hidden else (c.data or " "))
            out.append("".join(chars))
        return out

    def cell(self, row, col):
        """The pyte character at (row, col), 0-based: .data, .fg, .bg, .bold, .reverse ..."""
        return self.screen.buffer[row][col]

    def cursor(self):
        """The cursor as (row, col), 0-based."""
        return self.screen.cursor.y, self.screen.cursor.x

    def is_blank(self):
        return all(not row.strip() for row in self.screen.display)

    # ---- terminal modes --------------------------------------------------------------

    def mode_problems(self):
        """What the program left changed in the terminal, as a list of readable findings;
        empty when the line discipline and the screen modes are back to normal."""
        problems = []
        now = termios.tcgetattr(self.slave)
        names = ["iflag", "oflag", "cflag", "lflag", "ispeed", "ospeed"]
        for i, name in enumerate(names):
            if now[i] != self.initial_termios[i]:
                problems.append("termios %s is %#o, was %#o" % (name, now[i], self.initial_termios[i]))
        if now[6] != self.initial_termios[6]:
            problems.append("termios control characters changed")
        modes = self.screen.mode
        for m in ALTERNATE_SCREEN_MODES:
            if (m << _PRIVATE) in modes:
                problems.append("alternate screen (mode %d) still on" % m)
        if (CURSOR_KEYS_MODE << _PRIVATE) in modes:
            problems.append("application cursor keys still on")
        if self.screen.cursor.hidden or (CURSOR_VISIBLE_MODE << _PRIVATE) not in modes:
            problems.append("cursor left hidden")
        return problems

