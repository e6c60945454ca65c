#!/usr/bin/env python3
"""Acceptance runs of qvx-check under Wine: the built-in suite on the virtual card, the table
of drivers with one fault each, diff of two runs, load and plan errors. One row per CTest test."""
import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import run_env  # noqa: E402
from run_env import Failure, expect  # noqa: E402

PIN_ENV = {"QVX_PIN": "123456", "QVX_NEW_PIN": "654321", "QVX_ADMIN_PIN": "12345678",
           "QVX_RESET_PIN": "123456", "QVX_MASTER_KEY": "00112233445566778899AABBCCDDEEFF"}
PIN_ARGS = ["--pin", "user=env:QVX_PIN", "--pin", "new-user=env:QVX_NEW_PIN", "--pin", "admin=env:QVX_ADMIN_PIN",
            "--pin", "reset-user=env:QVX_RESET_PIN", "--pin", "master-key=env:QVX_MASTER_KEY"]

# Driver faults: (dll, extra arguments, exit code, {case: (verdict, text in the reason)}, cases
# that must still pass: the rest of the run goes on).
FAULTS = {
    "overrun": ("overrun", [], 1, {"hash.1": ("fail", "overrun by 1 byte"),
                                   "hash.capacity": ("fail", "overrun by 1 byte")},
                ["cert.sign", "sign.default", "verify.card-signature", "decrypt.card"]),
    "unterminated": ("unterminated", [], 1, {"verify.card-signature": ("fail", "unterminated"),
                                             "verify.our-signature": ("fail", "unterminated"),
                                             "verify.changed-plaintext": ("pass", "")},
                     ["sign.default", "decrypt.card", "hash.1"]),
    "bad-signature": ("bad_signature", [], 1, {"sign.default": ("fail", "does not verify"),
                                               "sign.rounds": ("fail", "does not verify"),
                                               "verify.card-signature": ("not run", "sign.default")},
                      ["cert.sign", "hash.1", "decrypt.card", "verify.our-signature"]),
    "not-sm3": ("not_sm3", [], 1, {"hash.1": ("fail", "not SM3"), "hash.64": ("fail", "not SM3")},
                ["sign.default", "decrypt.card", "verify.card-signature"]),
    "crash-sign": ("crash_sign", [], 4, {"sign.default": ("crash", "access violation (0xC0000005) in PKI_SignData"),
                                         "decrypt.card": ("not run", "after the crash of sign.default"),
                                         "verify.card-signature": ("not run", "sign.default")},
                   ["cert.sign", "encrypt.card", "hash.1", "verify.our-signature"]),
    "hang-verify": ("hang_verify", ["--timeout", "1.5"], 4,
                    {"verify.card-signature": ("timeout", "PKI_VerifySign did not return within 1.5 s")},
                    ["cert.sign", "encrypt.card", "decrypt.card", "sign.default"]),
    "leak": ("leak", ["--repeat", "10"], 1, {"soak": ("fail", "memory grows")},
             ["cert.sign", "sign.default", "decrypt.card"]),
    "decorated": ("decorated", [], 1, {"exports": ("fail", "exported only under decorated names: _PKI_GetCert@8")},
                  ["cert.sign", "sign.default", "verify.card-signature", "decrypt.card", "hash.1"]),
    "missing": ("missing", [], 1, {"exports": ("fail", "not exported: PKI_VerifyPIN"),
                                   "pin.verify": ("skip", "not exported: PKI_VerifyPIN")},
                ["cert.sign", "sign.default", "decrypt.card"]),
}

ROWS = ["suite.read-only", "suite.writes", "suite.writes-without-way-back", "write.pin-change-noop", "suite.wrong-card",
        "suite.soak", "diff.slower-sign-failing-verify", "load.wrong-bitness", "load.not-a-dll", "plan.error-before-load",
        "concurrency.static-buffer", "concurrency.virtual-card", "html.run", "html.diff", "limits.slower-sign",
        "hostile.environment", "hostile.texts"] + ["fault." + f for f in FAULTS]


class Env(run_env.Env):
    def run(self, qvx_args, image="card.qvc", fresh=True, extra_env=None):
        if fresh and os.path.exists(self.path(image)):
            os.remove(self.path(image))
        env = dict(PIN_ENV)
        env.update(extra_env or {})
        return self.qvx_check(qvx_args, image, env)

    def driver(self, name):
        return os.path.join(self.a.faults, "qvxfault_%s.dll" % name)


