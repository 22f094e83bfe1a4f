"""kwxtool sql and the extension kwxsql.so as people use them: the rows a query gives are
the records a kwx program finds by FIND in the same file; the sqlite3 shell loads the
extension; queries run while kwxtool play programs save into the file in lock mode 1."""

import csv
import decimal
import io
import json
import os
import pty
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import storm

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
KWXTOOL = os.path.join(BUILD, "tools", "kwxtool")
EXTENSION = os.path.join(BUILD, "kwxsql")

SCHEMA = """schema CUST
  CUSTNO  N 5    key
  NAME    A 12   key
  BALANCE N 9.2  key
  PHONE   A 8    x2
end
location CUST CUST
"""

LOADER = """; LOADER - the customers from CUST.TXT
DEFINE LINE~A~200
  OPEN CUST~C~1~NOFILE
  OPNO T~"CUST.TXT"~LINE~200
NEXT: RDREC DONE
  CLR CUST~B
  CUSTNO =G 1
  NAME =G 2
  BALANCE =G 3
  PHONE[1] =G 4
  PHONE[2] =G 5
  SAVE CUST~N~Y~FAIL
  GOTO NEXT
DONE: CLSO
  CLOSE CUST
  RUN "EX"
FAIL: PMSG "save failed"~1~20~Y
  RUN "EX"
NOFILE: PMSG "no file"~1~20~Y
  RUN "EX"
"""

# The records a program finds: a range of customer numbers by FIND G and N, every
# customer in name order, and the count and sum of the negative balances.
READER = """; READER - what FIND finds
DEFINE L~A~60
DEFINE CNT~N~6
DEFINE SUM~N~13~2
  OPEN CUST~C~1~NOFILE
  OPNO T~"OUT1.TXT"~L~60
  CUSTNO = (300)
  FIND G~CUSTNO~END1
LOOP1: IF CUSTNO > (600) GOTO END1
  L = (CUSTNO)
  WTREC
  L = (NAME)
  WTREC
  L = (BALANCE)
  WTREC
  FIND N~CUST~END1
  GOTO LOOP1
END1: CLSO
  OPNO T~"OUT2.TXT"~L~60
  FIND B~NAME~END2
LOOP2: L = (CUSTNO)
  WTREC
  FIND N~CUST~END2
  GOTO LOOP2
END2: CLSO
  CNT = (0)
  SUM = (0)
  FIND B~CUSTNO~END3
LOOP3: IF BALANCE < (0) GOTO NEG3
  GOTO SKIP3
NEG3: CNT = (CNT + 1)
  SUM = (SUM + BALANCE)
SKIP3: FIND N~CUST~END3
  GOTO LOOP3
END3: OPNO T~"OUT3.TXT"~L~60
  L = (CNT)
  WTREC
  L = (SUM)
  WTREC
  CLSO
  CLOSE CUST
  RUN "EX"
NOFILE: PMSG "no file"~1~20~Y
  RUN "EX"
"""

NAMES = ["Adams", "Baker", "M\u00fcller", "\u00c7elik", "young", "Zed", "Brown", "O'Neil", "Smith", "Adams"]


def tool(folder, *args, ok=True):
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True)
    if ok and r.returncode != 0:
        raise AssertionError(f"kwxtool {' '.join(args)}: {r.returncode}\n{r.stdout!r}{r.stderr!r}")
    return r


def sql(folder, query, *options):
    r = tool(folder, "sql", *options, query)
    return list(csv.reader(io.StringIO(r.stdout.decode("utf-8"), newline="")))


