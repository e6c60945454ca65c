#!/usr/bin/env python3
"""Writes the sample texts and the test card's key material under samples/.

Run once by hand; the outputs are committed and the build only reads them. Every key and
certificate is fresh on each run, so a run replaces the whole set at once. All cryptography
goes through the openssl command line (SM2 keys and certificates, SM2 encryption, SM4-ECB);
this script only arranges bytes and retries signatures until each certificate has its length.

    tools/gen-samples.py [--out DIR]      (DIR defaults to the samples/ beside tools/)

At the end it runs samples/check-samples.sh on the result.
"""

import argparse
import base64
import os
import secrets
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

# The default user ID of SM2 signatures (GM/T 0009); every certificate is signed with it.
SM2_ID = "1234567812345678"
VALID_DAYS = 7300
SIGN_TRIES = 400

# ENVELOPEDKEYBLOB constants (docs/envelope.md).
ENVELOPE_VERSION = 1
SGD_SM4_ECB = 0x00000401
KEY_BITS = 256
SESSION_KEY_LEN = 16
ENVELOPE_LEN = 388

ISSUER = [("C", "CN"), ("O", "Quorvex Test"), ("CN", "Quorvex Test CA")]
CA_EXT = ["basicConstraints = critical, CA:TRUE",
          "keyUsage = critical, keyCertSign, cRLSign",
          "subjectKeyIdentifier = hash"]
SIGN_USAGE = "keyUsage = critical, digitalSignature, nonRepudiation"
ENC_USAGE = "keyUsage = critical, keyEncipherment, dataEncipherment"


def leaf_ext(usage):
    return ["basicConstraints = critical, CA:FALSE", usage,
            "subjectKeyIdentifier = hash", "authorityKeyIdentifier = keyid:always"]


def leaf_subject(ou, cn):
    return [("C", "CN"), ("O", "Quorvex Test"), ("OU", ou), ("CN", cn)]


class GenError(Exception):
    pass


def openssl(*args, data=None):
    proc = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if proc.returncode != 0:
        raise GenError("openssl %s failed: %s" % (" ".join(args[:2]),
                                                    proc.stderr.decode(errors="replace").strip()))
    return proc.stdout


def tlv(buf, off):
    """(tag, header length, content length) of the DER element at off."""
    tag = buf[off]
    first = buf[off + 1]
    if first < 0x80:
        return tag, 2, first
    n = first & 0x7F
    if n == 0 or n > 3 or off + 2 + n > len(buf):
        raise GenError("unexpected DER length form at offset %d" % off)
    return tag, 2 + n, int.from_bytes(buf[off + 2:off + 2 + n], "big")


def der_children(buf, off):
    """The elements inside the constructed DER element at off, as (offset, tag, hdr, len)."""
    tag, hdr, length = tlv(buf, off)
    pos, end = off + hdr, off + hdr + length
    out = []
    while pos < end:
        t, h, n = tlv(buf, pos)
        out.append((pos, t, h, n))
        pos += h + n
    if pos != end:
        raise GenError("DER element at offset %d overruns its parent" % off)
    return out


class Key:
    """An SM2 key pair made by openssl, kept as a PEM file in the work directory."""

    def __init__(self, work, name):
        self.pem = work / (name + ".pem")
        openssl("genpkey", "-algorithm", "SM2", "-out", str(self.pem))
        self.pub_pem = work / (name + ".pub.pem")
        openssl("pkey", "-in", str(self.pem), "-pubout", "-out", str(self.pub_pem))
        self.d, self.x, self.y = key_numbers(openssl("pkey", "-in", str(self.pem), "-text", "-noout"))

    def d_hex(self):
        return self.d.hex().upper()

    def xy_hex(self):
        return (self.x + self.y).hex().upper()


def key_numbers(text):
    """d, X and Y (32 bytes each) from the text form of `openssl pkey -text`."""
    fields, current = {}, None
    for line in text.decode().splitlines():
        if line and not line[0].isspace():
            current = line.rstrip(":").strip()
            fields[current] = ""
        elif current is not None:
            fields[current] += line.strip().replace(":", "")
    d = int(fields["priv"], 16).to_bytes(32, "big")
    pub = bytes.fromhex(fields["pub"])
    if len(pub) != 65 or pub[0] != 4:
        raise GenError("public key is not an uncompressed point")
    return d, pub[1:33], pub[33:65]


def write_config(path, subject, ext):
    lines = ["[req]", "distinguished_name = dn", "prompt = no", "utf8 = yes",
             "string_mask = utf8only", "", "[dn]"]
    lines += ["%s = %s" % kv for kv in subject]
    lines += ["", "[ext]"] + ext
    path.write_text("\n".join(lines) + "\n")