def cases_of(rep):
    return {c["name"]: c for c in rep["cases"]}


def check_cases(rep, wanted, passing):
    cases = cases_of(rep)
    for name, (verdict, text) in wanted.items():
        expect(name in cases, "case %s is in the report" % name)
        c = cases[name]
        expect(c["verdict"] == verdict, "case %s: verdict %r, expected %r (%s)" % (name, c["verdict"], verdict, c["reason"]))
        expect(text in c["reason"], "case %s: reason %r names %r" % (name, c["reason"], text))
    for name in passing:
        expect(cases.get(name, {}).get("verdict") == "pass", "case %s still passes (the run went on): %s" %
               (name, cases.get(name)))


def card_serial(samples):
    with open(os.path.join(samples, "texts", "test_sign_cert.b64")) as f:
        der = base64.b64decode(f.read().strip())
    out = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-serial"], input=der,
                         capture_output=True, check=True).stdout.decode()
    return out.strip().split("=", 1)[1]


def row_suite_read_only(e):
    rc, out = e.run(["--driver", e.a.vcard, "--sign-rounds", "32", "--json", e.path("run.json"),
                     "--junit", e.path("run.xml")])
    expect(rc == 0, "exit code %d, expected 0" % rc)
    rep = e.report("run.json")
    bad = [c["name"] for c in rep["cases"] if c["verdict"] not in ("pass", "skip")]
    expect(not bad, "no case failed: %s" % bad)
    skips = [c for c in rep["cases"] if c["verdict"] == "skip"]
    expect(all(c["writes"] or c["reason"].startswith(("needs --pin", "depends on write.")) for c in skips),
           "only writing cases and PIN cases are skipped: %s" % [(c["name"], c["reason"]) for c in skips])
    cases = cases_of(rep)
    expect(cases["sign.rounds"]["rounds"] == 32, "sign.rounds made 32 signatures")
    expect(rep["dll"]["exports"]["PKI_SignData"]["form"] == "plain", "exports are plain")
    expect(len(rep["dll"]["sha256"]) == 64, "the report names the DLL's SHA-256")
    expect("PKI_SignData" in rep["timing"] and rep["timing"]["PKI_SignData"]["count"] >= 32, "sign timing")
    expect(re.search(r"^\[ +2/%d\] cert\.sign \.+ ok +[0-9.]+ ms\r?$" % len(rep["cases"]), out, re.M),
           "a console line per case")
    suite = ET.parse(e.path("run.xml")).getroot().find("testsuite")
    expect(int(suite.get("tests")) == len(rep["cases"]), "JUnit has every case")
    expect(int(suite.get("failures")) == 0 and int(suite.get("errors")) == 0, "JUnit: no failure")
    expect(int(suite.get("skipped")) == len(skips), "JUnit: the skips")
    # A skip never counts as a pass: --fail-on-skip fails the same run.
    rc, _ = e.run(["--driver", e.a.vcard, "--sign-rounds", "1", "--fail-on-skip"])
    expect(rc == 1, "--fail-on-skip: exit code %d, expected 1" % rc)


def row_suite_writes(e):
    serial = card_serial(e.a.samples)
    rc, out = e.run(["--driver", e.a.vcard, "--sign-rounds", "8", "--allow-writes", "--card", serial,
                     "--json", e.path("run.json")] + PIN_ARGS)
    expect(rc == 0, "exit code %d, expected 0" % rc)
    rep = e.report("run.json")
    bad = [(c["name"], c["reason"]) for c in rep["cases"] if c["verdict"] != "pass"]
    expect(not bad, "every case passes with --allow-writes on a fresh card: %s" % bad)
    for secret in PIN_ENV.values():
        expect(secret not in out, "no PIN or master key in the console output")
        with open(e.path("run.json"), encoding="utf-8") as f:
            expect(secret not in f.read(), "no PIN or master key in the JSON report")


