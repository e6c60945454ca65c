#!/usr/bin/env python3
"""summarize.py on small Google Benchmark JSON files: a goal row appears only with both the card
and OpenSSL measured; a side that failed in any repetition, or never ran, is named with its
error below the table and makes the exit status 1."""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARIZE = os.path.join(HERE, "..", "summarize.py")

SUFFIXES = ["sm2_sign", "sm2_verify", "sm2_encrypt", "sm2_decrypt", "sm3/16", "sm3/1024", "sm3/65536",
            "sm4_ecb/16", "sm4_ecb/1024", "sm4_ecb/65536"]


def run(name, rate):
    key = "bytes_per_second" if "/" in name else "items_per_second"
    return {"name": name, "run_name": name, "run_type": "iteration", key: rate}


def median(name, rate):
    b = run(name, rate)
    b.update({"name": name + "_median", "run_type": "aggregate", "aggregate_name": "median"})
    return b


def error(name, message):
    return {"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True,
            "error_message": message}


def full_set():
    rows = []
    for suffix in SUFFIXES:
        for side, r in (("card", 1000.0), ("gcrypt", 1100.0), ("openssl", 2000.0)):
            rows.append(run(side + "_" + suffix, r))
            rows.append(median(side + "_" + suffix, r))
    return rows


def summarize(rows):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"context": {}, "benchmarks": rows}, f)
    try:
        p = subprocess.run([sys.executable, SUMMARIZE, f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    return p.returncode, p.stdout


def table_row(out, label):
    return [line for line in out.splitlines() if line.startswith("| %s |" % label)]


failures = []
checks = 0


def expect(what, cond, out):
    global checks
    checks += 1
    if not cond:
        failures.append("%s\n--- output:\n%s" % (what, out))


def every_row_has_both_sides(out):
    """Each table row has a figure on both sides and a ratio."""
    for line in out.splitlines():
        if line.startswith("| SM"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            if "failed" in (cells[1], cells[3]) or not cells[4].endswith("x"):
                return False
    return True


# Every side measured: every row has a ratio and a verdict, exit 0.
code, out = summarize(full_set())
expect("complete run exits 0", code == 0, out)
expect("complete run: SM2 sign row is 0.500x, goal met",
       table_row(out, "SM2 sign") == ["| SM2 sign | 1000/s | 1100/s | 2000/s | 0.500x | >= 0.5x met |"], out)
expect("complete run: SM2 verify 0.500x meets 0.3", ">= 0.3x met" in "".join(table_row(out, "SM2 verify")), out)
expect("complete run lists nothing as not compared", "not compared" not in out, out)

# (what is broken, rows to change, label, the line expected below the table)
CASES = [
    ("OpenSSL sign failed in every repetition",
     lambda rows: [error("openssl_sm2_sign", "sign failed (no OpenSSL error queued)")
                   if r.get("run_name") == "openssl_sm2_sign" else r for r in rows],
     "SM2 sign", "SM2 sign: OpenSSL 3: sign failed (no OpenSSL error queued)"),
    ("OpenSSL verify failed in one repetition of several",
     lambda rows: rows + [error("openssl_sm2_verify", "verify failed")],
     "SM2 verify", "SM2 verify: OpenSSL 3: verify failed"),
    ("the card's SM4 never ran",
     lambda rows: [r for r in rows if r.get("run_name") != "card_sm4_ecb/1024"],
     "SM4-ECB 1 KB", "SM4-ECB 1 KB: card: not run"),
    ("a row without a goal whose OpenSSL side failed",
     lambda rows: [error("openssl_sm2_encrypt", "encrypt failed")
                   if r.get("run_name") == "openssl_sm2_encrypt" else r for r in rows],
     "SM2 encrypt", "SM2 encrypt: OpenSSL 3: encrypt failed"),
]
for what, change, label, line in CASES:
    code, out = summarize(change(full_set()))
    expect("%s: exit 1" % what, code == 1, out)
    expect("%s: no table row for %s" % (what, label), table_row(out, label) == [], out)
    expect("%s: below the table: %s" % (what, line), "  " + line in out.splitlines(), out)
    expect("%s: every table row has both sides and a ratio" % what, every_row_has_both_sides(out), out)
    expect("%s: the other rows stay" % what, len(table_row(out, "SM3 64 KB")) == 1, out)

for f in failures:
    print("FAIL " + f)
print("%d passed, %d failed" % (checks - len(failures), len(failures)))
sys.exit(1 if failures else 0)
