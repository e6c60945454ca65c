#!/usr/bin/env python3
"""qvx-check fuzz under Wine: each library with one fault that only malformed input shows is
found with --seed 1, its finding shrunk, and its finding-N.toml, run as a plan, shows the same
verdict again; the virtual card fuzzed briefly has no finding; one seed twice makes the same
calls. One row per CTest test."""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import run_env  # noqa: E402
from run_env import Failure, expect  # noqa: E402

# Fault library: (qvx-check fuzz arguments, entry point, verdict, text in the place or reason,
# verdict of the plan run of the finding, text in its reason, extra arguments of the plan run).
FAULTS = {
    "gbk-hash": ("fuzz_gbk_hash", ["--execs", "100"], "PKI_HashData", "crash", "0xC0000005",
                 "crash", "access violation (0xC0000005) in PKI_HashData", []),
    "read-past": ("fuzz_read_past", ["--execs", "100"], "PKI_HashData", "reads past an argument", "argument 1 (data)",
                  "crash", "reads past argument 1 (data)", []),
    "negative-type": ("fuzz_negative_type", ["--execs", "400"], "PKI_GetCert", "crash", "0xC0000005",
                      "crash", "access violation (0xC0000005) in PKI_GetCert", []),
    "hang-padding": ("fuzz_hang_padding", ["--execs", "100", "--timeout", "1"], "PKI_DataDecryption", "hang", "",
                     "timeout", "PKI_DataDecryption did not return within 1 s", ["--timeout", "1"]),
    "verify-128": ("fuzz_verify_128", ["--execs", "500", "--only", "PKI_VerifySign"], "PKI_VerifySign", "crash",
                   "0xC0000005", "crash", "access violation (0xC0000005) in PKI_VerifySign", []),
}
ROWS = ["fault." + f for f in FAULTS] + ["vcard", "same-seed"]


class Env(run_env.Env):
    def run(self, qvx_args):
        # In the row's folder; libksba's "Oops" lines left out of the log.
        return self.qvx_check(qvx_args, "card.qvc", cwd=self.dir,
                              shown=lambda out: "\n".join(l for l in out.splitlines() if not l.startswith("Oops, ksba")))


def row_fault(e, name):
    dll, extra, entry, verdict, place, plan_verdict, plan_text, plan_extra = FAULTS[name]
    driver = os.path.join(e.a.faults, "qvxfault_%s.dll" % dll)
    rc, out = e.run(["fuzz", "--driver", driver, "--seed", "1", "--out", e.path("out"),
                     "--json", e.path("fuzz.json"), "--junit", e.path("fuzz.xml")] + extra)
    expect(rc == 1, "exit code %d, expected 1 (findings)" % rc)
    rep = e.report("fuzz.json")
    mine = [f for f in rep["findings"] if f["entry"] == entry and f["verdict"] == verdict and
            (place in f["place"] or place in f["reason"])]
    expect(mine, "a finding of %s: %s at %r among %s" % (entry, verdict, place,
                                                       [(f["entry"], f["verdict"], f["place"]) for f in rep["findings"]]))
    f = mine[0]
    expect(f["reproduced_after_shrink"], "the shrunk call shows the fault again")
    shrunk = sum(a.get("bytes", 0) for a in f["shrunk_args"])
    expect(shrunk <= f["found_bytes"], "shrunk: %d bytes of text from %d" % (shrunk, f["found_bytes"]))
    plan = f["plan"]
    expect(os.path.exists(plan), "%s was written" % plan)
    with open(e.path("fuzz.xml"), encoding="utf-8") as x:
        expect("finding-%d" % f["id"] in x.read(), "the JUnit report lists the finding")
    # The finding's plan, run as any plan, shows the verdict again.
    rc, out = e.run(["--driver", driver, "--plan", plan, "--json", e.path("repro.json")] + plan_extra)
    cases = {c["name"]: c for c in e.report("repro.json")["cases"]}
    c = cases.get("finding-%d" % f["id"])
    expect(c is not None, "the plan has its case")
    expect(c["verdict"] == plan_verdict, "the plan's verdict %r, expected %r (%s)" % (c["verdict"], plan_verdict, c["reason"]))
    expect(plan_text in c["reason"], "its reason %r names %r" % (c["reason"], plan_text))
    expect(rc == 4 if plan_verdict in ("crash", "timeout") else rc == 1, "the plan run's exit code %d" % rc)


def row_vcard(e):
    rc, out = e.run(["fuzz", "--driver", e.a.vcard, "--seed", "1", "--seconds", "15", "--out", e.path("out"),
                     "--json", e.path("fuzz.json")])
    rep = e.report("fuzz.json")
    expect(rc == 0, "exit code %d, expected 0: %s" % (rc, [(f["entry"], f["verdict"], f["reason"]) for f in rep["findings"]]))
    expect(not rep["findings"], "no finding")
    expect(rep["stats"]["calls"] > 100, "it made calls: %d" % rep["stats"]["calls"])
    expect(set(rep["fuzzed"]) == {"PKI_GetCert", "PKI_HashData", "PKI_VerifySign", "PKI_DataEncryption",
                                  "PKI_SignData", "PKI_DataDecryption"},
           "without --allow-writes only what changes nothing: %s" % rep["fuzzed"])
    expect(not os.path.exists(e.path("out")), "no findings folder without a finding")


def row_same_seed(e):
    logs = []
    for run in range(2):
        log = e.path("calls-%d.log" % run)
        rc, out = e.run(["fuzz", "--driver", e.a.vcard, "--seed", "7", "--execs", "400", "--log-calls", log,
                         "--json", e.path("fuzz-%d.json" % run)])
        expect(rc == 0, "exit code %d" % rc)
        with open(log) as f:
            logs.append(f.read().splitlines())
    a, b = logs
    expect(len(a) == len(b) == 400, "400 calls each: %d, %d" % (len(a), len(b)))
    for x, y in zip(a, b):
        if "random-seed" in x:
            # An SM2 ciphertext's bytes are new in every run: the same seed call and mutations.
            expect(x.split("\t")[:4] == y.split("\t")[:4], "the same seed and mutations:\n%s\n%s" % (x, y))
        else:
            expect(x == y, "the same call:\n%s\n%s" % (x, y))
    da, db = (e.report("fuzz-%d.json" % i)["stats"]["calls_digest"] for i in range(2))
    expect(da == db, "the same calls digest: %s, %s" % (da, db))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    for k in ("wine", "exe", "vcard", "faults", "work", "row"):
        ap.add_argument("--" + k)
    a = ap.parse_args()
    if a.list:
        print("\n".join(ROWS))
        return 0
    e = Env(a, a.row)
    try:
        if a.row.startswith("fault."):
            row_fault(e, a.row[len("fault."):])
        elif a.row == "vcard":
            row_vcard(e)
        elif a.row == "same-seed":
            row_same_seed(e)
        else:
            raise Failure("no row " + a.row)
    except Failure as f:
        print("FAIL: " + str(f))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