def row_writes_without_way_back(e):
    # No reset PIN: the reset could not be undone, so nothing is called at all.
    args = ["--pin", "user=env:QVX_PIN", "--pin", "new-user=env:QVX_NEW_PIN", "--pin", "admin=env:QVX_ADMIN_PIN",
            "--pin", "master-key=env:QVX_MASTER_KEY"]
    rc, out = e.run(["--driver", e.a.vcard, "--allow-writes", "--card", card_serial(e.a.samples)] + args)
    expect(rc == 2, "exit code %d, expected 2" % rc)
    expect("pin.reset changes the card, and pin.restore-after-reset, which changes it back, needs --pin reset-user"
           in out, "the refusal names the write, its way back and the PIN")
    expect("[  1/" not in out, "no case ran")


def row_pin_change_noop(e):
    # A PIN change that answers 0 and changes nothing: caught, and no PIN case after it.
    rc, _ = e.run(["--driver", e.driver("pin_change_noop"), "--sign-rounds", "1", "--allow-writes", "--card",
                   card_serial(e.a.samples), "--json", e.path("run.json")] + PIN_ARGS)
    expect(rc == 1, "exit code %d, expected 1" % rc)
    check_cases(e.report("run.json"), {
        "pin.change": ("fail", "failure reported as success"),
        "pin.change.confirm": ("fail", "pin.change answered 0, but its effect is missing"),
        "pin.reset": ("not run", "pin.change.confirm"),
        "write.step1": ("not run", "after the failure of pin.change.confirm"),
    }, ["cert.sign", "hash.1", "pin.wrong-then-right.right"])


def row_suite_wrong_card(e):
    rc, out = e.run(["--driver", e.a.vcard, "--sign-rounds", "1", "--allow-writes", "--card", "0123",
                     "--json", e.path("run.json")] + PIN_ARGS)
    expect(rc == 1, "exit code %d, expected 1" % rc)
    rep = e.report("run.json")
    writes = [c for c in rep["cases"] if c["writes"]]
    expect(writes and all(c["verdict"] == "not run" for c in writes),
           "no write on a card with another serial number: %s" % [(c["name"], c["verdict"]) for c in writes])
    expect("serial number" in writes[0]["reason"] and "no write was made" in writes[0]["reason"],
           "the first write names the serial numbers: %s" % writes[0]["reason"])
    expect(all(not c["called"] for c in writes), "no writing entry point was called")


def row_suite_soak(e):
    # The virtual card keeps its memory flat over repeats: no leak reported where there is none.
    rc, _ = e.run(["--driver", e.a.vcard, "--sign-rounds", "1", "--repeat", "10", "--json", e.path("run.json")])
    expect(rc == 0, "exit code %d, expected 0" % rc)
    rep = e.report("run.json")
    soak = cases_of(rep)["soak"]
    expect(soak["verdict"] == "pass", "soak passes: %s" % soak["reason"])
    expect(len(rep["soak"]["points"]) >= 4, "a memory figure every 100 calls")


def row_diff(e):
    rc, _ = e.run(["--driver", e.a.vcard, "--sign-rounds", "16", "--json", e.path("old.json")])
    expect(rc == 0, "the first run passes (exit code %d)" % rc)
    rc, _ = e.run(["--driver", e.driver("slow_sign_fail_verify"), "--sign-rounds", "16", "--json", e.path("new.json")])
    expect(rc == 1, "the second run fails (exit code %d)" % rc)
    rc, out = e.run(["diff", e.path("old.json"), e.path("new.json")])
    expect(rc == 1, "diff exit code %d, expected 1" % rc)
    expect("worse  case verify.card-signature: pass -> fail" in out, "diff names the verify that now fails")
    expect("worse  timing PKI_SignData: median" in out, "diff names the slower sign")
    rc, out = e.run(["diff", e.path("old.json"), e.path("old.json")])
    expect(rc == 0 and "no differences" in out, "a run compared with itself: no differences, exit 0")


def row_wrong_bitness(e):
    # The smallest PE header of a 32-bit (i386) file.
    pe = bytearray(0x100)
    pe[0:2] = b"MZ"
    pe[0x3C] = 0x80
    pe[0x80:0x84] = b"PE\0\0"
    pe[0x84:0x86] = (0x014C).to_bytes(2, "little")
    with open(e.path("x86.dll"), "wb") as f:
        f.write(pe)
    rc, out = e.run(["--driver", e.path("x86.dll")])
    expect(rc == 3, "exit code %d, expected 3" % rc)
    expect("is a x86 library" in out and "i686 (32-bit) qvx-check.exe" in out, "the message names the build to use")


