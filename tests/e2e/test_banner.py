"""The real banner program in a pseudo-terminal under pyte."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyscreen import KEYS, PtyScreen  # noqa: E402

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
BANNER = os.path.join(BUILD, "banner", "banner")

# Glyphs of the title font whose shapes are fixed, as the first W + 1 columns of each row.
EXAMPLES = {
    "S": ["╔══ ", "╚═╗ ", "  ║ ", "══╝ "],
    "O": ["╔═╗ ", "║ ║ ", "║ ║ ", "╚═╝ "],
    "I": ["╦ ", "║ ", "║ ", "╩ "],
    "M": ["╔╗╔╗ ", "║╚╝║ ", "║  ║ ", "╩  ╩ "],
    "A": ["╔═╗ ", "║ ║ ", "╠═╣ ", "╩ ╩ "],
}
TITLE_LINES = [("BRESKALOMINE", 5, 18), ("TAVORINDELSKAMPURE", 11, 5)]


def glyph_width(c):
    return 1 if c == "I" else 4 if c in "MVW" else 3


def full_frame(t):
    lines = t.seen_lines()
    if lines[0] != "╔" + "═" * 78 + "╗" or lines[24] != "╚" + "═" * 78 + "╝":
        return False
    return all(line[0] == "║" and line[79] == "║" for line in lines[1:24])


def title_line_shown(t, text, row, col):
    """The example glyphs appear where the widths place them (row, col 1-based)."""
    lines = t.seen_lines()
    seen = 0
    for c in text:
        w = glyph_width(c)
        if c in EXAMPLES:
            for y, want in enumerate(EXAMPLES[c]):
                if lines[row - 1 + y][col - 1:col + w] != want:
                    return False
            seen += 1
        col += w + 1
    return seen > 0


def title_shown(t):
    return all(title_line_shown(t, *line) for line in TITLE_LINES)


def title_gone(t):
    # Nothing of the large letters is left in the rows they filled.
    lines = t.seen_lines()
    return all(lines[r][17:65].strip(" ") == "" for r in range(4, 8)) and all(
        lines[r][4:76].strip(" ") == "" for r in range(10, 14)
    )


class BannerInATerminal(unittest.TestCase):
    def setUp(self):
        if not os.access(BANNER, os.X_OK):
            self.fail("banner is not built at %s" % BANNER)
        self.cwd = tempfile.mkdtemp(prefix="kwx-banner-")

    def tearDown(self):
        leftovers = os.listdir(self.cwd)
        os.rmdir(self.cwd)
        self.assertEqual(leftovers, [], "banner writes no files")

    def test_title_then_key_wipes_closes_and_restores(self):
        with PtyScreen([BANNER], cwd=self.cwd) as t:
            shown = t.wait_for(lambda s: full_frame(s) and title_shown(s) and "Press any key" in s.text(), timeout=15)
            self.assertTrue(shown, "title screen not shown:\n" + t.text())
            self.assertIn("  Press any key to continue...  ", t.line(22))
            self.assertTrue(t.running(), "banner waits for a key")

            seen = set()

            def watch(s):
                if full_frame(s) and title_gone(s):
                    seen.add("wiped")
                if "wiped" in seen and not full_frame(s) and "╔" in "".join(s.seen_lines()):
                    seen.add("closing")
                return not s.running() and s.is_blank()

            key_time = time.monotonic()
            t.feed(b"x")
            done = t.wait_for(watch, timeout=3.0)
            status = t.wait_exit(timeout=max(0.0, 3.0 - (time.monotonic() - key_time)))
            elapsed = time.monotonic() - key_time
            self.assertTrue(done, "screen not cleared within 3 s of the key:\n" + t.text())
            self.assertEqual(status, 0, "banner still running or failed after %.2f s" % elapsed)
            self.assertLessEqual(elapsed, 3.0)
            self.assertIn("wiped", seen, "the title was never wiped with the frame in place")
            self.assertIn("closing", seen, "no closing frames were seen")
            self.assertEqual(t.mode_problems(), [])

    def test_any_key_will_do(self):
        # A function key arrives as an escape sequence; it ends the wait as well.
        with PtyScreen([BANNER], cwd=self.cwd) as t:
            self.assertTrue(t.wait_for_text("Press any key", timeout=15), t.text())
            t.feed(KEYS["F1"])
            self.assertEqual(t.wait_exit(timeout=3.0), 0)
            self.assertTrue(t.is_blank(), t.text())
            self.assertEqual(t.mode_problems(), [])

    def test_interrupt_gives_the_terminal_back(self):
        with PtyScreen([BANNER], cwd=self.cwd) as t:
            self.assertTrue(t.wait_for_text("Press any key", timeout=15), t.text())
            t.proc.terminate()
            status = t.wait_exit(timeout=3.0)
            self.assertIsNotNone(status)
            self.assertEqual(t.mode_problems(), [])

    def test_command_line(self):
        ok = subprocess.run([BANNER, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(ok.returncode, 0)
        self.assertIn("usage: banner", ok.stdout)
        bad = subprocess.run([BANNER, "MENU"], capture_output=True, text=True, timeout=10)
        self.assertNotEqual(bad.returncode, 0)
        self.assertEqual(len(bad.stderr.strip().splitlines()), 1, bad.stderr)
        piped = subprocess.run([BANNER], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
        self.assertNotEqual(piped.returncode, 0)
        self.assertIn("terminal", piped.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
