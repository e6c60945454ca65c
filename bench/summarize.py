#!/usr/bin/env python3
"""Turns the JSON of bench_crypto (Google Benchmark, repetitions) into the table of
bench/README.md: the median of each row, the card against OpenSSL, and libgcrypt alone.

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
            rates[name] = None
            continue
        # With repetitions, keep the median aggregate; a single run stands for itself.
        if b.get("run_type") == "aggregate" or name not in rates:
            rates[name] = b
    return rates


def rate(b, counter):
    if b is None or counter not in b:
        return None
    return float(b[counter])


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
    for label, suffix, counter, goal in ROWS:
        card = rate(rates.get("card_" + suffix), counter)
        floor = rate(rates.get("gcrypt_" + suffix), counter)
        ossl = rate(rates.get("openssl_" + suffix), counter)
        ratio = card / ossl if card and ossl else None
        ratio_text = "%.3fx" % ratio if ratio is not None else "-"
        if goal is None:
            goal_text = "-"
        elif ratio is None:
            goal_text = ">= %.1fx" % goal
        else:
            goal_text = ">= %.1fx %s" % (goal, "met" if ratio >= goal else "missed")
        print("| %s | %s | %s | %s | %s | %s |" % (label, fmt(card, counter), fmt(floor, counter),
                                                 fmt(ossl, counter), ratio_text, goal_text))
    nonce = rate(rates.get("gcrypt_sm2_sign_random_nonce"), "items_per_second")
    if nonce:
        print()
        print("libgcrypt SM2 sign with its default random nonce: %s" % fmt(nonce, "items_per_second"))
    for name, pin in sorted(rates.items()):
        if not name.startswith("card_pin_hash/") or pin is None:
            continue
        rounds = name.split("/")[1]
        unit = pin.get("time_unit", "ns")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
        print("salted PIN hash (PBKDF2-HMAC-SM3, %s rounds): %.2f ms" % (rounds, pin["cpu_time"] * scale))


if __name__ == "__main__":
    main()
