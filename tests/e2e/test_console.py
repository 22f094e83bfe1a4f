"""The terminal console in a pseudo-terminal: glyphs, key decoding of xterm and the linux
console, the too-small message, and the terminal given back on every way out."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyscreen import KEYS, PtyScreen  # noqa: E402

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROBE = os.path.join(BUILD, "tests", "platform", "console_probe")


def started(t):
    # The whole first screen, up to its last row: output may reach the pty in pieces.
    return t.wait_for(lambda s: s.line(0).startswith("CONSOLE PROBE") and s.line(24).startswith("BOTTOM"),
                      timeout=5)


def key_shown(t, data, expect):
    t.feed(data)
    return t.wait_for(lambda s: s.line(2).startswith("KEY " + expect), timeout=3)


class ConsoleTest(unittest.TestCase):
    def test_screen_cells_show_code_page_437_glyphs(self):
        with PtyScreen([PROBE]) as t:
            self.assertTrue(started(t), t.text())
            self.assertTrue(t.wait_for(lambda s: s.line(1).startswith("╔══╗ é ☺"), timeout=5), t.line(1))
            self.assertTrue(t.line(24).startswith("BOTTOM"))
            t.feed(b"q")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.mode_problems(), [])

    def test_xterm_keys(self):
        cases = [
            ("F1", "00 3B"), ("F5", "00 3F"), ("F10", "00 44"), ("Up", "00 48"), ("Left", "00 4B"),
            ("Home", "00 47"), ("End", "00 4F"), ("PgUp", "00 49"), ("PgDn", "00 51"),
            ("Ins", "00 52"), ("Del", "00 53"), ("CtrlLeft", "00 73"), ("CtrlRight", "00 74"),
            ("BackTab", "00 0F"), ("Backspace", "08 0E"), ("Tab", "09 0F"), ("Enter", "0D 1C"),
            ("Esc", "1B 01"),
        ]
        with PtyScreen([PROBE]) as t:
            self.assertTrue(started(t))
            for name, expect in cases:
                self.assertTrue(key_shown(t, KEYS[name], expect), "%s: %s" % (name, t.line(2)))
                t.feed(b"x")  # a different key between, so each answer is new
                self.assertTrue(t.wait_for(lambda s: s.line(2).startswith("KEY 78"), timeout=3))
            t.feed(b"q")
            self.assertEqual(t.wait_exit(), 0)

    def test_linux_console_keys(self):
        cases = [(b"\x1b[[A", "00 3B"), (b"\x1b[[E", "00 3F"), (b"\x1b[1~", "00 47"),
                 (b"\x1b[4~", "00 4F"), (b"\x1b[21~", "00 44"), (b"\x7f", "08 0E")]
        with PtyScreen([PROBE], term="linux") as t:
            self.assertTrue(started(t))
            for data, expect in cases:
                self.assertTrue(key_shown(t, data, expect), "%r: %s" % (data, t.line(2)))
                t.feed(b"x")
                self.assertTrue(t.wait_for(lambda s: s.line(2).startswith("KEY 78"), timeout=3))
            t.feed(b"q")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.mode_problems(), [])

    def test_terminal_restored_on_signals_and_crash(self):
        for how in ("SIGINT", "SIGTERM", "SIGHUP", "crash"):
            with PtyScreen([PROBE]) as t:
                self.assertTrue(started(t))
                if how == "crash":
                    t.feed(b"c")
                else:
                    t.proc.send_signal(getattr(signal, how))
                status = t.wait_exit()
                self.assertIsNotNone(status, how)
                self.assertLess(status, 0, how)  # it died of the signal, after restoring
                self.assertEqual(t.mode_problems(), [], how)

    def test_too_small_terminal_gets_a_message_until_enlarged(self):
        with PtyScreen([PROBE], cols=60, rows=20) as t:
            self.assertTrue(t.wait_for(lambda s: "at least 80 x 25" in s.text(), timeout=5), t.text())
            t.resize(80, 25)
            self.assertTrue(started(t), t.text())
            self.assertTrue(t.line(24).startswith("BOTTOM"))
            t.feed(b"q")
            self.assertEqual(t.wait_exit(), 0)

    def test_an_80_by_24_terminal_is_asked_to_grow_and_the_message_waits_otherwise(self):
        # A terminal that grows on the request: the screen starts at once.
        with PtyScreen([PROBE], cols=80, rows=24) as t:
            self.assertTrue(t.wait_for(lambda s: b"\x1b[8;25;80t" in s.output, timeout=5))
            t.resize(80, 25)
            self.assertTrue(started(t), t.text())
            t.feed(b"q")
            self.assertEqual(t.wait_exit(), 0)
        # One that stays small: the message, broken between words to its width.
        with PtyScreen([PROBE], cols=30, rows=20) as t:
            self.assertTrue(t.wait_for(lambda s: "enlarge it." in s.text(), timeout=5), t.text())
            self.assertIn(b"\x1b[8;25;80t", t.output)
            shown = [line.rstrip() for line in t.lines() if line.strip()]
            self.assertEqual(" ".join(shown), "kwx needs a terminal of at least 80 x 25; this one is 30 x 20. "
                                              "Please enlarge it.")
            self.assertTrue(all(not line.startswith(" ") for line in shown), shown)
            t.resize(80, 25)
            self.assertTrue(started(t), t.text())
            t.feed(b"q")
            self.assertEqual(t.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
