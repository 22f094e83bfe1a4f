"""Concurrency and crashes: several kwx processes saving into one data file at once in
multi-user lock mode 1, some of them killed half way, a reindex killed half way, and a
disk that fills up during SAVE and during reindex. Every record whose SAVE completed must
be there, and db's checker must pass with no reindex: a change a killed process left half
done is undone by the next user of the file."""

import os
import random
import resource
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
        self.mounts = []

    def tearDown(self):
        for mnt in self.mounts:
            subprocess.run(["umount", "-q", mnt], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_three_processes_save_and_update_at_once(self):
        n, m = 3, 300
        storm.prepare(self.dir, n, m)
        seconds, out = storm.run(self.dir, n)
        for p, (rc, text) in out.items():
            self.assertEqual(rc, 0, text)
        faults = storm.verify(self.dir, n, m)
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
                faults = storm.verify(folder, n, m, killed=set(killed))
                survivors = {p: text[-600:] for p, (rc, text) in out.items() if p not in killed}
                self.assertEqual(faults, [], f"killed {killed}; the others ended with {survivors}")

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

    def small_disk(self, size):
        """A folder on a tmpfs of the given size, or None when mounting is not permitted."""
        mnt = tempfile.mkdtemp(prefix="disk", dir=self.dir)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", mnt], capture_output=True)
        if r.returncode != 0:
            return None
        self.mounts.append(mnt)
        return mnt

    def limited(self, folder, args, limit):
        """Runs kwxtool with files limited to limit bytes (SIGXFSZ ignored, so that writes fail)."""
        def child():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return subprocess.run([storm.KWXTOOL, *args], cwd=folder, capture_output=True, text=True,
                              preexec_fn=child if limit else None)

    def test_disk_full_during_save(self):
        # The log lives off the small disk, so that SAVE is what meets the full disk.
        # Without a tmpfs the file size limit makes the master file's writes fail.
        # The smaller limits fill the key file first: during an update and during an add.
        for where, limit in (("tmpfs", 0), ("limit", 100000), ("limit", 17000), ("limit", 20000)):
            with self.subTest(where=where, limit=limit):
                folder = self.small_disk("256k") if where == "tmpfs" else os.path.join(self.dir, f"limit{limit}")
                if folder is None:
                    print("tmpfs cannot be mounted here (not permitted); the file size limit stands in")
                    continue
                os.makedirs(folder, exist_ok=True)
                storm.prepare(folder, 1, 20000)
                logs = os.path.join(self.dir, f"log-{where}{limit}")
                os.mkdir(logs)
                open(os.path.join(logs, "LOG1.TXT"), "w").close()
                os.symlink(os.path.join(logs, "LOG1.TXT"), os.path.join(folder, "LOG1.TXT"))
                r = self.limited(folder, ["play", "--max-steps", "2000000000", "STORM1"], limit)
                # The record's own message comes first; an index that could not take the
                # record follows with its own.
                self.assertTrue(any(m in r.stdout for m in ("master file write error", "key file write error")),
                                r.stdout)
                ok, report = storm.check(folder)
                self.assertTrue(ok, report)
                logged = storm.read_log(folder, 1)
                found = {key: cnt for _, key, cnt in storm.records(folder)}
                self.assertGreater(len(logged), 100)
                self.assertEqual(found, logged)

    def test_disk_full_during_reindex(self):
        # The new key file cannot be completed: the reindex says so, leaves no part of it,
        # and the old key file stays as it was.
        total = 40000
        for where, options in (("tmpfs", []), ("tmpfs", ["--one-by-one"]), ("limit", []), ("limit", ["--one-by-one"])):
            with self.subTest(where=where, options=options):
                folder = self.small_disk("4m") if where == "tmpfs" else os.path.join(self.dir, f"rlimit{len(options)}")
                if folder is None:
                    print("tmpfs cannot be mounted here (not permitted); the file size limit stands in")
                    continue
                os.makedirs(folder, exist_ok=True)
                storm.prepare(folder, 0, 1)
                storm.fill_master(folder, total)
                storm.tool(folder, "reindex", "STORM", "--count", str(total // 10))
                key = os.path.join(folder, "STORM.K")
                with open(key, "rb") as f:
                    old = f.read()
                if where == "tmpfs":
                    # Leave less room than the new key file needs.
                    st = os.statvfs(folder)
                    room = st.f_bavail * st.f_frsize
                    with open(os.path.join(folder, "FILLER"), "wb") as f:
                        f.write(b"x" * max(0, room - 200 * 1024))
                    r = self.limited(folder, ["reindex", "STORM", *options], 0)
                else:
                    r = self.limited(folder, ["reindex", "STORM", *options], 300 * 1024)
                self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("key file write error", r.stdout + r.stderr)
                with open(key, "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertFalse(os.path.exists(key + ".new"))
                ok, report = storm.check(folder)
                self.assertTrue(ok, report)
                self.assertEqual(storm.live(report), total // 10)
                if where == "tmpfs":
                    os.remove(os.path.join(folder, "FILLER"))
                    subprocess.run(["umount", folder])
                    self.mounts.remove(folder)


if __name__ == "__main__":
    unittest.main()
