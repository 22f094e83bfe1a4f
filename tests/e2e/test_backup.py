"""kwxtool backup while several processes save records of one file in multi-user mode (one
of them killed half way), and kwxtool restore, refused while a program has the files open."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import storm  # noqa: E402

PROCESSES = 3
COUNT = 400


class BackupTest(unittest.TestCase):
    def test_backups_during_saves_are_consistent_and_restore_waits_for_the_users(self):
        with tempfile.TemporaryDirectory(prefix="kwx-backup-") as d:
            live = os.path.join(d, "live")
            os.mkdir(live)
            storm.prepare(live, PROCESSES, COUNT)
            procs = {p: storm.start(live, p) for p in range(1, PROCESSES + 1)}
            copies = []
            killed = False
            try:
                while any(p.poll() is None for p in procs.values()) and len(copies) < 8:
                    copy = os.path.join(d, f"copy{len(copies)}")
                    storm.tool(live, "backup", copy)
                    copies.append(copy)
                    if not killed and len(copies) == 2:
                        procs[1].send_signal(signal.SIGKILL)  # may leave a change half done
                        killed = True
                    if len(copies) == 1:  # the others still save: their files are open
                        r = storm.tool(copies[0], "restore", copies[0], "--dir", live, ok=False)
                        self.assertEqual(r.returncode, 1)
                        self.assertIn("is open in another program", r.stderr)
                    time.sleep(0.05)
            finally:
                for p in procs.values():
                    p.communicate()
            self.assertGreaterEqual(len(copies), 2)
            final = os.path.join(d, "final")
            storm.tool(live, "backup", final)
            for copy in copies + [final]:
                for name in ("STORM", "KWXDICT", "KWXFILE"):
                    ok, report = storm.check(copy) if name == "STORM" else (True, "")
                    self.assertTrue(ok, f"{copy}: {report}")
                    r = storm.tool(copy, "check", name, ok=False)
                    self.assertEqual(r.returncode, 0, f"{copy} {name}: {r.stdout}{r.stderr}")
                keys = [k for _, k, _ in storm.records(copy)]
                self.assertEqual(len(keys), len(set(keys)), copy)
                self.assertTrue(os.path.exists(os.path.join(copy, "KWX.OVL")), copy)
                self.assertFalse(os.path.exists(os.path.join(copy, "STORM.K.undo")), copy)
            # Taken when all had ended, the last copy holds every record as the folder does.
            self.assertEqual(storm.verify(live, PROCESSES, COUNT, killed=(1,)), [])
            self.assertEqual(storm.records(final), storm.records(live))

            # Back to the first copy once nobody works; the change log of the replaced files goes.
            first = sorted(storm.records(copies[0]))
            storm.tool(live, "restore", copies[0])
            self.assertEqual(sorted(storm.records(live)), first)
            self.assertEqual(storm.check(live)[0], True)
            self.assertFalse(os.path.exists(os.path.join(live, "STORM.K.undo")))

    def test_usage_and_refusals(self):
        with tempfile.TemporaryDirectory(prefix="kwx-backup-") as d:
            storm.tool(d, "config", "init")
            cases = [(["backup"], 2, "name the backup folder"), (["backup", "x", "--bogus"], 2, "unknown option"),
                     (["backup", "copy"], 1, "no master and key files"),
                     (["restore", "nothere"], 1, "is not a folder"), (["restore", "empty"], 1, "holds no backup"),
                     (["restore", "."], 1, "the folder it would go back into")]
            os.makedirs(os.path.join(d, "empty"))
            for args, rc, said in cases:
                with self.subTest(args=args):
                    r = storm.tool(d, *args, ok=False)
                    self.assertEqual(r.returncode, rc, r.stderr)
                    self.assertIn(said, r.stderr)
            os.makedirs(os.path.join(d, "full"))
            open(os.path.join(d, "full", "x"), "w").close()
            with open(os.path.join(d, "app.txt"), "w") as f:
                f.write(storm.SCHEMA)
            storm.tool(d, "dict", "load", "app.txt")
            r = storm.tool(d, "backup", "full", ok=False)
            self.assertEqual(r.returncode, 1)
            self.assertIn("is not empty", r.stderr)


if __name__ == "__main__":
    unittest.main()
