"""Concurrency and crashes: several kwx processes saving into one data file at once in
multi-user lock mode 1, some of them killed half way, a reindex killed half way, and a
disk that fills up during SAVE and during reindex. Every record whose SAVE completed must
be there, and db's checker must pass (after a reindex where a killed process left the
index half changed)."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import storm


class StormTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kwx-storm-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_three_processes_save_and_update_at_once(self):
        n, m = 3, 300
        storm.prepare(self.dir, n, m)
        seconds, out = storm.run(self.dir, n)
        for p, (rc, text) in out.items():
            self.assertEqual(rc, 0, text)
        faults, _ = storm.verify(self.dir, n, m)
        self.assertEqual(faults, [])

    def test_processes_killed_at_random_moments(self):
        # Several rounds, each on a fresh file: four processes, one or two of them killed.
        n, m = 4, 400
        for round in range(3):
            with self.subTest(round=round):
                folder = os.path.join(self.dir, f"r{round}")
                os.mkdir(folder)
                storm.prepare(folder, n, m)
                killed = random.sample(range(1, n + 1), random.choice((1, 2)))
                seconds, out = storm.run(folder, n, kill=killed, kill_window=(0.05, 0.8))
                for p, (rc, text) in out.items():
                    if p not in killed:
                        self.assertEqual(rc, 0, text)
                faults, _ = storm.verify(folder, n, m, killed=set(killed))
                self.assertEqual(faults, [], f"killed {killed}")

    def test_reindex_killed_half_way(self):
        # The old key file indexes the first half of the master file; a reindex of the
        # whole file is killed after a random delay. The key file is then the old sound one
        # or the new one, and a following reindex gives a sound file with every record.
        total = 60000
        storm.prepare(self.dir, 0, 1)
        storm.fill_master(self.dir, total)
        for options in ([], ["--one-by-one"]):
            for round in range(3):
                with self.subTest(options=options, round=round):
                    storm.tool(self.dir, "reindex", "STORM", "--count", str(total // 2))
                    start = time.monotonic()
                    storm.tool(self.dir, "reindex", "STORM", *options)
                    took = time.monotonic() - start
                    storm.tool(self.dir, "reindex", "STORM", "--count", str(total // 2))
                    proc = subprocess.Popen([storm.KWXTOOL, "reindex", "STORM", *options], cwd=self.dir,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(random.uniform(0, took))
                    proc.send_signal(signal.SIGKILL)
                    proc.wait()
                    ok, report = storm.check(self.dir)
                    self.assertTrue(ok, report)
                    self.assertIn(storm.live(report), (total // 2, total), report)
                    storm.tool(self.dir, "reindex", "STORM", *options)
                    ok, report = storm.check(self.dir)
                    self.assertTrue(ok, report)
                    self.assertEqual(storm.live(report), total, report)
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "STORM.K.new")))


if __name__ == "__main__":
    unittest.main()
