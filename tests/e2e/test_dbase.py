"""dBASE conversion with independent programs on the other side: a file written by
python3-dbf is imported with kwxtool, indexed and checked; the export is read back by
python3-dbfread, field by field and value by value."""

import datetime
import decimal
import errno
import os
import resource
import signal
import subprocess
import tempfile
import unittest

import dbf
import dbfread

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
KWXTOOL = os.path.join(BUILD, "tools", "kwxtool")

ROWS = [
    ("SMITH", decimal.Decimal("12.345"), datetime.date(1965, 3, 12), "ab"),
    ("JONES", decimal.Decimal("-0.5"), datetime.date(1999, 12, 31), ""),
    ("ADAMS", decimal.Decimal("99999.999"), None, "xyz"),
    ("BAKER", decimal.Decimal("0"), datetime.date(1900, 1, 1), "q"),
]


def tool(folder, *args, ok=True, file_limit=None):
    def limit():
        # A file size limit stands for a full disk: writes past it fail with EFBIG.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True, text=True,
                       preexec_fn=limit if file_limit else None, restore_signals=not file_limit)
    if ok and r.returncode != 0:
        raise AssertionError(f"kwxtool {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")
    return r


class DbaseTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        with open(os.path.join(self.dir, "start.txt"), "w") as f:
            f.write("schema OTHER\n  X A 1\nend\n")
        tool(self.dir, "dict", "load", "start.txt")
        table = dbf.Table(os.path.join(self.dir, "PEOPLE.DBF"), "NAME C(20); AMOUNT N(9,3); BORN D; NOTE C(5)",
                          dbf_type="db3")
        table.open(dbf.READ_WRITE)
        for row in ROWS:
            table.append(row)
        table.close()

    def tearDown(self):
        self.tmp.cleanup()

    def test_import_then_export_reads_back_every_value(self):
        tool(self.dir, "import", "PEOPLE.DBF", "PEOPLE", "PEOPLE")
        dump = tool(self.dir, "dict", "dump").stdout
        self.assertIn("location PEOPLE", dump)
        r = tool(self.dir, "check", "PEOPLE")
        self.assertIn("4", r.stdout)

        tool(self.dir, "export", "PEOPLE", "OUT")
        out = dbfread.DBF(os.path.join(self.dir, "OUT.DBF"), char_decode_errors="strict")
        fields = [(f.name, f.type, f.length, f.decimal_count) for f in out.fields]
        # N 9.3 comes in as 10 digits with 4 decimals and goes out one longer for the point.
        self.assertEqual(fields, [("NAME", "C", 20, 0), ("AMOUNT", "N", 10, 4), ("BORN", "D", 8, 0),
                                  ("NOTE", "C", 5, 0)])
        records = list(out)
        self.assertEqual(len(records), len(ROWS))
        for got, want in zip(records, ROWS):
            self.assertEqual(got["NAME"], want[0])
            if want[1] == 0:
                self.assertIsNone(got["AMOUNT"])  # zero is written as blanks
            else:
                self.assertEqual(decimal.Decimal(str(got["AMOUNT"])).quantize(decimal.Decimal("0.0001")),
                                 want[1].quantize(decimal.Decimal("0.0001")))
            self.assertEqual(got["BORN"], want[2])
            self.assertEqual(got["NOTE"], want[3])

    def test_imported_file_gets_a_key_and_is_found(self):
        tool(self.dir, "import", "PEOPLE.DBF", "PEOPLE", "PEOPLE")
        dump = tool(self.dir, "dict", "dump").stdout
        # Mark NAME as a key, build the key file and count the imported records again.
        lines = []
        for line in dump.splitlines():
            words = line.split()
            if words and words[0] == "NAME":
                line += " key"
            lines.append(line)
        with open(os.path.join(self.dir, "keyed.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        tool(self.dir, "dict", "load", "keyed.txt")
        refused = tool(self.dir, "initialise", "PEOPLE", ok=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("4 records still exist", refused.stderr)
        tool(self.dir, "initialise", "PEOPLE", "--force")
        tool(self.dir, "reindex", "PEOPLE", "--count", "4")
        r = tool(self.dir, "check", "PEOPLE")
        self.assertEqual(r.returncode, 0)
        # One index entry per record besides the sentinel: the four names.
        self.assertIn("4 live", r.stdout)
        # A kwx program finds them by the new key: ADAMS, and BAKER after it.
        with open(os.path.join(self.dir, "FINDP.SRC"), "w", newline="") as f:
            f.write("; find the imported people\r\n"
                    "DEFINE WHO~A~5\r\n"
                    "DEFINE NEXTONE~A~20\r\n"
                    "  OPEN PEOPLE\r\n"
                    "  NAME = (\"ADAMS\")\r\n"
                    "  FIND M~NAME\r\n"
                    "  WHO = (NOTE)\r\n"
                    "  FIND N~PEOPLE\r\n"
                    "  NEXTONE = (NAME)\r\n"
                    "  RUN \"EX\"\r\n")
        tool(self.dir, "config", "init")
        tool(self.dir, "help", "build", "start.txt")
        tool(self.dir, "compile", "FINDP.SRC", "--sym")
        out = tool(self.dir, "play", "--fields", "FINDP").stdout
        fields = {line.split()[1]: line.split()[3:] for line in out.splitlines()[25:] if len(line.split()) >= 3}
        self.assertEqual(fields.get("WHO"), ["xyz"], out)
        self.assertEqual(fields.get("NEXTONE"), ["BAKER"], out)

    def test_array_elements_are_fields_of_their_own(self):
        table = dbf.Table(os.path.join(self.dir, "FLAT.DBF"), "A1 C(10); A2 C(10); A3 C(10); Q1 N(5,0); Q2 N(5,0)",
                          dbf_type="db3")
        table.open(dbf.READ_WRITE)
        table.append(("1 HIGH ST", "LEEDS", "UK", 7, -12))
        table.close()
        tool(self.dir, "import", "FLAT.DBF", "ARR", "ARR")
        # The same bytes seen as two arrays, built as they are.
        with open(os.path.join(self.dir, "arrays.txt"), "w") as f:
            f.write("schema ARR\n  ADDR A 10 x3 built=1/10/0/3\n  QTY N 5 x2 built=31/3/0/2\nend\n")
        tool(self.dir, "dict", "load", "arrays.txt")
        tool(self.dir, "export", "ARR", "OUT")
        out = dbfread.DBF(os.path.join(self.dir, "OUT.DBF"), char_decode_errors="strict")
        self.assertEqual([(f.name, f.type, f.length) for f in out.fields],
                         [("ADDR_1", "C", 10), ("ADDR_2", "C", 10), ("ADDR_3", "C", 10), ("QTY_1", "N", 5),
                          ("QTY_2", "N", 5)])
        self.assertEqual([dict(r) for r in out], [{"ADDR_1": "1 HIGH ST", "ADDR_2": "LEEDS", "ADDR_3": "UK",
                                                   "QTY_1": 7, "QTY_2": -12}])
        self.assertIn("ADDR_1", tool(self.dir, "export", "--help").stdout)

    def test_deleted_records_are_left_out_and_counted(self):
        table = dbf.Table(os.path.join(self.dir, "PEOPLE.DBF"))
        table.open(dbf.READ_WRITE)
        dbf.delete(table[1])
        table.close()
        r = tool(self.dir, "import", "PEOPLE.DBF", "PEOPLE", "PEOPLE")
        self.assertEqual(r.stdout, "Records marked deleted, left out: 1\n")
        self.assertIn("3 live", tool(self.dir, "check", "PEOPLE").stdout)
        tool(self.dir, "export", "PEOPLE", "OUT")
        names = [rec["NAME"] for rec in dbfread.DBF(os.path.join(self.dir, "OUT.DBF"))]
        self.assertEqual(names, ["SMITH", "ADAMS", "BAKER"])

    def test_a_full_disk_is_reported_with_the_file_and_the_reason(self):
        # Enough records that the files outgrow the limit.
        table = dbf.Table(os.path.join(self.dir, "PEOPLE.DBF"))
        table.open(dbf.READ_WRITE)
        for i in range(2000):
            table.append(ROWS[i % len(ROWS)])
        table.close()
        before = sorted(os.listdir(self.dir))
        with open(os.path.join(self.dir, "KWXDICT.M"), "rb") as f:
            dictionary = f.read()
        r = tool(self.dir, "import", "PEOPLE.DBF", "PEOPLE", "PEOPLE", ok=False, file_limit=16384)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr,
                         f"kwxtool import: Error while writing VRL file PEOPLE.M: {os.strerror(errno.EFBIG)}\n")
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        with open(os.path.join(self.dir, "KWXDICT.M"), "rb") as f:
            self.assertEqual(f.read(), dictionary)

        tool(self.dir, "import", "PEOPLE.DBF", "PEOPLE", "PEOPLE")
        with open(os.path.join(self.dir, "OUT.DBF"), "wb") as f:
            f.write(b"older")
        r = tool(self.dir, "export", "PEOPLE", "OUT", ok=False, file_limit=16384)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, f"kwxtool export: Error while writing to OUT.DBF: {os.strerror(errno.EFBIG)}\n")
        with open(os.path.join(self.dir, "OUT.DBF"), "rb") as f:
            self.assertEqual(f.read(), b"older")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "OUT.DBF.part")))

    def test_help_and_errors(self):
        for cmd in ("initialise", "reindex", "restructure", "export", "import"):
            r = tool(self.dir, cmd, "--help")
            self.assertTrue(r.stdout.startswith("usage: kwxtool " + cmd), cmd)
        r = tool(self.dir, "reindex", "NOSUCH", ok=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("NOSUCH", r.stderr)
        r = tool(self.dir, "import", "MISSING.DBF", "NEW", "NEW", ok=False)
        self.assertIn("file not found", r.stderr)


if __name__ == "__main__":
    unittest.main()
