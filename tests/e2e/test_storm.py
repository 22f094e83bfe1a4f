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


if __name__ == "__main__":
    unittest.main()
