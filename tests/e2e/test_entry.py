"""Typing into an entry screen in a real terminal: the byte sequences of xterm and of the
linux console reach the field entry editor, the field under entry is highlighted, the
cursor stands in the right cell, and the finished values are shown in place."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyscreen import KEYS, PtyScreen  # noqa: E402

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
KWX = os.path.join(BUILD, "engine", "kwx")
KWXTOOL = os.path.join(BUILD, "tools", "kwxtool")

SCHEMA = """\
schema CUST
  CUSTNO   N 6  key
end
location CUSTOMER CUST
"""

HELP = """\
@@H  Entry help
@@N  Press a key to go back.
"""

# Three fields at column 10 of rows 5, 6 and 7; a mark painted at column 9 of row 5.
ENTRY = "\r\n".join([
    "; entry screen",
    "DEFINE NAME~A~10",
    "DEFINE AMT~N~5~2",
    "DEFINE DAY~D",
    "DEFINE CH~A~1",
    "DEFINE AT~A~1",
    "  CH = (\">\")",
    "  AT = (%7)",
    "  SCRCHR 9~5~CH~AT~S",
    "  ENTER NAME~~~~N~N~N~10~5",
    "  ENTER AMT~~~~N~N~N~10~6",
    "  ENTER DAY~~~~N~N~N~10~7",
    "  RET",
    "",
])
MENU = "; menu\r\nDEFINE N~N~5\r\n  N = (1)\r\n"
END_LINE = "return without gosub  Line #     7"

# The linux console's own sequences where they differ from xterm's.
LINUX = dict(KEYS, F1=b"\x1b[[A", Home=b"\x1b[1~", End=b"\x1b[4~")


def tool(folder, *args):
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("kwxtool %s failed: %s%s" % (" ".join(args), r.stdout, r.stderr))


class EntryTerminalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kwx-e2e-entry-")
        for name, text in (("schema.txt", SCHEMA), ("help.txt", HELP), ("ENTRY.SRC", ENTRY), ("MENU.SRC", MENU)):
            with open(os.path.join(self.dir, name), "w", newline="") as f:
                f.write(text)
        tool(self.dir, "dict", "load", "schema.txt")
        tool(self.dir, "config", "init")
        tool(self.dir, "help", "build", "help.txt")
        tool(self.dir, "compile", "ENTRY.SRC")
        tool(self.dir, "compile", "MENU.SRC")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def reversed_cells(self, t, row, first, count):
        """Whether the cells show the reverse attribute (70h: black on light grey)."""
        cells = [t.cell(row, c) for c in range(first, first + count)]
        return all(c.bg not in ("default", "black") or c.reverse for c in cells)

    def type_the_screen(self, term, keys):
        with PtyScreen([KWX, "ENTRY"], cwd=self.dir, term=term) as t:
            # The name field waits, reversed over its ten cells, the cursor on its first cell.
            self.assertTrue(t.wait_for(lambda s: s.cursor() == (4, 9) and self.reversed_cells(s, 4, 9, 10),
                                       timeout=5), t.text())
            self.assertEqual(t.line(4)[8], ">")
            self.assertFalse(self.reversed_cells(t, 4, 19, 1))

            # Typing, Backspace (DEL), left arrow and Delete (both delete left), Enter.
            t.feed(b"Smitx" + keys["Backspace"] + b"hh" + keys["Left"] + keys["Del"] + b"h")
            self.assertTrue(t.wait_for(lambda s: s.line(4)[9:19] == "Smith     " and s.cursor() == (4, 14),
                                       timeout=5), t.text())
            t.feed(keys["End"])  # a trap-only key without a trap: refused, nothing changes
            t.feed(keys["Enter"])

            # The amount: a template with the cursor on the point.
            self.assertTrue(t.wait_for(lambda s: s.cursor() == (5, 12) and s.line(5)[9:15] == "   .  ",
                                       timeout=5), t.text())
            self.assertTrue(self.reversed_cells(t, 5, 9, 6))
            # Finished fields are shown in the normal attribute (field highlight flag N).
            self.assertEqual(t.line(4)[9:19], "Smith     ")
            self.assertFalse(self.reversed_cells(t, 4, 9, 10))
            t.feed(b"12.5" + keys["Enter"])

            # The date: F1 shows the help screen, a key brings the entry back.
            self.assertTrue(t.wait_for(lambda s: s.cursor() == (6, 9) and s.line(6)[9:19] == "  /  /    ",
                                       timeout=5), t.text())
            t.feed(keys["F1"])
            self.assertTrue(t.wait_for(lambda s: "Entry help" in s.line(0) and
                                       s.line(24).startswith("Press any key to continue"), timeout=5), t.text())
            t.feed(b"x")
            self.assertTrue(t.wait_for(lambda s: s.line(6)[9:19] == "  /  /    " and s.cursor() == (6, 9),
                                       timeout=5), t.text())
            # An impossible date is refused, the cursor staying in the field.
            t.feed(b"02302003" + keys["Enter"])
            self.assertTrue(t.wait_for(lambda s: s.line(6)[9:19] == "02/30/2003", timeout=5), t.text())
            t.pump(0.3)  # time for a wrongly taken Enter to move on
            self.assertEqual(t.line(6)[9:19], "02/30/2003")
            self.assertEqual(t.cursor()[0], 6)
            self.assertLess(t.cursor()[1], 19)
            t.feed(ctrl_u() + b"12252003" + keys["Enter"])

            self.assertTrue(t.wait_for(lambda s: s.line(22).startswith(END_LINE), timeout=5), t.text())
            self.assertEqual(t.line(5)[9:15], " 12.50")
            self.assertEqual(t.line(6)[9:19], "12/25/2003")
            self.assertEqual(t.line(4)[9:19], "Smith     ")
            t.proc.terminate()
            t.wait_exit()
            self.assertEqual(t.mode_problems(), [])

    def test_xterm(self):
        self.type_the_screen("xterm", KEYS)

    def test_linux_console(self):
        self.type_the_screen("linux", LINUX)


def ctrl_u():
    return b"\x15"


if __name__ == "__main__":
    unittest.main()