def row_not_a_dll(e):
    with open(e.path("text.dll"), "wb") as f:
        f.write(b"not a library at all" * 10)
    rc, out = e.run(["--driver", e.path("text.dll")])
    expect(rc == 3 and "not a Windows DLL" in out, "exit code %d and the loader's reason" % rc)
    rc, out = e.run(["--driver", e.path("nowhere.dll")])
    expect(rc == 3 and "cannot read" in out, "a missing DLL: exit code %d" % rc)


def row_plan_error(e):
    with open(e.path("broken.toml"), "w") as f:
        f.write('[[case]]\nname = "a"\nentry = "PKI_GetCert"\nargs = [12]\nexpct = 0\n')
    rc, out = e.run(["--driver", e.path("nowhere.dll"), "--plan", e.path("broken.toml")])
    expect(rc == 2, "exit code %d, expected 2 (the plan is read before the library)" % rc)
    expect("broken.toml:5: key 'expct': unknown key of a case" in out, "the message names file, line and key")


def row_hostile_environment(e):
    # The driver runs in the host: what the host's environment holds, the driver reads. A run
    # with every --pin from the environment must leave none of those variables there.
    spy = e.path("spy.txt")
    rc, _ = e.run(["--driver", e.driver("spy_env"), "--sign-rounds", "1", "--only", "pin",
                   "--json", e.path("run.json")] + PIN_ARGS, extra_env={"QVX_FAULT_SPY_FILE": spy})
    expect(rc == 0, "exit code %d, expected 0" % rc)
    expect(os.path.exists(spy), "the driver wrote what it saw")
    with open(spy, "rb") as f:
        seen = [v for v in f.read().split(b"\0") if v]
    names = {v.split(b"=", 1)[0].upper() for v in seen if not v.startswith(b"=")}
    expect(b"QVX_FAULT_SPY_FILE" in names, "the host keeps the variables no --pin names: %s" % sorted(names))
    leaked = sorted(n.decode() for n in names if n.decode() in PIN_ENV)
    expect(not leaked, "no variable that --pin reads is in the host's environment: %s" % leaked)
    for name in ("QVX_NEW_PIN", "QVX_ADMIN_PIN", "QVX_MASTER_KEY"):
        expect(not any(PIN_ENV[name].encode() in v for v in seen), "the value of %s is nowhere in it" % name)


HOSTILE_PLAN = """
[plan]
name = "hostile texts"

[[case]]
name = "cert.raw"
entry = "PKI_GetCert"
args = [12]
shape = false

[[case]]
name = "encrypt.regex-no-match"
entry = "PKI_DataEncryption"
args = ["cert", "data"]
shape = false
checks = ["regex:(A|B)*C"]

[[case]]
name = "encrypt.regex-match"
entry = "PKI_DataEncryption"
args = ["cert", "data"]
shape = false
checks = ["regex:^(A|B)+$"]
"""


def row_hostile_texts(e):
    # Texts a driver chooses cannot crash the runner or keep its reports from being written:
    # 8,000 bytes under a regex check, a certificate that is not UTF-8.
    with open(e.path("hostile.toml"), "w") as f:
        f.write(HOSTILE_PLAN)
    rc, _ = e.run(["--driver", e.driver("hostile_text"), "--plan", e.path("hostile.toml"),
                   "--json", e.path("run.json"), "--junit", e.path("run.xml")])
    expect(rc == 1, "exit code %d, expected 1" % rc)
    rep = e.report("run.json")
    check_cases(rep, {"encrypt.regex-no-match": ("fail", "does not match /(A|B)*C/"),
                      "encrypt.regex-match": ("pass", "")}, ["cert.raw"])
    cert = cases_of(rep)["cert.raw"]
    expect(base64.b64decode(cert.get("output_base64", "")) == b"MIIB\xC0\xAF\xFF\xFE",
           "the certificate's exact bytes are in the report: %s" % cert)
    expect(cert["output"] == "MIIB\ufffd\ufffd\ufffd\ufffd", "its text has replacements: %r" % cert["output"])
    suite = ET.parse(e.path("run.xml")).getroot().find("testsuite")
    expect(int(suite.get("tests")) == len(rep["cases"]) == 4 and int(suite.get("failures")) == 1, "the JUnit report has the run")


