#!/usr/bin/env python3
"""Turns the JSON of bench_crypto (Google Benchmark, repetitions) into the table of
bench/README.md: the median of each row, the card against OpenSSL, and libgcrypt alone.
A row is printed only when both the card and OpenSSL have a figure; a row that lacks one
is listed below the table with the benchmark's error, and the exit status is 1.

Usage: summarize.py crypto.json
"""
import json
import sys

# operation, benchmark suffix, unit counter, goal (card / OpenSSL)
ROWS = [
    ("SM2 sign", "sm2_sign", "items_per_second", 0.5),
    ("SM2 verify", "sm2_verify", "items_per_second", 0.3),
    ("SM2 encrypt", "sm2_encrypt", "items_per_second", None),
    ("SM2 decrypt", "sm2_decrypt", "items_per_second", None),
    ("SM3 16 B", "sm3/16", "bytes_per_second", 1.0),
    ("SM3 1 KB", "sm3/1024", "bytes_per_second", 1.0),
    ("SM3 64 KB", "sm3/65536", "bytes_per_second", 1.0),
    ("SM4-ECB 16 B", "sm4_ecb/16", "bytes_per_second", 0.8),
    ("SM4-ECB 1 KB", "sm4_ecb/1024", "bytes_per_second", 0.8),
    ("SM4-ECB 64 KB", "sm4_ecb/65536", "bytes_per_second", 0.8),
]


def medians(path):
    with open(path) as f:
        data = json.load(f)
    rates = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            rates[name] = {"error_message": b.get("error_message") or "error"}
            continue
        # With repetitions, keep the median aggregate; a single run stands for itself.
        # An error in any repetition spoils the row, whatever the others measured.
        if name in rates and "error_message" in rates[name]:
            continue
        if b.get("run_type") == "aggregate" or name not in rates:
            rates[name] = b
    return rates


def rate(b, counter):
    if b is None or counter not in b:
        return None
    return float(b[counter])


def why_missing(b):
    if b is None:
        return "not run"
    return b.get("error_message", "no figure")


def fmt(value, counter):
    if value is None:
        return "failed"
    if counter == "bytes_per_second":
        return "%.0f MB/s" % (value / 1e6)
    return "%.0f/s" % value


def main():
    rates = medians(sys.argv[1])
    print("| operation | card | libgcrypt alone | OpenSSL 3 | card / OpenSSL | goal |")
    print("|---|---|---|---|---|---|")
    missing = []
    for label, suffix, counter, goal in ROWS:
        sides = {side: rates.get(side + "_" + suffix) for side in ("card", "gcrypt", "openssl")}
        card = rate(sides["card"], counter)
        floor = rate(sides["gcrypt"], counter)
        ossl = rate(sides["openssl"], counter)
        if not card or not ossl:
            for side, title in (("card", "card"), ("openssl", "OpenSSL 3")):
                if not rate(sides[side], counter):
                    missing.append("%s: %s: %s" % (label, title, why_missing(sides[side])))
            continue
        ratio = card / ossl
        goal_text = "-" if goal is None else ">= %.1fx %s" % (goal, "met" if ratio >= goal else "missed")
        print("| %s | %s | %s | %s | %.3fx | %s |" % (label, fmt(card, counter), fmt(floor, counter),
                                                    fmt(ossl, counter), ratio, goal_text))
    if missing:
        print()
        print("not compared (a side has no figure):")
        for line in missing:
            print("  " + line)
    nonce = rate(rates.get("gcrypt_sm2_sign_random_nonce"), "items_per_second")
    if nonce:
        print()
        print("libgcrypt SM2 sign with its default random nonce: %s" % fmt(nonce, "items_per_second"))
    for name, pin in sorted(rates.items()):
        if not name.startswith("card_pin_hash/") or "cpu_time" not in pin:
            continue
        rounds = name.split("/")[1]
        unit = pin.get("time_unit", "ns")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
        print("salted PIN hash (PBKDF2-HMAC-SM3, %s rounds): %.2f ms" % (rounds, pin["cpu_time"] * scale))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
