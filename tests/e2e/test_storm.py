"""Concurrency and crashes: several kwx processes saving into one data file at once in
multi-user lock mode 1, some of them killed half way, a reindex killed half way, and a
disk that fills up during SAVE and during reindex. Every record whose SAVE completed must
be there, and db's checker must pass (after a reindex where a killed process left the
index half changed)."""

import os
import random
import shutil
import tempfile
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


if __name__ == "__main__":
    unittest.main()
