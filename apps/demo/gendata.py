#!/usr/bin/python3
"""Sample data for the shop demo: customers and invoices as comma-separated text files.

    gendata.py [--customers N] [--invoices N] [--seed S] [--out DIR]

Writes CUSTOMER.TXT and INVOICE.TXT (lines ended by CR LF, texts in double quotes) that
the demo's LOADER program reads with RDREC and splits with =G. The same seed always gives
the same files, so tests can recompute what the demo holds (see sample()).

CUSTOMER.TXT columns: number, name, address line 1, 2, 3, phone 1, phone 2, balance,
date opened (MM/DD/YYYY).
INVOICE.TXT columns: invoice number, customer number, date (MM/DD/YYYY), time (HH:MM:SS),
amount, paid (Y or N).
A customer's balance is the sum of its unpaid invoices.
"""

import argparse
import os
import random

FIRST = ["Anna", "Bruno", "Clara", "Dieter", "Emma", "Felix", "Greta", "Hugo", "Ida", "Jonas",
         "Karla", "Lukas", "Marta", "Nils", "Olga", "Paul", "Rosa", "Stefan", "Tilda", "Ulrich",
         "Vera", "Walter", "Xenia", "Yusuf", "Zora"]
LAST = ["Adler", "Becker", "Coelho", "Dumont", "Eriksen", "Fischer", "Garcia", "Hansen", "Ilic",
        "Jansen", "Keller", "Lindqvist", "Moreau", "Novak", "Olsen", "Peters", "Quast", "Rossi",
        "Schmidt", "Tanaka", "Ulmer", "Vogel", "Weber", "Young", "Zimmer"]
FIRMS = ["Bakery", "Garage", "Books", "Flowers", "Hardware", "Cafe", "Tailors", "Pharmacy",
         "Print Shop", "Bicycles"]
STREETS = ["Mill Lane", "High Street", "Station Road", "Church Street", "Park Avenue",
           "Harbour Way", "Market Square", "Linden Road", "Kings Road", "Elm Close"]
TOWNS = [("Northam", "NR1"), ("Eastwick", "EW4"), ("Southby", "SB2"), ("Westford", "WF7"),
         ("Greenhill", "GH3"), ("Rivermouth", "RM9")]

FIRST_CUSTOMER = 1001
FIRST_INVOICE = 500001


def _date(day_number):
    """MM/DD/YYYY of a day counted from 1 Jan 2015 (simple proleptic Gregorian)."""
    import datetime
    d = datetime.date(2015, 1, 1) + datetime.timedelta(days=day_number)
    return "%02d/%02d/%04d" % (d.month, d.day, d.year)


def sample(customers=300, invoices=3000, seed=1986):
    """(customer rows, invoice rows) as lists of dicts."""
    rnd = random.Random(seed)
    custs = []
    for i in range(customers):
        if rnd.random() < 0.3:
            name = "%s %s, %s" % (rnd.choice(LAST), rnd.choice(FIRMS), rnd.choice(["Ltd", "& Co", "& Sons"]))
        else:
            name = "%s %s" % (rnd.choice(FIRST), rnd.choice(LAST))
        town, code = rnd.choice(TOWNS)
        custs.append({
            "number": FIRST_CUSTOMER + i,
            "name": name[:30],
            "addr": ["%d %s" % (rnd.randint(1, 199), rnd.choice(STREETS)),
                     "%s %s %d%s" % (town, code, rnd.randint(1, 9), rnd.choice("ABDEFGHJ")),
                     rnd.choice(["", "", "", "Unit %d" % rnd.randint(1, 20), "c/o Accounts"])],
            "phone": ["0%d %06d" % (rnd.randint(100, 999), rnd.randint(0, 999999)),
                      "" if rnd.random() < 0.6 else "07%d %06d" % (rnd.randint(100, 999), rnd.randint(0, 999999))],
            "opened": rnd.randint(0, 1500),
            "balance": 0,  # cents, filled in below
        })
    invs = []
    for k in range(invoices):
        # A fifth of the sales go to the first twenty customers, the regulars.
        c = custs[rnd.randrange(min(20, customers)) if rnd.random() < 0.2 else rnd.randrange(customers)]
        day = rnd.randint(c["opened"], 3600)
        cents = rnd.randint(250, 250000)
        paid = "Y" if rnd.random() < 0.8 else "N"
        if paid == "N":
            c["balance"] += cents
        invs.append({
            "number": FIRST_INVOICE + k,
            "customer": c["number"],
            "date": _date(day),
            "time": "%02d:%02d:%02d" % (rnd.randint(8, 18), rnd.randint(0, 59), rnd.randint(0, 59)),
            "cents": cents,
            "paid": paid,
        })
    for c in custs:
        c["opened"] = _date(c["opened"])
    return custs, invs


def money(cents):
    return "%d.%02d" % (cents // 100, cents % 100)


def quote(text):
    # The loader's =G reads a quoted column up to the next double quote.
    return '"%s"' % text.replace('"', "'")


def write(out, customers, invoices, seed):
    custs, invs = sample(customers, invoices, seed)
    with open(os.path.join(out, "CUSTOMER.TXT"), "w", newline="", encoding="ascii") as f:
        for c in custs:
            cols = [str(c["number"]), quote(c["name"])] + [quote(a) for a in c["addr"]] + \
                   [quote(p) for p in c["phone"]] + [money(c["balance"]), quote(c["opened"])]
            f.write(",".join(cols) + "\r\n")
    with open(os.path.join(out, "INVOICE.TXT"), "w", newline="", encoding="ascii") as f:
        for i in invs:
            cols = [str(i["number"]), str(i["customer"]), quote(i["date"]), quote(i["time"]),
                    money(i["cents"]), quote(i["paid"])]
            f.write(",".join(cols) + "\r\n")
    return len(custs), len(invs)


def main():
    p = argparse.ArgumentParser(description="Writes the shop demo's sample data.")
    p.add_argument("--customers", type=int, default=300)
    p.add_argument("--invoices", type=int, default=3000)
    p.add_argument("--seed", type=int, default=1986)
    p.add_argument("--out", default=".")
    a = p.parse_args()
    if not 1 <= a.customers <= 8999 or not 0 <= a.invoices <= 499999:
        p.error("1 to 8999 customers and 0 to 499999 invoices")
    n, m = write(a.out, a.customers, a.invoices, a.seed)
    print("%d customers and %d invoices written to %s" % (n, m, a.out))


if __name__ == "__main__":
    main()
