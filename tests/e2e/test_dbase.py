"""dBASE conversion with independent programs on the other side: a file written by
python3-dbf is imported with kwxtool, indexed and checked; the export is read back by
python3-dbfread, field by field and value by value."""

import datetime
import decimal
import os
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


def tool(folder, *args, ok=True):
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True, text=True)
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
