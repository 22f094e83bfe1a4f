"""The installed kwx: `cmake --install` into a DESTDIR (what `make install` runs), then the
programs run from that tree through PATH as a user runs them; and the Debian package of
`make package`, taken apart and run the same way."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyscreen import PtyScreen  # noqa: E402

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PREFIX = "/usr/local"


def run(args, env, cwd=None, ok=True):
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if ok and r.returncode != 0:
        raise AssertionError(f"{' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")
    return r


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="kwx-destdir-")
        env = dict(os.environ, DESTDIR=cls.stage)
        run(["cmake", "--install", BUILD, "--prefix", PREFIX], env)
        cls.root = cls.stage + PREFIX
        # Only the installed programs are on the PATH, besides the system's.
        cls.env = dict(os.environ, PATH=os.path.join(cls.root, "bin") + ":/usr/bin:/bin")
        cls.env.pop("DESTDIR", None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kwx-installed-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_versions_without_a_terminal(self):
        for prog, said in (("kwx", "kwx 1.00\n"), ("kwxtool", "kwxtool 1.00\n"), ("banner", "banner (kwx) 1.00\n")):
            r = run([prog, "--version"], self.env)
            self.assertEqual(r.stdout, said)
            self.assertEqual(shutil.which(prog, path=self.env["PATH"]), os.path.join(self.root, "bin", prog))

    def test_starter_application_from_path_compiles_and_kwx_runs(self):
        app = os.path.join(self.work, "shop")
        r = run(["kwxtool", "new", app], self.env)
        self.assertEqual(r.stdout, "")
        # The installed starter files are what `kwxtool new` writes.
        starter = os.path.join(self.root, "share", "kwx", "starter")
        names = sorted(os.listdir(app))
        self.assertEqual(sorted(os.listdir(starter)), names)
        self.assertEqual(filecmp.cmpfiles(app, starter, names, shallow=False)[0], names)
        run(["kwxtool", "dict", "load", "schema.txt"], self.env, cwd=app)
        run(["kwxtool", "initialise", "CONTACT"], self.env, cwd=app)
        r = run(["kwxtool", "compile", "MENU.SRC", "ENTRY.SRC", "REPORT.SRC", "-o", "ALL.LST"], self.env, cwd=app)
        self.assertEqual((r.stdout, r.stderr), ("", ""))
        for p in ("MENU", "ENTRY", "REPORT"):
            self.assertTrue(os.path.exists(os.path.join(app, p + ".RUN")), p)
        with PtyScreen([os.path.join(self.root, "bin", "kwx"), "VER"], cwd=app) as t:
            self.assertEqual(t.wait_exit(), 0)
            self.assertIn("kwx 1.00 for Linux", t.text())
        r = run(["kwxtool", "check", "CONTACT"], self.env, cwd=app)
        self.assertIn("0 live", r.stdout)

    def test_sqlite_extension_is_installed_and_loads(self):
        if not os.path.exists(os.path.join(BUILD, "kwxsql.so")):
            self.skipTest("this build has no SQLite extension (sanitizer builds leave it out)")
        found = [os.path.join(d, f) for d, _, fs in os.walk(self.root) for f in fs if f == "kwxsql.so"]
        self.assertEqual(len(found), 1, found)
        if shutil.which("sqlite3"):
            r = subprocess.run(["sqlite3", ":memory:", ".load " + found[0][:-3], "select 1;"],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual((r.returncode, r.stdout.strip(), r.stderr), (0, "1", ""))

    def test_manual_pages_hold_each_commands_help_and_the_exit_status(self):
        man1 = os.path.join(self.root, "share", "man", "man1")
        self.assertEqual(sorted(os.listdir(man1)), ["banner.1", "kwx.1", "kwxtool.1"])
        with open(os.path.join(man1, "kwxtool.1")) as f:
            page = f.read()
        self.assertIn(".SH SYNOPSIS", page)
        for cmd in ("check", "compile", "dict", "new", "play", "reindex"):
            self.assertIn(".SS kwxtool " + cmd + "\n", page)
        self.assertIn("wrong usage", page)
        with open(os.path.join(man1, "kwx.1")) as f:
            self.assertIn("VER", f.read())

    def test_bash_completion_offers_commands_and_options(self):
        script = os.path.join(self.root, "share", "bash-completion", "completions", "kwxtool")
        cases = [(["kwxtool", "comp"], "compile"), (["kwxtool", "compile", "--s"], "--sym"),
                 (["kwxtool", "reindex", "--one"], "--one-by-one")]
        for words, want in cases:
            with self.subTest(words=words):
                line = ("source \"$1\"; COMP_WORDS=(\"${@:2}\"); COMP_CWORD=$(( $# - 2 )); _kwxtool; "
                        "printf '%s\\n' \"${COMPREPLY[@]}\"")
                r = run(["bash", "-c", line, "complete", script, *words], self.env)
                self.assertEqual(r.stdout.split(), [want])

    def test_installed_demo_prepares_from_share(self):
        folder = os.path.join(self.work, "demo")
        r = run([os.path.join(self.root, "share", "kwx", "kwx-demo"), "--prepare", "--dir", folder], self.env)
        self.assertIn("Loaded 300 customers", r.stdout)
        self.assertTrue(os.path.exists(os.path.join(folder, "MENU.RUN")))


@unittest.skipUnless(shutil.which("cpack") and shutil.which("dpkg-deb"), "cpack and dpkg-deb are needed")
class DebianPackage(unittest.TestCase):
    def test_package_declares_its_dependencies_and_runs_unpacked(self):
        with tempfile.TemporaryDirectory(prefix="kwx-deb-") as out:
            run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out], os.environ)
            debs = [n for n in os.listdir(out) if n.endswith(".deb")]
            self.assertEqual(len(debs), 1, os.listdir(out))
            deb = os.path.join(out, debs[0])
            info = run(["dpkg-deb", "--field", deb, "Package", "Version", "Depends"], os.environ).stdout
            self.assertIn("Package: kwx", info)
            self.assertIn("Version: 1.00", info)
            self.assertIn("libncursesw6", info)
            files = run(["dpkg-deb", "--contents", deb], os.environ).stdout
            for path in ("./usr/bin/kwx", "./usr/bin/kwxtool", "./usr/bin/banner", "./usr/share/man/man1/kwxtool.1",
                         "./usr/share/bash-completion/completions/kwxtool", "./usr/share/kwx/demo/MENU.SRC",
                         "./usr/share/kwx/starter/MENU.SRC", "./usr/share/kwx/kwx-demo"):
                self.assertIn(path + "\n", files)
            root = os.path.join(out, "root")
            run(["dpkg-deb", "--extract", deb, root], os.environ)
            r = run([os.path.join(root, "usr", "bin", "kwxtool"), "--version"], os.environ)
            self.assertEqual(r.stdout, "kwxtool 1.00\n")


if __name__ == "__main__":
    unittest.main()