def row_concurrency_static_buffer(e):
    # One thread at a time the answer is copied out before anyone else calls: every case passes.
    drv = e.driver("static_buffer")
    rc, _ = e.run(["--driver", drv, "--sign-rounds", "4", "--json", e.path("one.json")])
    expect(rc == 0, "one call at a time the static buffer passes (exit code %d)" % rc)
    rc, out = e.run(["--driver", drv, "--sign-rounds", "4", "--threads", "4", "--repeat", "3",
                     "--json", e.path("four.json")])
    expect(rc == 1, "with 4 threads the run fails (exit code %d)" % rc)
    rep = e.report("four.json")
    under = [c for c in rep["cases"] if c["name"].startswith("threads:")]
    crossed = [c for c in under if c["verdict"] == "fail"]
    expect(crossed, "a hash case fails under 4 threads")
    for c in crossed:
        expect(c["name"].startswith("threads:hash."), "only the hash answers cross: %s" % c["name"])
        expect(re.search(r"thread [1-4]'s hash answered with thread [1-4]'s input", c["reason"]),
               "the reason names the two calls: %s" % c["reason"])
    expect(any(c["name"] == "threads:sign.rounds" and c["verdict"] == "pass" for c in under),
           "the other entry points pass under the same load")
    expect([u["name"] for u in rep["load"][0]["units"]] == ["thread %d" % i for i in range(1, 5)], "one unit per thread")


def row_concurrency_virtual_card(e):
    rc, out = e.run(["--driver", e.a.vcard, "--sign-rounds", "8", "--threads", "4", "--processes", "2", "--repeat", "2",
                     "--json", e.path("run.json")])
    expect(rc == 0, "exit code %d, expected 0" % rc)
    rep = e.report("run.json")
    bad = [(c["name"], c["reason"]) for c in rep["cases"] if c["verdict"] not in ("pass", "skip")]
    expect(not bad, "nothing fails under load: %s" % bad)
    load = {l["kind"]: l for l in rep["load"]}
    expect(load["threads"]["width"] == 4 and len(load["threads"]["units"]) == 4, "4 threads")
    expect(load["processes"]["width"] == 2 and len(load["processes"]["units"]) == 2, "2 hosts")
    for l in load.values():
        for u in l["units"]:
            expect(u["calls"] > 20 and u["timeouts"] == 0 and u["crashes"] == 0, "%s made its calls: %s" % (u["name"], u))
            expect("PKI_SignData" in u["timing"] and u["timing"]["PKI_SignData"]["p95_ms"] > 0, "%s's latency" % u["name"])
    under = [c["name"] for c in rep["cases"] if c["name"].startswith("threads:")]
    expect("threads:sign.rounds" in under and "threads:decrypt.card" in under, "sign and decrypt ran at once")
    expect(not [n for n in under if n.startswith(("threads:pin.", "threads:pubkey.", "threads:write."))],
           "no PIN case or write under load: %s" % under)
    expect(cases_of(rep)["processes:host 2"]["verdict"] == "pass", "host 2 passes")
    # Every call's start and end, within the run.
    spans = [sp for c in rep["cases"] for sp in c.get("calls", [])]
    expect(len(spans) > 100, "the calls' spans are in the report (%d)" % len(spans))
    expect(all(0 <= a <= b <= rep["wall_ms"] for a, b in spans), "each call ends after it starts, within the run")
    for entry, t in rep["timing"].items():
        expect(t["min_ms"] <= t["p50_ms"] <= t["p95_ms"] <= t["p99_ms"] <= t["max_ms"], "percentiles of %s in order" % entry)


# The page in a real browser: Debian's chromium, headless, a profile of its own, nothing from the
# network. Its console (INFO:CONSOLE lines on stderr) must hold no script error; the screenshot
# must show the charts' bars.
BAR = {"run": "rgb(68,132,205)", "old": "rgb(138,178,224)", "new": "rgb(247,182,128)"}


