"""The shop demo (apps/demo) as `make demo` runs it, and a `kwxtool new` starter, in a
pseudo-terminal under pyte.

scripts/demo --prepare makes a folder of its own; scripts/demo --run then shows the banner
and starts kwx on MENU. The tour: the banner, the menu, a customer added through the entry
screen and found again with F5 and F8, an invoice list printed to a disk file whose lines
are checked against the sample data, leaving through the menu, the terminal given back.
Two copies of kwx then meet on one customer (record locks, trap L).

Without python3-pyte (scripts/setup-deps installs it) the test reports itself skipped
(exit status 77, which CTest counts as skipped).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP_STATUS = 77

try:
    import pyte  # noqa: F401
except ImportError:
    print("skipped: python3-pyte is not installed (scripts/setup-deps installs it)")
    sys.exit(SKIP_STATUS)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ptyscreen import KEYS, PtyScreen  # noqa: E402

SOURCE = os.environ.get("KWX_SOURCE", os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("KWX_BUILD", os.path.join(SOURCE, "build"))
SCRIPT = os.path.join(SOURCE, "scripts", "demo")
sys.path.insert(0, os.path.join(SOURCE, "apps", "demo"))
import gendata  # noqa: E402


class DemoTour(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kwx-demo-")
        cls.folder = os.path.join(cls.dir, "demo")
        r = subprocess.run([SCRIPT, "--prepare", "--build", BUILD, "--dir", cls.folder],
                           capture_output=True, text=True, timeout=600)
        cls.prepare_output = r.stdout + r.stderr
        cls.prepared = r.returncode == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        if not self.prepared:
            self.fail("scripts/demo --prepare failed:\n" + self.prepare_output)

    # ---- helpers ---------------------------------------------------------------------

    def expect(self, t, predicate, what, timeout=10):
        """Waits until predicate holds on the screen."""
        held = t.wait_for(predicate, timeout=timeout)
        self.assertTrue(held, "%s did not appear; the screen:\n%s" % (what, t.text()))

    def expect_text(self, t, text, timeout=10):
        self.expect(t, lambda s: text in s.text(), repr(text), timeout)

    def type_field(self, t, text):
        t.feed(text)
        t.feed(KEYS["Enter"])

    # ---- the tour --------------------------------------------------------------------

    def test_prepared_folder(self):
        for name in ("KWXDICT.M", "KWXDICT.K", "KWXFILE.M", "KWXFILE.K", "KWX.OVL", "KWXHELP.OVL",
                     "CUSTOMER.M", "CUSTOMER.K", "INVOICE.M", "INVOICE.K",
                     "MENU.RUN", "CUSTMNT.RUN", "INVLIST.RUN", "STMT.RUN", "LOADER.RUN"):
            self.assertTrue(os.path.exists(os.path.join(self.folder, name)), name)
        self.assertRegex(self.prepare_output, r"Loaded +300 customers and +3000 invoices\.")

    def test_tour(self):
        customers, invoices = gendata.sample()
        first = customers[0]
        with PtyScreen([SCRIPT, "--run", "--build", BUILD, "--dir", self.folder], cwd=self.folder) as t:
            # The banner, then the menu.
            self.expect_text(t, "Press any key to continue...", timeout=15)
            t.feed(b" ")
            self.expect(t, lambda s: "Main menu" in s.text() and "Customers" in s.text(), "the main menu")
            self.expect_text(t, "Customers on file:")

            # A new customer through the entry screen.
            t.feed("C")
            self.expect_text(t, "Customer maintenance")
            # The name search's longer message first: the new customer's message replaces
            # it whole.
            t.feed(KEYS["Enter"])
            self.expect_text(t, "F5-F8 to browse.")
            t.feed(KEYS["F3"])
            self.type_field(t, "1000")
            self.expect_text(t, "New customer")
            self.assertEqual(t.line(20).rstrip(), "New customer  1000")
            for value in ("Aardvark Test Shop", "1 Test Street", "Testtown TT1 1AA", "",
                          "0123 456789", "", "", "01022024"):
                self.type_field(t, value)
            self.expect_text(t, "Save record ? Y/N")
            t.feed("Y")
            self.expect(t, lambda s: re.search(r"Customer +1000 saved\.", s.text()), "the saved message")

            # Found again: F5 is the first customer by number, F8 the next one.
            t.feed(KEYS["F5"])
            self.expect(t, lambda s: "Aardvark Test Shop" in s.line(3), "the new customer after F5")
            t.feed(KEYS["F8"])
            self.expect(t, lambda s: first["name"] in s.line(3), "customer %d after F8" % first["number"])
            self.assertIn(str(first["number"]), t.line(2))
            t.feed(KEYS["F7"])
            self.expect(t, lambda s: "Aardvark Test Shop" in s.line(3), "the new customer after F7")
            t.feed(KEYS["Esc"])
            self.expect_text(t, "Main menu")

            # The invoice list of the first customer into a disk file.
            t.feed("I")
            self.expect_text(t, "Customer number:")
            self.type_field(t, str(first["number"]))
            self.expect_text(t, "Send this report to the Screen, Printer, or Disk file: S")
            t.feed("D")
            self.expect_text(t, "Enter the Disk file name:")
            self.type_field(t, "INV1001.TXT")
            self.expect_text(t, "End of the invoice list. Press a key.", timeout=20)
            t.feed(b" ")
            self.expect_text(t, "Main menu")

            # Leaving through the menu gives the terminal back.
            t.feed("L")
            self.assertEqual(t.wait_exit(timeout=10), 0, t.text())
            self.assertEqual(t.mode_problems(), [])

        self.check_invoice_list(os.path.join(self.folder, "INV1001.TXT"), first, invoices)

    def test_two_users_one_customer(self):
        """Two copies of kwx on the same files: the second finds the customer locked (trap L),
        gives up once, and gets it after the first copy has gone back to the menu."""
        customers, _ = gendata.sample()
        wanted = customers[1]
        kwx = os.path.join(BUILD, "engine", "kwx")
        with PtyScreen([kwx, "MENU"], cwd=self.folder) as a, PtyScreen([kwx, "MENU"], cwd=self.folder) as b:
            for t in (a, b):
                self.expect_text(t, "Main menu")
                t.feed("C")
                self.expect_text(t, "Customer maintenance")
            self.type_field(a, str(wanted["number"]))
            self.expect(a, lambda s: wanted["name"] in s.line(3), "the customer in the first copy")

            self.type_field(b, str(wanted["number"]))
            self.expect_text(b, "Another user is changing this customer. Try again? Y/N")
            self.type_field(b, "N")
            self.expect_text(b, "Given up: the customer is in use elsewhere.")
            self.assertNotIn(wanted["name"], b.text())

            self.type_field(b, str(wanted["number"]))
            self.expect_text(b, "Another user is changing this customer. Try again? Y/N")
            a.feed(KEYS["Esc"])
            self.expect_text(a, "Main menu")
            b.feed(KEYS["Enter"])  # the default answer: try again
            self.expect(b, lambda s: wanted["name"] in s.line(3), "the customer in the second copy")

            for t in (a, b):
                if "Main menu" not in t.text():
                    t.feed(KEYS["Esc"])
                    self.expect_text(t, "Main menu")
                t.feed("L")
                self.assertEqual(t.wait_exit(timeout=10), 0, t.text())

    def check_invoice_list(self, path, customer, invoices):
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data) % 128, 0, "a disk output file is whole 128-byte blocks")
        text = data.rstrip(b"\x1a").decode("cp437")
        lines = [line.lstrip("\x0c") for line in text.split("\r\n")]
        self.assertRegex(lines[0], r"invoice list +\d\d/\d\d/\d{4} +Page +1$")
        self.assertIn(customer["name"], lines[1])
        mine = [i for i in invoices if i["customer"] == customer["number"]]
        detail = re.compile(r"^\s*(\d{6,7})\s+(\d+)\s+(\d\d/\d\d/\d{4})\s+(\d\d:\d\d:\d\d)\s+([\d.]+)\s+([YN])\s*$")
        seen = {}
        for line in lines:
            m = detail.match(line)
            if m:
                seen[int(m.group(1))] = m.groups()
        self.assertEqual(sorted(seen), sorted(i["number"] for i in mine))
        for i in mine:
            number, cust, date, time, amount, paid = seen[i["number"]]
            self.assertEqual(int(cust), customer["number"])
            self.assertEqual((date, time, paid), (i["date"], i["time"], i["paid"]))
            self.assertEqual(round(float(amount) * 100), i["cents"])
        totals = [line for line in lines if line.startswith("Invoices:")]
        self.assertEqual(len(totals), 1, text)
        numbers = re.findall(r"[\d.]+", totals[0])
        self.assertEqual(int(numbers[0]), len(mine))
        self.assertEqual(round(float(numbers[1]) * 100), sum(i["cents"] for i in mine))


class StarterTour(unittest.TestCase):
    """kwxtool new, then the README's steps, give an application that runs in a terminal."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kwx-new-")
        self.app = os.path.join(self.dir, "app")
        self.kwxtool = os.path.join(BUILD, "tools", "kwxtool")
        self.tool(self.dir, "new", "app")
        self.tool(self.app, "dict", "load", "schema.txt")
        self.tool(self.app, "initialise", "CONTACT")
        for src in ("MENU.SRC", "ENTRY.SRC", "REPORT.SRC"):
            self.tool(self.app, "compile", src)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def tool(self, cwd, *args):
        r = subprocess.run([self.kwxtool, *args], cwd=cwd, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            self.fail("kwxtool %s failed:\n%s%s" % (" ".join(args), r.stdout, r.stderr))

    expect = DemoTour.expect
    expect_text = DemoTour.expect_text
    type_field = DemoTour.type_field

    def test_enter_a_contact_and_list_it(self):
        with PtyScreen([os.path.join(BUILD, "engine", "kwx")], cwd=self.app) as t:
            self.expect(t, lambda s: "Enter contacts" in s.text() and "Contact list" in s.text(), "the menu")
            t.feed("E")
            self.expect_text(t, "Known since")
            for value in ("42", "Ada Lovelace", "0123 456", "ada@example.org", "12101815"):
                self.type_field(t, value)
            self.expect_text(t, "Save record ? Y/N")
            t.feed("Y")
            t.feed(KEYS["F5"])
            self.expect_text(t, "Ada Lovelace")
            # Another number typed over the contact on the screen starts a new contact.
            self.type_field(t, "43")
            self.expect(t, lambda s: "Ada Lovelace" not in s.text(), "a blank entry for contact 43")
            for value in ("Charles Babbage", "", "", ""):
                self.type_field(t, value)
            self.expect_text(t, "Save record ? Y/N")
            t.feed("Y")
            self.expect(t, lambda s: "Charles Babbage" not in s.text(), "the cleared screen after the save")
            t.feed(KEYS["Esc"])
            self.expect_text(t, "Contact list")
            t.feed("R")
            self.expect_text(t, "Send this report to the Screen, Printer, or Disk file: S")
            t.feed("D")
            self.expect_text(t, "Enter the Disk file name:")
            self.type_field(t, "LIST.TXT")
            self.expect_text(t, "End of the list. Press a key.")
            t.feed(b" ")
            self.expect_text(t, "Enter contacts")
            t.feed("L")
            self.assertEqual(t.wait_exit(timeout=10), 0, t.text())
            self.assertEqual(t.mode_problems(), [])
        with open(os.path.join(self.app, "LIST.TXT"), "rb") as f:
            lines = f.read().rstrip(b"\x1a").decode("cp437").split("\r\n")
        self.assertIn("Contact list", lines[0])
        rows = [line for line in lines if "Ada Lovelace" in line or "Babbage" in line]
        self.assertEqual(len(rows), 2, lines)
        self.assertRegex(rows[0], r"^ *42 +Ada Lovelace +0123 456")
        self.assertRegex(rows[1], r"^ *43 +Charles Babbage *$")
        self.assertRegex("\n".join(lines), r"Contacts: +2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
