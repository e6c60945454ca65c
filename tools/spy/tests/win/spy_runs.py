#!/usr/bin/env python3
"""The spy under Wine, one CTest test per row: an application of our own (spy_caller.exe) in
front of the spy, which forwards to the virtual card or to a driver with one fault."""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

ROWS = ["threads", "crash", "overrun", "no-real", "settings", "e2e-certificate", "e2e-cardinit", "replay"]
# Rows that drive Quorvex.exe's windows (they share the display with the other window tests).
DESKTOP_ROWS = ["e2e-certificate", "e2e-cardinit"]


class Failure(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Failure(what)


def win(path):
    """A Linux path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Env:
    def __init__(self, a, row):
        self.a = a
        self.dir = os.path.join(a.work, row)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        # The spy as a tester sets it up: in the real library's place, the real one renamed.
        shutil.copy(a.spy, self.path("SSCardDriver.dll"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def real(self, dll):
        shutil.copy(dll, self.path("SSCardDriver.real.dll"))

    def run(self, args, env=None, expect_rc=0):
        e = dict(os.environ)
        e.update({"WINEDEBUG": "-all", "QUORVEX_CARD_IMAGE": win(self.path("card.qvc")),
                  "QUORVEX_CARD_PROMPT": "answer", "QUORVEX_CARD_PIN": "123456",
                  "QVX_SPY_TRACE": win(self.path("trace-%p.jsonl"))})
        for k in ("QVX_SPY_DRIVER", "QVX_SPY_SECRETS"):
            e.pop(k, None)
        e.update(env or {})
        for k in [k for k, v in e.items() if v is None]:
            del e[k]
        cmd = [self.a.wine, self.a.caller, args[0], win(self.path("SSCardDriver.dll"))] + args[1:]
        p = subprocess.run(cmd, env=e, stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = p.stdout.decode("gbk", "replace") + p.stderr.decode("gbk", "replace")
        print("$ spy_caller %s (exit %d)\n%s" % (" ".join(args), p.returncode, out))
        if expect_rc is not None:
            expect(p.returncode == expect_rc, "spy_caller %s: exit code %d, expected %d" % (args[0], p.returncode, expect_rc))
        return p.returncode, out

    def traces(self, prefix="trace-"):
        return sorted(f for f in os.listdir(self.dir) if f.startswith(prefix) and f.endswith(".jsonl"))

    def trace(self, name=None):
        names = [name] if name else self.traces()
        expect(len(names) == 1, "one trace file, found %s" % names)
        with open(self.path(names[0]), "rb") as f:
            raw = f.read()
        expect(raw.endswith(b"\n"), "the trace ends with a whole line")
        lines = [json.loads(l) for l in raw.decode("utf-8").splitlines()]
        expect(lines and lines[0].get("trace") == "qvx-spy-trace/1", "the first line is the header: %s" % lines[:1])
        return lines[0], lines[1:]


def row_threads(e):
    e.real(e.a.vcard)
    out = e.path("calls.txt")
    e.run(["threads", win(out)])
    header, calls = e.trace()
    expect(header["real"]["loaded"], "the real library was loaded: %s" % header["real"])
    expect(len(calls) == 1000, "1,000 whole lines, got %d" % len(calls))
    expect(sorted(c["seq"] for c in calls) == list(range(1, 1001)), "sequence numbers 1 to 1000, each once")
    with open(out, encoding="ascii") as f:
        got = {}
        for line in f.read().splitlines():
            t, i, rc, msg = line.split(" ", 3)
            got["thread %s call %s" % (t, i)] = (int(rc), msg)
    expect(len(got) == 1000, "the caller made 1,000 calls")
    tids = {}
    last_seq = {}
    for c in calls:
        expect(c["entry"] == "PKI_HashData", "entry %s" % c["entry"])
        data = c["args"][0]["text"]
        expect(data in got, "line %d: data %r is one of the caller's calls" % (c["seq"], data))
        rc, msg = got.pop(data)
        expect(c["code"] == rc == 0 and c["message"] == msg and len(msg) == 64,
               "line %d: code and message as the caller got them (%r / %r)" % (c["seq"], c["message"], msg))
        thread = data.split()[1]
        tids.setdefault(thread, c["tid"])
        expect(tids[thread] == c["tid"], "thread %s's calls all carry one thread id" % thread)
        expect(c["end_us"] >= c["start_us"] and c["duration_us"] >= 0, "times: %s" % c)
        call = int(data.split()[3])
        expect(last_seq.get(thread, (-1, 0))[0] < call, "thread %s's calls in their order" % thread)
        expect(last_seq.get(thread, (-1, 0))[1] < c["seq"] or call == 0, "a later call has a later sequence number")
        last_seq[thread] = (call, c["seq"])
    expect(not got and len(set(tids.values())) == 4, "every call recorded, from 4 threads")
    # No lock around the forwarded call: calls of different threads were under way at once.
    spans = sorted((c["start_us"], c["end_us"], c["tid"]) for c in calls)
    overlaps = sum(1 for a, b in zip(spans, spans[1:]) if b[0] < a[1] and b[2] != a[2])
    expect(overlaps > 0, "calls of different threads overlap in time (%d overlaps)" % overlaps)


def row_crash(e):
    dll = os.path.join(e.a.faults, "qvxfault_crash_sign.dll")
    rc, _ = e.run(["crash"], env={"QVX_SPY_DRIVER": win(dll)}, expect_rc=None)
    expect(rc not in (0, 3), "the caller died in the sign (exit code %d)" % rc)
    header, calls = e.trace()
    with open(dll, "rb") as f:
        body = f.read()
    expect(header["real"]["sha256"] == hashlib.sha256(body).hexdigest(), "the header has the library's SHA-256")
    expect(header["real"]["size"] == len(body), "and its size")
    expect(header["settings"]["driver"]["from"] == "environment", "the driver came from QVX_SPY_DRIVER")
    expect([c["args"][0]["text"] for c in calls] == ["before 1", "before 2", "before 3"],
           "every call before the crash, and not the one in progress: %s" % [c["entry"] for c in calls])


def row_overrun(e):
    e.real(os.path.join(e.a.faults, "qvxfault_overrun.dll"))
    _, out = e.run(["overrun"])
    expect("0 sentinel bytes changed" in out, "the application's buffer is intact")
    _, calls = e.trace()
    expect(len(calls) == 1, "one call")
    c = calls[0]
    expect(c["buffer"].get("overrun", 0) >= 1, "the trace says overrun: %s" % c["buffer"])
    expect(c["buffer"]["capacity"] == 4096, "the hash's capacity")
    expect("message %s" % c["message"][:80] in out, "the caller got the library's message")


def row_no_real(e):
    _, out = e.run(["calls"])
    header, calls = e.trace()
    expect(not header["real"]["loaded"], "the header says the real library was not loaded")
    expect("SSCardDriver.real.dll" in header["real"]["error"], "and names the path it tried: %s" % header["real"])
    expect(len(calls) == 4, "every call is recorded")
    for c in calls:
        expect(c["code"] == 9101 and c.get("by_spy"), "%s answered by the spy with 9101" % c["entry"])
        expect("SSCardDriver.real.dll" in c["message"], "the message names the path: %r" % c["message"])
    expect(out.count(" 9101 ") == 4, "the application got 9101 four times")


def row_settings(e):
    ini = e.path("qvx-spy.ini")
    # From the ini file beside the spy: the real library elsewhere, the trace, secrets in clear.
    with open(ini, "w", encoding="ascii") as f:
        f.write("; qvx-spy\n[spy]\ndriver = %s\ntrace = ini-%%p.jsonl\nsecrets = clear\n" % win(e.a.vcard))
    e.run(["calls"], env={"QVX_SPY_TRACE": None})
    header, calls = e.trace(e.traces("ini-")[0] if e.traces("ini-") else "none")
    expect(header["settings"]["driver"]["from"] == "qvx-spy.ini" and header["real"]["loaded"], "driver from the ini")
    expect(header["settings"]["trace"]["from"] == "qvx-spy.ini", "trace from the ini")
    expect(header["secrets"] == "clear" and "secrets_warning" in header, "the header says secrets are in clear")
    pub = [c for c in calls if c["entry"] == "PKI_GetPublicKey"][0]
    expect(pub["args"][0].get("text") == "999999", "clear: the PIN as it was passed")
    expect([c["entry"] for c in calls] == ["PKI_GetCert", "PKI_HashData", "PKI_VerifySign", "PKI_GetPublicKey"],
           "every call in order")
    expect(calls[0]["code"] == 0 and calls[0]["message"].startswith("MII"), "the certificate came back")
    expect(calls[2]["code"] != 0, "verify of nonsense fails")
    # The environment wins over the ini file: the trace where QVX_SPY_TRACE says, masked.
    e.run(["calls"], env={"QVX_SPY_SECRETS": "masked"})
    header, calls = e.trace()
    expect(header["settings"]["trace"]["from"] == "environment" and header["secrets"] == "masked", "environment wins")
    pub = [c for c in calls if c["entry"] == "PKI_GetPublicKey"][0]
    expect(pub["args"][0] == {"name": "userPin", "secret": True, "text_bytes": 6}, "masked: the length alone")
    with open(e.path(e.traces()[0]), "rb") as f:
        expect(b"999999" not in f.read(), "no PIN in the masked trace")


def e2e_folder(e):
    """Quorvex.exe as a tester runs it through the spy: the spy in the driver's place, the
    virtual card renamed beside it."""
    shutil.copy(e.a.quorvex, e.path("Quorvex.exe"))
    e.real(e.a.vcard)


def run_e2e(e, gtest_filter, trace):
    e2e_folder(e)
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ)
    env.update({"WINEDEBUG": "-all", "QVX_SPY_TRACE": win(trace), "QVX_E2E_SPY_TRACE": win(trace)})
    cmd = [e.a.wine, e.a.e2e, win(e.path("Quorvex.exe")), win(e.path("shot.png")), "--gtest_filter=" + gtest_filter]
    p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
    out = p.stdout.decode("gbk", "replace") + p.stderr.decode("gbk", "replace")
    print(out)
    # The window cases' own expectations, and (in each case's TearDown) the trace of its process.
    expect(p.returncode == 0, "the end-to-end cases through the spy: exit code %d" % p.returncode)
    with open(trace, "rb") as f:
        lines = [json.loads(l) for l in f.read().decode("utf-8").splitlines()]
    headers = [l for l in lines if "trace" in l]
    calls = [l for l in lines if "trace" not in l]
    expect(headers and calls, "the trace has headers and calls")
    expect(all(h["real"]["loaded"] and h["real"]["path"].endswith("SSCardDriver.real.dll") for h in headers),
           "every process loaded the virtual card as SSCardDriver.real.dll")
    return headers, calls


def row_e2e_certificate(e):
    headers, calls = run_e2e(e, "PinModes/CardSession.*", os.path.join(e.a.work, "e2e-certificate.jsonl"))
    entries = {c["entry"] for c in calls}
    expect(entries == {"PKI_GetCert", "PKI_HashData", "PKI_SignData", "PKI_VerifySign", "PKI_DataEncryption",
                       "PKI_DataDecryption"}, "the six operations: %s" % sorted(entries))
    # One process per case; the two whose only click the window refused made no call, so no trace.
    expect(len(headers) == 6, "a header for each of the 6 processes that called the driver: %d" % len(headers))


def row_e2e_cardinit(e):
    _, calls = run_e2e(e, "CardInit.*", os.path.join(e.a.work, "e2e-cardinit.jsonl"))
    secret = [a for c in calls for a in c["args"] if a.get("secret")]
    expect(secret and all(set(a) == {"name", "secret", "text_bytes"} for a in secret),
           "PINs and master keys recorded by length alone (%d of them)" % len(secret))


def replay(e, plan, driver, rc_wanted):
    env = dict(os.environ)
    env.update({"WINEDEBUG": "-all", "QUORVEX_CARD_IMAGE": win(e.path("replay-card.qvc")),
                "QUORVEX_CARD_PROMPT": "answer", "QUORVEX_CARD_PIN": "123456", "QVX_PIN": "123456"})
    if os.path.exists(e.path("replay-card.qvc")):
        os.remove(e.path("replay-card.qvc"))
    report = e.path("replay.json")
    cmd = [e.a.wine, e.a.check, "--driver", win(driver), "--plan", win(plan), "--pin", "user=env:QVX_PIN",
           "--json", win(report)]
    p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=280)
    out = p.stdout.decode("gbk", "replace") + p.stderr.decode("gbk", "replace")
    print("$ qvx-check --driver %s --plan %s\n%s" % (os.path.basename(driver), os.path.basename(plan), out))
    expect(p.returncode == rc_wanted, "replay on %s: exit code %d, expected %d" % (driver, p.returncode, rc_wanted))
    with open(report, encoding="utf-8") as f:
        return json.load(f), out


def row_replay(e):
    trace = os.path.join(e.a.work, "e2e-certificate.jsonl")
    expect(os.path.exists(trace), "the trace of e2e-certificate (its row runs first)")
    plan = e.path("replay.toml")
    env = dict(os.environ)
    env["WINEDEBUG"] = "-all"
    p = subprocess.run([e.a.wine, e.a.check, "from-trace", win(trace), "--out", win(plan)], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    print(p.stdout.decode("gbk", "replace") + p.stderr.decode("gbk", "replace"))
    expect(p.returncode == 0, "from-trace: exit code %d" % p.returncode)
    with open(plan, encoding="utf-8") as f:
        text = f.read()
    expect("123456\"" not in text, "no PIN in the plan")
    rep, _ = replay(e, plan, e.a.vcard, 0)
    verdicts = {c["name"]: c["verdict"] for c in rep["cases"]}
    expect(verdicts and all(v == "pass" for v in verdicts.values()), "every case passes on the virtual card: %s" %
           {n: v for n, v in verdicts.items() if v != "pass"})
    expect(any(n.startswith("PKI_SignData.") for n in verdicts), "the signatures are replayed")
    # A driver whose signatures do not verify: the replay fails and names the case.
    rep, out = replay(e, plan, os.path.join(e.a.faults, "qvxfault_bad_signature.dll"), 1)
    failed = [c["name"] for c in rep["cases"] if c["verdict"] == "fail"]
    expect(failed and all(n.split(".")[0] in ("PKI_SignData", "PKI_VerifySign") for n in failed),
           "only signing and verifying fail: %s" % failed)
    expect(re.search(r"%s \.+ FAIL" % re.escape(failed[0]), out), "the console names the failing case %s" % failed[0])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--list", action="store_true")
    p.add_argument("--wine")
    p.add_argument("--caller")
    p.add_argument("--spy")
    p.add_argument("--vcard")
    p.add_argument("--faults")
    p.add_argument("--work")
    p.add_argument("--row")
    p.add_argument("--e2e")
    p.add_argument("--quorvex")
    p.add_argument("--check")
    a = p.parse_args()
    if a.list:
        print("\n".join(ROWS))
        return 0
    try:
        globals()["row_" + a.row.replace("-", "_")](Env(a, a.row))
    except Failure as f:
        print("Test failed: %s" % f)
        return 1
    print("passed: %s" % a.row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
