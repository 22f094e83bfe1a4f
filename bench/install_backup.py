#!/usr/bin/python3
"""Figures for running kwx on a server: the Debian package's size and the time to install
its files, and the time of kwxtool backup on the demo's files and on a file of 1,000,000
records (written straight into the master file, then indexed by kwxtool reindex).

    bench/install_backup.py [BUILD]      (default build; after make build)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
os.environ["KWX_BUILD"] = BUILD
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import storm  # noqa: E402

RECORDS = 1_000_000


def timed(args, **kw):
    t0 = time.monotonic()
    subprocess.run(args, check=True, capture_output=True, **kw)
    return time.monotonic() - t0


def size_of(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


with tempfile.TemporaryDirectory(prefix="kwx-bench-") as d:
    timed(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", d])
    deb = [n for n in os.listdir(d) if n.endswith(".deb")][0]
    print(f"package {deb}: {os.path.getsize(os.path.join(d, deb)) / 1024:.0f} KiB")
    t = timed(["dpkg-deb", "--extract", os.path.join(d, deb), os.path.join(d, "root")])
    print(f"unpacking its files: {t * 1000:.0f} ms")
    t = timed(["cmake", "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=os.path.join(d, "dest")))
    print(f"make install into a DESTDIR: {t * 1000:.0f} ms")

    demo = os.path.join(d, "demo")
    subprocess.run([os.path.join(HERE, "..", "scripts", "demo"), "--prepare", "--build", BUILD, "--dir", demo],
                   check=True, capture_output=True)
    t = timed([storm.KWXTOOL, "backup", os.path.join(d, "demo-copy"), "--dir", demo])
    print(f"backup of the demo's files ({size_of(os.path.join(d, 'demo-copy')) / 1e6:.1f} MB): {t * 1000:.0f} ms")

    big = os.path.join(d, "big")
    os.mkdir(big)
    storm.prepare(big, 0, 0)
    storm.fill_master(big, RECORDS)
    storm.tool(big, "reindex", "STORM", "--count", str(RECORDS))
    t = timed([storm.KWXTOOL, "backup", os.path.join(d, "big-copy"), "--dir", big])
    print(f"backup of {RECORDS:,} records ({size_of(os.path.join(d, 'big-copy')) / 1e6:.0f} MB): {t:.2f} s")
    shutil.rmtree(big)
