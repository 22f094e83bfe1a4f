"""A MENU program in a real terminal: its box characters and colours in the right cells,
arrow keys as xterm sends them (normal and application cursor mode), hot keys and Esc."""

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

SCHEMA = "schema CUST\n  CUSTNO N 6 key\nend\nlocation CUSTOMER CUST\n"

MENU = "\r\n".join([
    "; main menu",
    "DEFINE ITEMS~A~20~~3",
    "DEFINE CHOICE~N~2",
    "DEFINE TITLE~A~9",
    "  TITLE = (\"Main menu\")",
    "  ITEMS[1] = (\"Customers     0201C\")",
    "  ITEMS[2] = (\"Invoices      0202I\")",
    "  ITEMS[3] = (\"Leave         0203L\")",
    "  CLRSCR",
    "  MENU 25~8~5~30~0~ITEMS~CHOICE~3~14~BYE~~TITLE~N",
    "  MOUNT DONE",
    "  RET",
    "BYE: RUN \"EX\"",
    "\\S DONE",
    "You chose &",
    "\\",
    "CHOICE",
    "\\",
    "",
])

# Rows and columns (0-based) of the menu: the box from column 24 to 54 on rows 2 to 7, the
# items from column 26 on rows 3 to 5.
TOP, BOTTOM, LEFT, RIGHT, ITEM_COL = 2, 7, 24, 54, 26


def tool(folder, *args):
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("kwxtool %s failed: %s%s" % (" ".join(args), r.stdout, r.stderr))


class MenuTerminalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kwx-e2e-menu-")
        for name, text in (("schema.txt", SCHEMA), ("help.txt", "help\n"), ("MENU.SRC", MENU)):
            with open(os.path.join(self.dir, name), "w", newline="") as f:
                f.write(text)
        tool(self.dir, "dict", "load", "schema.txt")
        tool(self.dir, "config", "init")
        tool(self.dir, "help", "build", "help.txt")
        tool(self.dir, "compile", "MENU.SRC")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def bar_on(self, t, item):
        """The selection bar (the configured normal colours: grey on black) is on item
        1..3 and the other items are black on grey."""
        for n in range(1, 4):
            c = t.cell(TOP + n, ITEM_COL)
            want = ("white", "black") if n != item else ("black", "white")
            if (c.bg, c.fg) != want:
                return False
        return True

    def test_menu_box_colours_arrows_and_enter(self):
        with PtyScreen([KWX], cwd=self.dir) as t:
            self.assertTrue(t.wait_for_text("Main menu"), t.text())
            # The screen may arrive in several writes: wait for the box's last corner too.
            self.assertTrue(t.wait_for(lambda s: self.bar_on(s, 1) and s.cell(BOTTOM, RIGHT).data == "╝"),
                            t.text())
            # The double-line box and the title on its top border.
            self.assertEqual(t.cell(TOP, LEFT).data, "╔")
            self.assertEqual(t.cell(TOP, RIGHT).data, "╗")
            self.assertEqual(t.cell(BOTTOM, LEFT).data, "╚")
            self.assertEqual(t.cell(BOTTOM, RIGHT).data, "╝")
            self.assertEqual(t.line(TOP)[LEFT + 1:LEFT + 10], "Main menu")
            self.assertEqual(t.line(TOP)[LEFT + 10:RIGHT], "═" * 20)
            for r in range(TOP + 1, BOTTOM):
                self.assertEqual(t.cell(r, LEFT).data, "║")
                self.assertEqual(t.cell(r, RIGHT).data, "║")
            self.assertEqual(t.line(TOP + 1)[ITEM_COL:ITEM_COL + 9], "Customers")
            # The menu is drawn in the former reverse colours, inside and on the border.
            self.assertEqual((t.cell(BOTTOM - 1, LEFT + 3).bg, t.cell(TOP, LEFT).bg), ("white", "white"))
            # Down as xterm sends it, then up in application cursor mode, then down twice.
            t.feed(KEYS["Down"])
            self.assertTrue(t.wait_for(lambda s: self.bar_on(s, 2)), t.text())
            t.feed(b"\x1bOA")
            self.assertTrue(t.wait_for(lambda s: self.bar_on(s, 1)), t.text())
            t.feed(KEYS["Down"] + KEYS["Down"])
            self.assertTrue(t.wait_for(lambda s: self.bar_on(s, 3)), t.text())
            t.feed(KEYS["Up"] + KEYS["Enter"])
            self.assertTrue(t.wait_for(lambda s: s.line(0).startswith("You chose  2")), t.text())
            # The menu is gone: its box rows are blank again.
            self.assertTrue(t.wait_for(lambda s: s.line(TOP).strip() == ""), t.text())
            # The program's RET reports, a key returns to the menu, and Esc leaves.
            self.assertTrue(t.wait_for(lambda s: "return without gosub" in s.line(22)), t.text())
            t.feed(KEYS["Enter"])
            # The menu program starts again with its fields cleared: the bar on the first.
            self.assertTrue(t.wait_for(lambda s: self.bar_on(s, 1)), t.text())
            t.feed(KEYS["Esc"])
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.mode_problems(), [])

    def test_hot_key_chooses_at_once(self):
        with PtyScreen([KWX], cwd=self.dir) as t:
            self.assertTrue(t.wait_for(lambda s: self.bar_on(s, 1)), t.text())
            t.feed("l")
            self.assertTrue(t.wait_for(lambda s: s.line(0).startswith("You chose  3")), t.text())
            t.proc.terminate()
            t.wait_exit()


if __name__ == "__main__":
    unittest.main()
