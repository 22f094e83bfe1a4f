"""The storm: several kwx processes (kwxtool play) adding and updating records of one data
file at once in multi-user lock mode 1. Shared by test_storm.py and scripts/storm.

Each process p adds the records BASE+1 .. BASE+count (BASE = p * 100000) and after every
add updates one record it added itself, chosen by a Park-Miller sequence computed in kwx
arithmetic; an update raises CNT (a key, so the index entry moves). After each SAVE
returns, the process writes KEY * 1000000 + CNT as a line of its log LOGp.TXT, so the
log tells which records must exist and what each must hold."""

import os
import random
import signal
import struct
import subprocess
import time

BUILD = os.environ.get("KWX_BUILD", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
KWXTOOL = os.path.join(BUILD, "tools", "kwxtool")

SCHEMA = """schema STORM
  RECNO N 8 key
  CNT N 6 key
  OWNER A 10
  PAD A 40
end
location STORM STORM
"""


def tool(folder, *args, ok=True, **kw):
    r = subprocess.run([KWXTOOL, *args], cwd=folder, capture_output=True, text=True, **kw)
    if ok and r.returncode != 0:
        raise AssertionError(f"kwxtool {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def program(p, count):
    base = p * 100000
    seed = 1000 + 7919 * p
    return "\n".join([
        f"; storm {p}",
        "DEFINE I~N~8",
        "DEFINE R~N~12",
        "DEFINE Q~N~12",
        "DEFINE T~N~8",
        "DEFINE L~A~20",
        "DEFINE K~N~8",
        "DEFINE C~N~6",
        "  OPEN STORM~C~1",
        f'  OPNO T~"LOG{p}.TXT"~L~20',
        f"  R = ({seed})",
        "LOOP: I = (I + 1)",
        "  CLR STORM",
        f"  K = ({base} + I)",
        "  RECNO = (K)",
        "  CNT = (0)",
        '  OWNER = ("STORM")',
        "  SAVE STORM~N",
        "  L = (K * 1000000)",
        "  WTREC",
        # the next number of the sequence, and from it a record added so far
        "  Q = (((R * 16807) / 2147483647) - 0.4999)",
        "  R = ((R * 16807) - (Q * 2147483647))",
        "  T = ((R / I) - 0.4999)",
        "  T = (R - (T * I) + 1)",
        f"  K = ({base} + T)",
        "  RECNO = (K)",
        "  FIND M~RECNO~SKIP",
        "  C = (CNT + 1)",
        "  CNT = (C)",
        "  SAVE STORM~N",
        "  L = ((K * 1000000) + C)",
        "  WTREC",
        f"SKIP: IF I < ({count}) GOTO LOOP",
        "  CLSO",
    ]) + "\n"


def prepare(folder, processes, count):
    with open(os.path.join(folder, "app.txt"), "w") as f:
        f.write(SCHEMA)
    tool(folder, "dict", "load", "app.txt")
    tool(folder, "config", "init")
    with open(os.path.join(folder, "help.txt"), "w") as f:
        f.write("@@H  Storm\n")
    tool(folder, "help", "build", "help.txt")
    tool(folder, "config", "set", "multi-user-flag", "Y")
    tool(folder, "initialise", "STORM")
    for p in range(1, processes + 1):
        with open(os.path.join(folder, f"STORM{p}.SRC"), "w") as f:
            f.write(program(p, count))
        tool(folder, "compile", f"STORM{p}.SRC")


def start(folder, p):
    return subprocess.Popen([KWXTOOL, "play", "--max-steps", "2000000000", f"STORM{p}"], cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def run(folder, processes, kill=(), kill_window=(0.2, 2.0)):
    """Starts every process, SIGKILLs those in kill after a random delay, waits for the
    rest. Returns (seconds, {p: (returncode, output)})."""
    t0 = time.monotonic()
    procs = {p: start(folder, p) for p in range(1, processes + 1)}
    for p in kill:
        time.sleep(random.uniform(*kill_window) / max(1, len(kill)))
        procs[p].send_signal(signal.SIGKILL)
    out = {}
    for p, proc in procs.items():
        text = proc.communicate()[0].decode("utf-8", "replace")
        out[p] = (proc.returncode, text)
    return time.monotonic() - t0, out


def read_log(folder, p):
    """{key: last count} from a process's log; only whole lines count."""
    last = {}
    try:
        with open(os.path.join(folder, f"LOG{p}.TXT"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return last
    for line in data.split(b"\r\n")[:-1]:
        line = line.strip(b" \x1a")
        if not line:
            continue
        v = int(line)
        last[v // 1000000] = v % 1000000
    return last


def unpack(b):
    digits = "".join(f"{x >> 4}{x & 15}" for x in b)
    return int(digits)


def records(folder):
    """Every live record of STORM.M as (record number, key, count), read directly: the
    record length comes from the key file's header (RECNO 4 bytes, CNT 3)."""
    with open(os.path.join(folder, "STORM.K"), "rb") as f:
        head = f.read(512)
    highest = int.from_bytes(head[7:10], "little")
    length = 4 + 3 + 10 + 40
    out = []
    with open(os.path.join(folder, "STORM.M"), "rb") as f:
        data = f.read()
    deleted = set()
    for n in range(1, highest + 1):
        rec = data[(n - 1) * length:n * length]
        if len(rec) < length:
            rec = rec + bytes(length - len(rec))
        if rec[0] == 0xB4:
            deleted.add(n)
            continue
        out.append((n, unpack(rec[0:4]), unpack(rec[4:7])))
    return out


def check(folder):
    r = tool(folder, "check", "STORM", ok=False)
    return r.returncode == 0, r.stdout + r.stderr


def verify(folder, processes, count, killed=()):
    """Faults found in the final state, as texts (empty when all is well). A killed process
    may have completed one SAVE it did not log: its record may be there, or hold one update
    more than logged. A change a killed process left half done is undone by the next user
    of the file (the checker's run included), so no reindex is needed."""
    faults = []
    ok, report = check(folder)
    if not ok:
        faults.append("checker: " + report)
    undo = os.path.join(folder, "STORM.K.undo")
    if os.path.exists(undo):
        with open(undo, "rb") as f:
            if f.read(8) == b"KWXUNDO2":
                faults.append("the undo file still holds an unfinished change after the check")
    found = {}
    for n, key, cnt in records(folder):
        if key in found:
            faults.append(f"key {key} in records {found[key][0]} and {n}")
        found[key] = (n, cnt)
    logged = {}
    for p in range(1, processes + 1):
        log = read_log(folder, p)
        if p not in killed and len(log) != count:
            faults.append(f"process {p} logged {len(log)} records, not {count}")
        for key, cnt in log.items():
            logged[key] = cnt
            if key not in found:
                faults.append(f"record {key} (process {p}) is missing")
            elif p not in killed and found[key][1] != cnt:
                faults.append(f"record {key} holds {found[key][1]} updates, not {cnt}")
            elif p in killed and found[key][1] not in (cnt, cnt + 1):
                faults.append(f"record {key} holds {found[key][1]} updates; logged {cnt}")
    # Only a killed process can have saved a record it did not log: its last one.
    extra = [k for k in found if k not in logged]
    if len(extra) > len(killed) or any(k // 100000 not in killed for k in extra):
        faults.append(f"records nobody logged: {extra[:10]}")
    if not killed and len(found) != processes * count:
        faults.append(f"{len(found)} records, not {processes * count}")
    return faults


def packed(value, digits):
    text = str(value).rjust(digits, "0")
    return bytes(int(text[i]) << 4 | int(text[i + 1]) for i in range(0, digits, 2))


def fill_master(folder, count):
    """Writes count records straight into STORM.M (keys 1..count, counts spread)."""
    with open(os.path.join(folder, "STORM.M"), "wb") as f:
        for n in range(1, count + 1):
            f.write(packed(n, 8) + packed(n % 997, 6) + b"FILLED    " + b" " * 40)


def live(report):
    """The live record count from the checker's summary line."""
    import re
    m = re.search(r"(\d+) live records", report)
    return int(m.group(1)) if m else None