def sign_cert(work, name, key, subject, ext, serial_len, ca=None):
    """One certificate, DER, signed by ca (a (Key, cert path) pair) or self-signed."""
    cnf = work / (name + ".cnf")
    write_config(cnf, subject, ext)
    # A positive serial of exactly serial_len bytes: first byte 0x10..0x7F.
    serial = bytes([0x10 + secrets.randbelow(0x70)]) + secrets.token_bytes(serial_len - 1)
    out = work / (name + ".der")
    args = ["req", "-new", "-x509", "-key", str(key.pem), "-sm3", "-sigopt", "distid:" + SM2_ID,
            "-config", str(cnf), "-extensions", "ext", "-days", str(VALID_DAYS),
            "-set_serial", "0x" + serial.hex(), "-outform", "DER", "-out", str(out)]
    if ca is not None:
        ca_key, ca_cert = ca
        args += ["-CA", str(ca_cert), "-CAkey", str(ca_key.pem)]
    openssl(*args)
    return out.read_bytes()


def tbs_length(der):
    (off, _, hdr, length), = der_children(der, 0)[:1]
    return hdr + length


def make_cert(work, name, key, subject, ext, target=None, ca=None):
    """A certificate, retried until its DER is target bytes long (when a target is given).

    cert = SEQUENCE(4-byte header) { tbs, algorithm (12 bytes), BIT STRING (3-byte header) of the
    signature }, so its length is tbs + 19 + signature; the signature SEQUENCE { r, s } is most
    often 71 bytes (one of r, s with a leading zero). The serial number's length sets tbs.
    """
    if target is None:
        return sign_cert(work, name, key, subject, ext, 8, ca)
    base = tbs_length(sign_cert(work, name, key, subject, ext, 1, ca))
    serial_len = target - 19 - 71 - base + 1
    if not 1 <= serial_len <= 20:
        raise GenError("%s: %d bytes are out of reach (tbs is %d bytes with a 1-byte serial); "
                       "change its names" % (name, target, base))
    for _ in range(SIGN_TRIES):
        der = sign_cert(work, name, key, subject, ext, serial_len, ca)
        if len(der) == target:
            return der
    raise GenError("%s: no signature of the right length in %d tries" % (name, SIGN_TRIES))


def sm2_encrypt(pub_pem, plain):
    """C1 (x, y), C3 and C2 of openssl's SM2 ciphertext SEQUENCE { x, y, hash, ciphertext }."""
    der = openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", str(pub_pem), data=plain)
    parts = der_children(der, 0)
    if [t for _, t, _, _ in parts] != [0x02, 0x02, 0x04, 0x04]:
        raise GenError("unexpected SM2 ciphertext structure")
    values = [der[o + h:o + h + n] for o, _, h, n in parts]
    x = int.from_bytes(values[0], "big").to_bytes(32, "big")
    y = int.from_bytes(values[1], "big").to_bytes(32, "big")
    if len(values[2]) != 32 or len(values[3]) != len(plain):
        raise GenError("unexpected SM2 ciphertext lengths")
    return x, y, values[2], values[3]


def right_align(value, width):
    if len(value) > width:
        raise GenError("value longer than its field")
    return bytes(width - len(value)) + value


def make_envelope(enc_key, pending_key, session_key):
    enc_pri = openssl("enc", "-sm4-ecb", "-K", session_key.hex(), "-nopad", data=enc_key.d)
    if len(enc_pri) != 32:
        raise GenError("SM4-ECB gave %d bytes for a 32-byte key" % len(enc_pri))
    c1x, c1y, c3, c2 = sm2_encrypt(pending_key.pub_pem, session_key)
    blob = struct.pack("<III", ENVELOPE_VERSION, SGD_SM4_ECB, KEY_BITS)
    blob += right_align(enc_pri, 64)
    blob += struct.pack("<I", KEY_BITS) + right_align(enc_key.x, 64) + right_align(enc_key.y, 64)
    blob += right_align(c1x, 64) + right_align(c1y, 64) + c3
    blob += struct.pack("<I", len(c2)) + c2
    if len(blob) != ENVELOPE_LEN:
        raise GenError("envelope is %d bytes" % len(blob))
    return blob


def b64(der):
    return base64.b64encode(der).decode()


