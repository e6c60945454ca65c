"""What the runs of qvx-check under Wine (check_runs.py, fuzz_runs.py) share: a row's failure,
its fresh folder, qvx-check run on the virtual card's settings, and its JSON reports."""
import json
import os
import shutil
import subprocess

# The virtual card's prompt answered with the test card's PIN; Wine quiet.
CARD_ENV = {"QUORVEX_CARD_PROMPT": "answer", "QUORVEX_CARD_PIN": "123456", "WINEDEBUG": "-all"}


class Failure(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Failure(what)


class Env:
    """A row's own folder under --work, made afresh."""

    def __init__(self, args, row):
        self.a = args
        self.dir = os.path.join(args.work, row)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def qvx_check(self, qvx_args, image, env=None, cwd=None, shown=lambda out: out):
        """Runs qvx-check with the card image `image` of the row's folder; prints the command and
        shown(output) and returns the exit code and the whole output (GBK decoded)."""
        full = dict(os.environ)
        full.update(env or {})
        full.update({"QUORVEX_CARD_IMAGE": self.path(image)})
        full.update(CARD_ENV)
        print("$ qvx-check " + " ".join(qvx_args))
        try:
            p = subprocess.run([self.a.wine, self.a.exe] + qvx_args, env=full, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=280, cwd=cwd)
        except subprocess.TimeoutExpired:
            raise Failure("qvx-check did not end within 280 s")
        out = p.stdout.decode("gbk", "replace") + p.stderr.decode("gbk", "replace")
        print(shown(out))
        # qvx-check always names itself first; nothing at all means its Wine session ended under
        # it (a wineserver that crashed or was stopped), not a verdict on the library.
        expect(out.strip() != "", "qvx-check printed nothing (exit code %d): its Wine session ended under it"
               % p.returncode)
        return p.returncode, out

    def report(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return json.load(f)