def money(cents):
    return "%s%d.%02d" % ("-" if cents < 0 else "", abs(cents) // 100, abs(cents) % 100)


def lines(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    return [x.decode("cp437").rstrip(" ") for x in data.split(b"\r\n")[:-1]]


def number(text):
    return decimal.Decimal(text.strip() or "0")


class SqlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kwx-sql-")
        d = cls.dir
        with open(os.path.join(d, "app.txt"), "w") as f:
            f.write(SCHEMA)
        tool(d, "dict", "load", "app.txt")
        tool(d, "config", "init")
        with open(os.path.join(d, "help.txt"), "w") as f:
            f.write("@@H  SQL\n")
        tool(d, "help", "build", "help.txt")
        tool(d, "config", "set", "multi-user-flag", "Y")
        tool(d, "initialise", "CUST")
        rnd = random.Random(23)
        cls.customers = []
        numbers = rnd.sample(range(1, 1000), 120)
        with open(os.path.join(d, "CUST.TXT"), "wb") as f:
            for n in numbers:
                name = rnd.choice(NAMES)
                cents = 0 if rnd.random() < 0.1 else rnd.randint(-50000, 50000)
                phone = "%03d-%04d" % (rnd.randint(0, 999), rnd.randint(0, 9999))
                cls.customers.append((n, name, cents, phone))
                line = '%d,"%s",%s,"%s",""\r\n' % (n, name, money(cents), phone)
                f.write(line.encode("cp437"))
        for name, text in (("LOADER", LOADER), ("READER", READER)):
            with open(os.path.join(d, name + ".SRC"), "w") as f:
                f.write(text)
            tool(d, "compile", name + ".SRC")
        tool(d, "play", "LOADER")
        tool(d, "play", "READER")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_queries_find_what_a_program_finds(self):
        d = self.dir
        got = sql(d, "SELECT CUSTNO, NAME, BALANCE FROM CUST WHERE CUSTNO BETWEEN 300 AND 600 ORDER BY CUSTNO")
        self.assertEqual(got[0], ["CUSTNO", "NAME", "BALANCE"])
        found = lines(d, "OUT1.TXT")
        program = [(int(found[i]), found[i + 1], number(found[i + 2])) for i in range(0, len(found), 3)]
        self.assertGreater(len(program), 10)
        self.assertEqual([(int(a), b, number(c)) for a, b, c in got[1:]], program)

        got = sql(d, "SELECT CUSTNO FROM CUST ORDER BY NAME")
        self.assertEqual([int(r[0]) for r in got[1:]], [int(x) for x in lines(d, "OUT2.TXT")])
        self.assertEqual(len(got) - 1, len(self.customers))

        got = sql(d, "SELECT count(*), sum(BALANCE) FROM CUST WHERE BALANCE < 0")
        count, total = lines(d, "OUT3.TXT")
        self.assertEqual(int(got[1][0]), int(count))
        self.assertEqual(round(decimal.Decimal(got[1][1]), 2), number(total))
        self.assertEqual(int(count), sum(1 for c in self.customers if c[2] < 0))

    def test_keys_plan_the_query(self):
        got = sql(self.dir, "EXPLAIN QUERY PLAN SELECT * FROM CUST WHERE NAME = 'Zed' ORDER BY NAME")
        self.assertIn("key NAME =", got[1][-1])
        got = sql(self.dir, "EXPLAIN QUERY PLAN SELECT * FROM CUST ORDER BY BALANCE DESC")
        self.assertEqual(len(got), 2, got)  # no sort step
        self.assertIn("key BALANCE desc", got[1][-1])

    def test_output_forms(self):
        d = self.dir
        r = tool(d, "sql", "--json", "SELECT CUSTNO, NAME, BALANCE, PHONE_2 FROM CUST WHERE NAME = 'Müller' LIMIT 1")
        row = json.loads(r.stdout.decode("utf-8").splitlines()[0])
        self.assertEqual(row["NAME"], "Müller")
        self.assertIsInstance(row["CUSTNO"], int)
        self.assertEqual(row["PHONE_2"], "")
        r = tool(d, "sql", "--csv", "SELECT 'a,\"b' AS x, NULL AS y")
        self.assertEqual(r.stdout, b'x,y\r\n"a,""b",\r\n')
        # On a terminal: an aligned table, numbers to the right.
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(d)
            os.execv(KWXTOOL, [KWXTOOL, "sql", "SELECT CUSTNO, NAME FROM CUST WHERE CUSTNO IN (%d, %d) ORDER BY 1"
                               % (self.customers[0][0], self.customers[1][0])])
        out = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.waitpid(pid, 0)
        text = out.decode("utf-8").replace("\r\n", "\n").splitlines()
        self.assertEqual(text[0].split(), ["CUSTNO", "NAME"])
        self.assertTrue(set(text[1]) <= set("- "))
        self.assertEqual(len(text), 4)
        self.assertEqual(text[2].index(text[2].split()[1]), text[0].index("NAME"))

    def test_exports_hold_what_the_table_holds(self):
        import sqlite3
        d = self.dir
        want = sql(d, "SELECT CUSTNO, NAME, BALANCE, PHONE_1, PHONE_2 FROM CUST ORDER BY rowid")
        tool(d, "export", "cust", "out.csv")
        with open(os.path.join(d, "out.csv"), newline="", encoding="utf-8") as f:
            got = list(csv.reader(f))
        self.assertEqual(got[0], want[0])
        self.assertEqual([r[:2] + [number(r[2])] + r[3:] for r in got[1:]],
                         [r[:2] + [number(r[2])] + r[3:] for r in want[1:]])
        self.assertTrue(all(r[2].count(".") == 1 and len(r[2].split(".")[1]) == 2 for r in got[1:]))
        tool(d, "export", "CUST", "out.data", "--format", "sqlite")
        db = sqlite3.connect(os.path.join(d, "out.data"))
        rows = db.execute("SELECT CUSTNO, NAME, BALANCE, PHONE_1, PHONE_2 FROM CUST ORDER BY rowid").fetchall()
        indexes = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY 1")]
        db.close()
        self.assertEqual([[str(r[0]), r[1], number(str(r[2])), r[3], r[4]] for r in rows],
                         [[r[0], r[1], number(r[2]), r[3], r[4]] for r in want[1:]])
        self.assertEqual(indexes, ["CUST_BALANCE", "CUST_CUSTNO", "CUST_NAME"])
        r = tool(d, "export", "CUST", "x.csv", "--format", "xls", ok=False)
        self.assertEqual(r.returncode, 2)  # wrong usage
        self.assertIn(b"--format takes dbf, csv or sqlite", r.stderr)

    def test_errors_name_the_file(self):
        d = self.dir
        r = tool(d, "sql", "SELECT * FROM NOSUCH", ok=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"no such table: NOSUCH", r.stderr)
        r = tool(d, "sql", "SELECT * FROM CUST", "--dir", os.path.join(d, "nowhere"), ok=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"location file", r.stderr)

    # Sanitizer builds leave the extension out: the shell has no sanitizer runtime to load it into.
    @unittest.skipUnless(os.path.exists(EXTENSION + ".so"), "no kwxsql.so in this build")
    def test_sqlite3_shell_loads_the_extension(self):
        script = (".load %s\n"
                  "CREATE VIRTUAL TABLE c USING kwx(CUST, '%s');\n"
                  "SELECT count(*), min(CUSTNO), max(CUSTNO) FROM c;\n"
                  "EXPLAIN QUERY PLAN SELECT NAME FROM c WHERE CUSTNO = %d;\n"
                  "SELECT NAME FROM c WHERE CUSTNO = %d;\n"
                  % (EXTENSION, self.dir.replace("'", "''"), self.customers[5][0], self.customers[5][0]))
        r = subprocess.run(["sqlite3", "-batch", ":memory:"], input=script.encode("utf-8"), capture_output=True)
        out = r.stdout.decode("utf-8").splitlines()
        self.assertEqual(r.returncode, 0, r.stderr)
        numbers = [c[0] for c in self.customers]
        self.assertIn("%d|%d|%d" % (len(numbers), min(numbers), max(numbers)), out)
        self.assertTrue(any("key CUSTNO =" in x for x in out), out)
        self.assertEqual(out[-1], self.customers[5][1])
        r = subprocess.run(["sqlite3", "-batch", ":memory:"], capture_output=True,
                           input=(".load %s\nCREATE VIRTUAL TABLE c USING kwx(GONE, '%s');\n"
                                  % (EXTENSION, self.dir)).encode("utf-8"))
        self.assertIn(b"GONE is not in the location file", r.stderr)


class BesideProgramsTest(unittest.TestCase):
    """Queries while three programs add and update records in lock mode 1: every keyed
    walk checks each record against its index entry, which a record read half way through
    a SAVE (or an index half changed) would fail."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kwx-sql-storm-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_queries_beside_saving_programs(self):
        n, m = 3, 400
        storm.prepare(self.dir, n, m)
        procs = {p: storm.start(self.dir, p) for p in range(1, n + 1)}
        queries = 0
        try:
            while any(p.poll() is None for p in procs.values()) and queries < 200:
                got = sql(self.dir, "SELECT count(*), count(DISTINCT RECNO), sum(OWNER <> 'STORM') FROM STORM "
                                    "WHERE CNT >= 0")
                self.assertEqual(got[1][0], got[1][1])
                self.assertEqual(got[1][2], "0")
                got = sql(self.dir, "SELECT RECNO, CNT FROM STORM WHERE RECNO > 200000 ORDER BY RECNO")
                keys = [int(r[0]) for r in got[1:]]
                self.assertEqual(keys, sorted(set(keys)))
                queries += 1
        finally:
            for p in procs.values():
                out = p.communicate()[0]
                self.assertEqual(p.returncode, 0, out)
        self.assertGreater(queries, 0)
        self.assertEqual(storm.verify(self.dir, n, m), [])
        got = sql(self.dir, "SELECT count(*) FROM STORM")
        self.assertEqual(int(got[1][0]), n * m)


if __name__ == "__main__":
    unittest.main()