TESTCARD_README = """\
TEST-CARD DATA - PUBLIC TEST KEYS, NEVER FOR REAL USE

Everything in this folder is the key material of the virtual test card and of the test CA
that issued its certificates. The private keys are published on purpose: anyone can read
them, so nothing signed, encrypted or issued with them proves anything. Never load them into
a real card, a real key store or a real CA.

tools/gen-samples.py wrote these files; samples/check-samples.sh checks them.
Private keys are 64 upper-case hex digits (the SM2 scalar d), certificates one line of
base64 DER, each file one line without a line end. Every certificate is X.509 v3 with an SM2
key, signed by the test CA with SM2 over SM3 under the default SM2 user ID
"1234567812345678".

  ca_key.hex, ca_cert.b64            test CA (self-signed, SM2 with SM3)
  app1_sign_key.hex                  card application 1, signature key
                                     (certificate: ../texts/test_sign_cert.b64)
  app1_enc_key.hex                   card application 1, encryption key
                                     (certificate: ../texts/test_enc_cert.b64)
  app2_sign_key.hex, app2_sign_cert.b64   card application 2, signature key and certificate
  app2_enc_key.hex, app2_enc_cert.b64     card application 2, encryption key and certificate
  pending_sign_key.hex               the signature key pair that write step one hands out
                                     (public key: ../texts/ci_public_key.hex,
                                     certificate: ../texts/ci_sign_cert.b64)
  ci_enc_key.hex                     the encryption key delivered in the envelope
                                     (certificate: ../texts/ci_enc_cert.b64,
                                     envelope: ../texts/ci_envelope.b64)
  session_key.hex                    the envelope's SM4 session key (32 hex digits)
"""


def generate(out):
    texts, card = out / "texts", out / "testcard"
    texts.mkdir(parents=True, exist_ok=True)
    card.mkdir(parents=True, exist_ok=True)
    files = {}
    with tempfile.TemporaryDirectory(prefix="gen-samples-") as tmp:
        work = Path(tmp)
        ca_key = Key(work, "ca")
        ca_der = make_cert(work, "ca", ca_key, ISSUER, CA_EXT)
        ca_cert = work / "ca.crt"
        ca_cert.write_bytes(openssl("x509", "-inform", "DER", "-in", str(work / "ca.der")))
        ca = (ca_key, ca_cert)
        files["testcard/ca_key.hex"] = ca_key.d_hex()
        files["testcard/ca_cert.b64"] = b64(ca_der)

        plan = [
            # name, key file, cert file, subject OU, CN, usage, DER length
            ("app1_sign", "testcard/app1_sign_key.hex", "texts/test_sign_cert.b64",
             "Quorvex Test Card Social Security Application",
             "Quorvex Test Card App1 Sign", SIGN_USAGE, 549),
            ("app1_enc", "testcard/app1_enc_key.hex", "texts/test_enc_cert.b64",
             "Quorvex Test Card Social Security Application",
             "Quorvex Test Card App1 Encrypt", ENC_USAGE, 551),
            ("app2_sign", "testcard/app2_sign_key.hex", "testcard/app2_sign_cert.b64",
             "Quorvex Test Card Local Application",
             "Quorvex Test Card App2 Sign", SIGN_USAGE, None),
            ("app2_enc", "testcard/app2_enc_key.hex", "testcard/app2_enc_cert.b64",
             "Quorvex Test Card Local Application",
             "Quorvex Test Card App2 Encrypt", ENC_USAGE, None),
            ("pending_sign", "testcard/pending_sign_key.hex", "texts/ci_sign_cert.b64",
             "Quorvex Test Card Issuing Social Security Application",
             "Quorvex Test Card Issued Sign", SIGN_USAGE, 558),
            ("ci_enc", "testcard/ci_enc_key.hex", "texts/ci_enc_cert.b64",
             "Quorvex Test Card Issuing Social Security Application",
             "Quorvex Test Card Issued Encrypt", ENC_USAGE, 556),
        ]
        keys = {}
        for name, key_file, cert_file, ou, cn, usage, target in plan:
            key = Key(work, name)
            der = make_cert(work, name, key, leaf_subject(ou, cn), leaf_ext(usage), target, ca)
            keys[name] = key
            files[key_file] = key.d_hex()
            files[cert_file] = b64(der)

        files["texts/ci_public_key.hex"] = keys["pending_sign"].xy_hex()
        session_key = secrets.token_bytes(SESSION_KEY_LEN)
        files["testcard/session_key.hex"] = session_key.hex().upper()
        files["texts/ci_envelope.b64"] = b64(make_envelope(keys["ci_enc"], keys["pending_sign"],
                                                           session_key))

    for rel, text in files.items():
        (out / rel).write_text(text)
    (card / "README.md").write_text(TESTCARD_README)
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parent.parent / "samples",
                        help="the samples folder to write into")
    args = parser.parse_args()
    try:
        files = generate(args.out)
    except (GenError, OSError) as e:
        print("gen-samples: %s" % e, file=sys.stderr)
        return 1
    for rel in sorted(files):
        print("%-32s %d characters" % (rel, len(files[rel])))
    # The independent check, on what was just written.
    check = Path(__file__).resolve().parent.parent / "samples" / "check-samples.sh"
    return subprocess.run(["bash", str(check), str(args.out)]).returncode


if __name__ == "__main__":
    sys.exit(main())
