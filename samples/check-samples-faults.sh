#!/usr/bin/env bash
# Shows that check-samples.sh catches each kind of fault: every row below spoils one thing in a
# copy of the samples and expects check-samples.sh to fail with a line naming that fault. The
# unspoilt copy must pass.
#
#   check-samples-faults.sh [SAMPLES_DIR]
set -u

here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here}
check=$here/check-samples.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bad=0

# set_char FILE POS CHAR: replaces the character at POS (0-based; negative counts from the end).
set_char() {
  local text
  text=$(cat "$1")
  local pos=$2
  [ "$pos" -lt 0 ] && pos=$((${#text} + pos))
  printf '%s' "${text:0:pos}$3${text:pos+1}" > "$1"
}
# flip_hex FILE POS: changes one hex digit.
flip_hex() {
  local text c
  text=$(cat "$1")
  c=${text:$2:1}
  [ "$c" = 0 ] && c=1 || c=0
  set_char "$1" "$2" "$c"
}
# patch_envelope OFFSET HEX: overwrites bytes of the envelope.
patch_envelope() {
  local f=$d/texts/ci_envelope.b64 env
  env=$(base64 -d < "$f" | xxd -p -c 388)
  env=${env:0:$1*2}$2${env:$1*2+${#2}}
  printf '%s' "$env" | xxd -r -p | base64 -w0 > "$f.new" && mv "$f.new" "$f"
}

# issue_with_id ID: replaces application 2's signature certificate by one that the test CA signs
# with the SM2 user ID given.
issue_with_id() {
  echo "30310201010420$(cat "$d/testcard/ca_key.hex")a00a06082a811ccf5501822d" | xxd -r -p > "$d/ca.der"
  openssl pkey -inform DER -in "$d/ca.der" -out "$d/ca_key.pem" &&
  base64 -d < "$d/testcard/ca_cert.b64" | openssl x509 -inform DER -out "$d/ca.pem" &&
  openssl req -new -x509 -newkey sm2 -nodes -keyout "$d/x.pem" -subj /CN=Other -CA "$d/ca.pem" \
    -CAkey "$d/ca_key.pem" -sm3 -sigopt "distid:$1" -outform DER -out "$d/x.der" 2>/dev/null &&
  base64 -w0 "$d/x.der" > "$d/testcard/app2_sign_cert.b64"
}

# description | spoiling commands ($d is the copy) | pattern the FAIL output must show
cases=(
  "line end after a certificate|echo >> \$d/texts/test_sign_cert.b64|test_sign: not one line"
  "lower-case public key|tr A-F a-f < \$d/texts/ci_public_key.hex > \$d/x && mv \$d/x \$d/texts/ci_public_key.hex|ci_public_key: unexpected characters"
  "other public key|flip_hex \$d/texts/ci_public_key.hex 127|ci_public_key: not the public key"
  "certificate one character short|set_char \$d/texts/test_enc_cert.b64 0 ''|test_enc: 735 characters"
  "application 2's certificate as the test window's|cp \$d/testcard/app2_enc_cert.b64 \$d/texts/test_enc_cert.b64|test_enc: [0-9]* characters, expected 736"
  "non-canonical base64|set_char \$d/texts/ci_enc_cert.b64 -3 B|ci_enc: not canonical base64"
  "signature byte changed|set_char \$d/texts/ci_sign_cert.b64 -10 A|ci_sign: does not verify"
  "encryption certificate as the signature certificate|cp \$d/texts/ci_enc_cert.b64 \$d/texts/ci_sign_cert.b64|ci_sign: key usage 'Key Encipherment, Data Encipherment'"
  "certificate of the wrong DER length|cp \$d/texts/ci_enc_cert.b64 \$d/texts/ci_sign_cert.b64|ci_sign: 556 bytes of DER, expected 558"
  "CA replaced by another self-signed certificate|openssl req -new -x509 -newkey sm2 -nodes -keyout \$d/x.pem -subj /CN=Other -sm3 -sigopt distid:1234567812345678 -outform DER -out \$d/x.der 2>/dev/null && base64 -w0 \$d/x.der > \$d/testcard/ca_cert.b64|test_sign: does not verify against the test CA"
  "signed with another SM2 user ID|issue_with_id 1234567812345679|app2_sign: does not verify against the test CA"
  "wrong private key for a certificate|flip_hex \$d/testcard/app2_sign_key.hex 63|app2_sign: private key does not belong"
  "key used twice|cp \$d/testcard/app1_sign_key.hex \$d/testcard/app2_enc_key.hex|a private key is used twice"
  "envelope version 2|patch_envelope 0 02|ci_envelope: Version 2"
  "envelope algorithm SM4-CBC|patch_envelope 4 02040000|ci_envelope: ulSymmAlgID 1026"
  "envelope key bits 128|patch_envelope 8 80000000|ci_envelope: ulBits 128"
  "envelope public key bit length|patch_envelope 76 00000000|PubKey.BitLen 0"
  "envelope cipher length 17|patch_envelope 368 11000000|CipherLen 17"
  "envelope key not right-aligned|patch_envelope 12 01|field at offset 12 is not right-aligned"
  "envelope public key changed|patch_envelope 120 00|PubKey is not the key of the encryption certificate"
  "envelope hash changed|patch_envelope 340 0000|does not open with the pending signature key"
  "session key file differs|flip_hex \$d/testcard/session_key.hex 0|session key is not session_key.hex"
  "encrypted private key changed|patch_envelope 60 00000000|does not decrypt to the encryption private key"
  "envelope one byte longer|patch_envelope 388 00|ci_envelope: not 388 bytes"
  "envelope text too long|patch_envelope 388 000000|ci_envelope: 524 characters, expected 520"
  "README label missing|echo keys > \$d/testcard/README.md|not label the folder as test-card data"
)

run_case() {
  local name=$1 spoil=$2 expect=$3 out rc
  d=$tmp/case
  rm -rf "$d"
  cp -r "$src" "$d"
  if ! eval "$spoil"; then
    echo "ERROR: could not spoil the copy for '$name'"
    bad=$((bad + 1))
    return
  fi
  out=$("$check" "$d" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ] || ! grep -q -- "FAIL: .*$expect" <<< "$out"; then
    echo "MISSED: $name (exit $rc, expected a FAIL line matching '$expect'; got: ${out//$'\n'/ | })"
    bad=$((bad + 1))
  else
    echo "caught: $name"
  fi
}

d=$tmp/clean
cp -r "$src" "$d"
if ! out=$("$check" "$d" 2>&1); then
  echo "ERROR: the unspoilt samples fail: $out"
  exit 1
fi
for row in "${cases[@]}"; do
  IFS='|' read -r name spoil expect <<< "$row"
  run_case "$name" "$spoil" "$expect"
done
[ "$bad" -eq 0 ] || { echo "check-samples-faults: $bad case(s) not caught"; exit 1; }
echo "check-samples-faults: all ${#cases[@]} faults caught"
