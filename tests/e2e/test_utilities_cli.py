"""kwxtool initialise, restructure and reindex as a person runs them: a schema loaded,
records brought in from a dBASE file, the layout changed, the records converted and read
back through an export by python3-dbfread."""

import datetime
import decimal
import os
import pty
import struct
import subprocess
import tempfile
import unittest

import dbf
import dbfread

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
KWXTOOL = os.path.join(BUILD, "tools", "kwxtool")


def tool(folder, *args, ok=True):
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True, text=True)
    if ok and r.returncode != 0:
        raise AssertionError(f"kwxtool {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def read_bytes(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


class UtilitiesCliTest(unittest.TestCase):
    def test_new_application_then_a_wider_layout(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "app.txt"), "w") as f:
                f.write("schema CUST\n  CUSTNO N 6 key\n  CUSTNAME A 10 key\nend\nlocation CUSTOMER CUST\n")
            tool(d, "dict", "load", "app.txt")
            tool(d, "initialise", "customer")
            self.assertTrue(os.path.exists(os.path.join(d, "CUSTOMER.M")))
            r = tool(d, "check", "CUSTOMER")
            self.assertIn("0 live", r.stdout)

            # Records from a dBASE file, imported under a name of their own.
            table = dbf.Table(os.path.join(d, "IN.DBF"), "NAME C(10); QTY N(5,0); SOLD D", dbf_type="db3")
            table.open(dbf.READ_WRITE)
            rows = [("PEAR", 12345, datetime.date(1990, 7, 4)), ("FIG", -7, datetime.date(1965, 3, 12))]
            for row in rows:
                table.append(row)
            table.close()
            tool(d, "import", "IN.DBF", "SALES", "SALES")

            # Wider text, a number with two decimals more, a new field at the end.
            dump = tool(d, "dict", "dump").stdout
            lines = dump.splitlines()
            text = "\n".join(lines)
            start = text.index("schema SALES")
            end = text.index("end", start)
            sales = ("schema SALES\n  NAME A 14\n  QTY N 7.2\n  SOLD S 8\n  NOTE A 3\n")
            text = text[:start] + sales + text[end:]
            with open(os.path.join(d, "v2.txt"), "w") as f:
                f.write(text + "\n")
            tool(d, "dict", "load", "v2.txt")
            tool(d, "restructure", "SALES")
            tool(d, "export", "SALES", "OUT.DBF")
            out = dbfread.DBF(os.path.join(d, "OUT.DBF"))
            self.assertEqual([(f.name, f.type, f.length, f.decimal_count) for f in out.fields],
                             [("NAME", "C", 14, 0), ("QTY", "N", 8, 2), ("SOLD", "D", 8, 0), ("NOTE", "C", 3, 0)])
            got = [(r["NAME"], r["QTY"], r["SOLD"], r["NOTE"]) for r in out]
            self.assertEqual(got, [("PEAR", 12345.0, datetime.date(1990, 7, 4), ""),
                                   ("FIG", -7.0, datetime.date(1965, 3, 12), "")])
            self.assertEqual(decimal.Decimal("12345.00"), decimal.Decimal(str(got[0][1])).quantize(decimal.Decimal("0.01")))

            # Restructuring again with no change keeps every value.
            tool(d, "restructure", "SALES")
            tool(d, "reindex", "SALES")
            r = tool(d, "check", "SALES")
            self.assertIn("2 live", r.stdout)

    def test_a_pair_in_another_layout_is_refused_where_it_is_opened(self):
        with tempfile.TemporaryDirectory() as d:
            def schema(text):
                with open(os.path.join(d, "s.txt"), "w") as f:
                    f.write(text + "location CUSTOMER CUST\n")
                tool(d, "dict", "load", "s.txt")

            def play(program):
                return tool(d, "play", program, ok=False).stdout

            def compile_as(name):
                with open(os.path.join(d, name + ".SRC"), "w") as f:
                    f.write("; layout test\r\n  OPEN CUSTOMER\r\n  CUSTNO = (10)\r\n  AMT = (283.33)\r\n"
                            "  SAVE CUSTOMER~N\r\n  RUN \"EX\"\r\n")
                tool(d, "compile", name + ".SRC", "-o", name + ".LST")

            schema("schema CUST\n  CUSTNO N 6 key\n  AMT N 9.2\nend\n")
            tool(d, "config", "init")
            with open(os.path.join(d, "help.txt"), "w") as f:
                f.write("help\n")
            tool(d, "help", "build", "help.txt")
            tool(d, "initialise", "CUSTOMER")
            compile_as("OLD")
            play("OLD")
            self.assertIn("1 live", tool(d, "check", "CUSTOMER").stdout)

            # A program compiled for the new layout waits for the restructure; the old one
            # still fits the file.
            schema("schema CUST\n  CUSTNO N 6 key\n  AMT N 9.3\n  NOTE A 5\nend\n")
            compile_as("NEW")
            self.assertIn("CUSTOMER: dictionary changed; run kwxtool restructure CUSTOMER", play("NEW"))
            play("OLD")
            self.assertIn("2 live", tool(d, "check", "CUSTOMER").stdout)

            tool(d, "restructure", "CUSTOMER")
            self.assertIn("program compiled for another layout of CUSTOMER: compile it again", play("OLD"))
            play("NEW")
            self.assertIn("3 live", tool(d, "check", "CUSTOMER").stdout)

            # An interrupted restructure: nothing but the restructure opens the pair.
            with open(os.path.join(d, "CUSTOMER.M.restructured"), "w") as f:
                f.write("13 3\nRESTRUC.TMP\n")
            refusal = "CUSTOMER: restructure unfinished; run kwxtool restructure CUSTOMER"
            self.assertIn(refusal, play("NEW"))
            for args in (["check", "CUSTOMER"], ["reindex", "CUSTOMER"], ["export", "CUSTOMER", "X.DBF"],
                         ["initialise", "CUSTOMER", "--force"]):
                r = tool(d, *args, ok=False)
                self.assertEqual(r.returncode, 1, args)
                self.assertIn(refusal, r.stderr, args)
            tool(d, "restructure", "CUSTOMER")
            self.assertFalse(os.path.exists(os.path.join(d, "CUSTOMER.M.restructured")))
            self.assertIn("3 live", tool(d, "check", "CUSTOMER").stdout)

    def test_damaged_undo_file_is_named_until_a_reindex(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "app.txt"), "w") as f:
                f.write("schema CUST\n  CUSTNO N 6 key\nend\nlocation CUSTOMER CUST\n")
            tool(d, "dict", "load", "app.txt")
            tool(d, "initialise", "CUSTOMER")
            key = read_bytes(d, "CUSTOMER.K")
            # An unfinished change whose checksum does not match what it holds.
            entry = bytes([0]) + struct.pack("<QI", 0, 4) + b"XXXX"
            with open(os.path.join(d, "CUSTOMER.K.undo"), "wb") as f:
                f.write(b"KWXUNDO2" + struct.pack("<QQQ", 1, len(entry), 12345) + entry)
            said = "damaged unfinished change in CUSTOMER.K.undo not applied; run kwxtool reindex CUSTOMER"
            r = tool(d, "check", "CUSTOMER", ok=False)
            self.assertEqual(r.returncode, 1)
            self.assertIn(said, r.stdout)
            r = tool(d, "export", "CUSTOMER", "OUT.DBF", ok=False)
            self.assertIn(said, r.stderr)
            self.assertEqual(read_bytes(d, "CUSTOMER.K"), key)
            tool(d, "reindex", "CUSTOMER")
            self.assertFalse(os.path.exists(os.path.join(d, "CUSTOMER.K.undo")))
            r = tool(d, "check", "CUSTOMER")
            self.assertNotIn("undo", r.stdout)

    def test_failures_name_the_file_and_the_reason(self):
        # A folder in the way of a file fails as an unwritable one does, also for root.
        cases = [("RESTRUC.TMP", ["restructure", "SALES"], "cannot create RESTRUC.TMP: Permission denied"),
                 ("SALES.K.new", ["reindex", "SALES"], "cannot create SALES.K.new: Permission denied"),
                 ("KWXFILE.K", ["check", "SALES"], "cannot open KWXFILE.K: Permission denied")]
        for in_the_way, args, said in cases:
            with self.subTest(args=args, in_the_way=in_the_way), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "app.txt"), "w") as f:
                    f.write("schema OTHER\n  X A 1\nend\n")
                tool(d, "dict", "load", "app.txt")
                table = dbf.Table(os.path.join(d, "IN.DBF"), "NAME C(10)", dbf_type="db3")
                table.open(dbf.READ_WRITE)
                table.append(("PEAR",))
                table.close()
                tool(d, "import", "IN.DBF", "SALES", "SALES")
                path = os.path.join(d, in_the_way)
                if os.path.exists(path):
                    os.rename(path, path + ".away")
                os.mkdir(path)
                r = tool(d, *args, ok=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(said, r.stderr)
                os.rmdir(path)
                if os.path.exists(path + ".away"):
                    os.rename(path + ".away", path)
                self.assertIn("1 live", tool(d, "check", "SALES").stdout)

    def test_progress_bar_only_on_a_terminal(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "app.txt"), "w") as f:
                f.write("schema OTHER\n  X A 1\nend\n")
            tool(d, "dict", "load", "app.txt")
            # A dBASE file of 20,000 records, written byte by byte.
            count = 20000
            head = struct.pack("<B3BIHH20x", 3, 126, 1, 1, count, 32 * 2 + 1, 1 + 8)
            desc = struct.pack("<11sc4xBB14x", b"CODE", b"C", 8, 0)
            with open(os.path.join(d, "BIG.DBF"), "wb") as f:
                f.write(head + desc + b"\r")
                for i in range(count):
                    f.write(b" " + b"%08d" % ((i * 7919) % count))
                f.write(b"\x1a")
            tool(d, "import", "BIG.DBF", "BIG", "BIG")
            dump = "\n".join(line + " key" if line.split()[:1] == ["CODE"] else line
                             for line in tool(d, "dict", "dump").stdout.splitlines())
            self.assertIn("key", dump)
            with open(os.path.join(d, "keyed.txt"), "w") as f:
                f.write(dump)
            tool(d, "dict", "load", "keyed.txt")
            tool(d, "initialise", "BIG", "--force")

            # Through a pipe: nothing on standard error.
            r = tool(d, "reindex", "BIG", "--count", str(count))
            self.assertEqual(r.stderr, "")
            # On a terminal: a bar that reaches 100%.
            master, slave = pty.openpty()
            p = subprocess.Popen([KWXTOOL, "reindex", "BIG"], cwd=d, stdout=subprocess.PIPE, stderr=slave)
            os.close(slave)
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            self.assertEqual(p.wait(), 0)
            p.stdout.close()
            os.close(master)
            self.assertIn(b"100%", seen)
            self.assertIn(b"reindex [", seen)
            r = tool(d, "check", "BIG")
            self.assertIn("20000 live", r.stdout)


if __name__ == "__main__":
    unittest.main()