def chromium(e, page, what, fragment="", screenshot=True):
    profile = e.path("profile-" + what)
    shutil.rmtree(profile, ignore_errors=True)
    args = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0", "--window-size=1280,2200"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium's sandbox refuses to start as root
    url = "file://" + os.path.abspath(page) + fragment
    shot, console = e.path(what + ".png"), []
    if screenshot:
        p = subprocess.run(args + ["--screenshot=" + shot, url], capture_output=True, timeout=120,
                           stdin=subprocess.DEVNULL)
        log = p.stderr.decode("utf-8", "replace")
        console = [l for l in log.splitlines() if "CONSOLE" in l]
        expect(p.returncode == 0 and os.path.exists(shot),
               "chromium took the screenshot (exit %d): %s" % (p.returncode, log[-800:]))
    d = subprocess.run(args + ["--dump-dom", url], capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    console += [l for l in d.stderr.decode("utf-8", "replace").splitlines() if "CONSOLE" in l]
    return shot, console, d.stdout.decode("utf-8", "replace")


def pixels(png, color):
    out = subprocess.run(["convert", png, "-alpha", "off", "-fuzz", "4%", "-fill", "black", "+opaque", color, "-fill",
                          "white", "-opaque", color, "-colorspace", "gray", "-format", "%[fx:round(mean*w*h)]", "info:"],
                         capture_output=True, check=True)
    return int(out.stdout.decode().strip())


def console_works(e):
    # The console check can fail: a page with a script error shows it there.
    with open(e.path("broken.html"), "w") as f:
        f.write("<!DOCTYPE html><html><body><script>notDefinedAnywhere();</script></body></html>")
    _, console, _ = chromium(e, e.path("broken.html"), "broken", screenshot=False)
    expect(any("notDefinedAnywhere" in l for l in console), "a script error reaches the console log: %s" % console)


def rows_shown(dom):
    return [(m.group(1), bool(m.group(2))) for m in
            re.finditer(r'<tr data-verdict="([a-z ]+)" data-tags="[^"]*"( hidden="")?>', dom)]


def row_html_run(e):
    console_works(e)
    rc, _ = e.run(["--driver", e.driver("not_sm3"), "--sign-rounds", "16", "--repeat", "3", "--threads", "2",
                   "--json", e.path("run.json"), "--html", e.path("run.html")])
    expect(rc == 1, "the run fails on the hash (exit code %d)" % rc)
    with open(e.path("run.html"), encoding="utf-8") as f:
        page = f.read()
    expect("http" not in page and " src=" not in page, "the page fetches nothing")
    shot, console, dom = chromium(e, e.path("run.html"), "run")
    expect(not console, "no script error in the console: %s" % console)
    expect(pixels(shot, BAR["run"]) > 2000, "the latency charts' bars are drawn in the screenshot")
    expect(dom.count("<svg") >= 8, "a chart per entry point, the soak's memory and the threads' latency")
    rows = rows_shown(dom)
    expect(len(rows) == len(e.report("run.json")["cases"]) and all(not hidden for _, hidden in rows),
           "every case in the table, all shown")
    # The filter: only the failed cases remain shown.
    _, console, dom = chromium(e, e.path("run.html"), "run-fail", "#verdict=fail", screenshot=False)
    expect(not console, "no script error with the filter: %s" % console)
    rows = rows_shown(dom)
    expect(any(v == "fail" for v, _ in rows) and all(hidden == (v != "fail") for v, hidden in rows),
           "#verdict=fail hides every case that did not fail")
    expect(re.search(r'id="f-count">\d+ of %d cases shown<' % len(rows), dom), "the count of cases shown")


def row_html_diff(e):
    rc, _ = e.run(["--driver", e.a.vcard, "--sign-rounds", "32", "--json", e.path("old.json")])
    expect(rc == 0, "the first run passes (exit code %d)" % rc)
    rc, _ = e.run(["--driver", e.driver("slow_sign_fail_verify"), "--sign-rounds", "32", "--json", e.path("new.json")])
    expect(rc == 1, "the second run fails (exit code %d)" % rc)
    rc, out = e.run(["diff", e.path("old.json"), e.path("new.json"), "--html", e.path("diff.html")])
    expect(rc == 1, "diff exit code %d, expected 1" % rc)
    with open(e.path("diff.html"), encoding="utf-8") as f:
        page = f.read()
    expect(page.find('id="verdict-changes"') < page.find('id="differences"') < page.find('id="latency"'),
           "the verdict changes come first")
    expect("verify.card-signature" in page[page.find('id="verdict-changes"'):page.find('id="differences"')],
           "the verify that now fails is among the verdict changes")
    shot, console, dom = chromium(e, e.path("diff.html"), "diff")
    expect(not console, "no script error in the console: %s" % console)
    expect(pixels(shot, BAR["old"]) > 300 and pixels(shot, BAR["new"]) > 300,
           "the old and the new run's bars are both drawn, overlaid")
    expect("old: " in dom and "new: " in dom, "each chart has both series")


# A vendor's performance requirement as a plan: the built-in plan with a limit on sign, for the
# entry point and for a case of its own.
LIMITS = """
[limits]
PKI_SignData = { max-median-ms = 40 }

[[case]]
name = "sign.timed"
entry = "PKI_SignData"
args = [12, { random = 32 }]
rounds = 8
checks = ["sm2-verifies-with:cert.sign"]
tags = ["sign", "timed"]
max-median-ms = 40
"""


def row_limits(e):
    with open(os.path.join(os.path.dirname(e.a.exe), "plans", "builtin.toml"), encoding="utf-8") as f:
        plan = f.read()
    with open(e.path("limits.toml"), "w", encoding="utf-8") as f:
        f.write(plan + LIMITS)
    rc, _ = e.run(["--driver", e.a.vcard, "--plan", e.path("limits.toml"), "--sign-rounds", "16",
                   "--json", e.path("card.json")])
    expect(rc == 0, "the virtual card keeps the limits (exit code %d)" % rc)
    cases = cases_of(e.report("card.json"))
    expect(cases["limits:PKI_SignData"]["verdict"] == "pass", "sign's limit: %s" % cases["limits:PKI_SignData"]["reason"])
    expect(cases["sign.timed"]["verdict"] == "pass", "the timed case passes")
    rc, out = e.run(["--driver", e.driver("slow_sign"), "--plan", e.path("limits.toml"), "--sign-rounds", "16",
                     "--json", e.path("slow.json")])
    expect(rc == 1, "a sign 50 ms slower fails (exit code %d)" % rc)
    check_cases(e.report("slow.json"),
                {"limits:PKI_SignData": ("fail", "is over the limit of 40 ms (max-median-ms)"),
                 "sign.timed": ("fail", "is over the limit of 40 ms (max-median-ms) over 8 calls")},
                ["sign.default", "sign.rounds", "verify.card-signature", "hash.1"])
    expect(re.search(r"p50 ([5-9][0-9]|[1-9][0-9]{2,})\.[0-9]{2} ms is over", cases_of(e.report("slow.json"))["sign.timed"]["reason"]),
           "the figure is the slower sign's (50 ms or more)")


def row_fault(e, name):
    dll, extra, code, wanted, passing = FAULTS[name]
    rc, _ = e.run(["--driver", e.driver(dll), "--sign-rounds", "4" if name != "leak" else "1",
                   "--json", e.path("run.json")] + extra)
    expect(rc == code, "exit code %d, expected %d" % (rc, code))
    check_cases(e.report("run.json"), wanted, passing)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    for k in ("wine", "exe", "vcard", "faults", "work", "samples", "row"):
        ap.add_argument("--" + k)
    a = ap.parse_args()
    if a.list:
        print("\n".join(ROWS))
        return 0
    e = Env(a, a.row)
    rows = {"suite.read-only": row_suite_read_only, "suite.writes": row_suite_writes,
            "suite.writes-without-way-back": row_writes_without_way_back, "write.pin-change-noop": row_pin_change_noop,
            "suite.wrong-card": row_suite_wrong_card,
            "suite.soak": row_suite_soak, "diff.slower-sign-failing-verify": row_diff,
            "load.wrong-bitness": row_wrong_bitness, "load.not-a-dll": row_not_a_dll,
            "plan.error-before-load": row_plan_error, "hostile.environment": row_hostile_environment,
            "hostile.texts": row_hostile_texts,
            "concurrency.static-buffer": row_concurrency_static_buffer,
            "concurrency.virtual-card": row_concurrency_virtual_card,
            "html.run": row_html_run, "html.diff": row_html_diff, "limits.slower-sign": row_limits}
    try:
        if a.row.startswith("fault."):
            row_fault(e, a.row[len("fault."):])
        else:
            rows[a.row](e)
    except Failure as f:
        print("FAIL %s: %s" % (a.row, f))
        return 1
    print("ok %s" % a.row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
