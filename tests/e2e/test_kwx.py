"""kwx in a real terminal, on a folder made only with kwxtool: dict load, config init,
help build and compile."""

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
# a customer file
schema CUST
  CUSTNO   N 6  key
  CUSTNAME A 30 key
end
location CUSTOMER CUST
"""

HELP = """\
@@H  Help
@@N  Press a key to go back.
"""

MENU = "; menu: runs past its last line\r\nDEFINE N~N~5\r\n  N = (1)\r\n  N = (N + 1)\r\n  N = (N + 1)\r\n"
PROG = "; prog\r\nDEFINE N~N~5\r\n  N = (7)\r\n"
SHELL = "; shell\r\n  DOS \"echo child says hi; sleep 1\"\r\n"
VERSION = "kwx 1.00 for Linux"


def tool(folder, *args):
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("kwxtool %s failed: %s%s" % (" ".join(args), r.stdout, r.stderr))


class KwxTerminalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kwx-e2e-")
        for name, text in (("schema.txt", SCHEMA), ("help.txt", HELP), ("MENU.SRC", MENU), ("PROG.SRC", PROG),
                           ("SHELL.SRC", SHELL)):
            with open(os.path.join(self.dir, name), "w", newline="") as f:
                f.write(text)
        tool(self.dir, "dict", "load", "schema.txt")
        tool(self.dir, "config", "init")
        tool(self.dir, "help", "build", "help.txt")
        tool(self.dir, "compile", "MENU.SRC")
        tool(self.dir, "compile", "PROG.SRC")
        tool(self.dir, "compile", "SHELL.SRC")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_ver_writes_the_version_line_and_ends(self):
        with PtyScreen([KWX, "VER"], cwd=self.dir) as t:
            self.assertEqual(t.wait_exit(), 0)
            self.assertIn(VERSION, t.text())
            self.assertEqual(t.mode_problems(), [])

    def test_running_past_the_end_reports_and_returns_to_the_menu(self):
        with PtyScreen([KWX, "PROG"], cwd=self.dir) as t:
            # PROG has one line: the error names line 2, the end line.
            self.assertTrue(t.wait_for(lambda s: s.line(22).startswith(
                "The end of the program was exceeded  Line #     2"), timeout=5), t.text())
            t.feed(KEYS["Enter"])
            # Then MENU runs, and runs past its own end after three lines.
            self.assertTrue(t.wait_for(lambda s: s.line(22).startswith(
                "The end of the program was exceeded  Line #     4"), timeout=5), t.text())
            t.proc.terminate()
            t.wait_exit()
            self.assertEqual(t.mode_problems(), [])

    def test_kwx_without_a_name_runs_the_menu(self):
        with PtyScreen([KWX], cwd=self.dir) as t:
            self.assertTrue(t.wait_for(lambda s: "Line #     4" in s.line(22), timeout=5), t.text())
            t.feed(KEYS["Enter"])  # the menu again, after the key
            t.pump(0.3)
            self.assertTrue(t.running())
            self.assertIn("Line #     4", t.line(22))

    def test_dos_hands_the_terminal_to_the_command_and_takes_it_back(self):
        with PtyScreen([KWX, "SHELL"], cwd=self.dir, extra_env={"COMSPEC": "/bin/sh"}) as t:
            self.assertTrue(t.wait_for(lambda s: "child says hi" in s.text(), timeout=5), t.text())
            # Back in kwx: its screen is drawn again and the program goes on to its end.
            self.assertTrue(t.wait_for(lambda s: s.line(22).startswith(
                "The end of the program was exceeded  Line #     2"), timeout=5), t.text())
            self.assertNotIn("child says hi", t.text())

    def test_missing_configuration_is_reported_and_the_terminal_restored(self):
        os.remove(os.path.join(self.dir, "KWX.OVL"))
        with PtyScreen([KWX], cwd=self.dir) as t:
            self.assertEqual(t.wait_exit(), 1)
            self.assertIn(" KWX.OVL not found or error while loading", t.text())
            self.assertEqual(t.mode_problems(), [])


if __name__ == "__main__":
    unittest.main()
