#!/usr/bin/env bash
# Checks the sample texts and the test-card data with the openssl command line, independently
# of the script that wrote them: each text's form and exact length, each certificate's
# structure, key usages and signature under the test CA, that every private key belongs to its
# certificate, and that the envelope opens with the pending signature key to the encryption key
# of its certificate (layout: docs/envelope.md).
#
#   check-samples.sh [SAMPLES_DIR]      (default: the folder of this script)
#
# Prints one FAIL line per fault and exits 1 if there was any.
set -u

dir=${1:-$(dirname "$0")}
SM2_ID=1234567812345678
OID_SM2=06082a811ccf5501822d            # 1.2.156.10197.1.301
OID_SM2_SM3=06082a811ccf55018375        # 1.2.156.10197.1.501
OID_EC_PUBLIC_KEY=06072a8648ce3d0201    # 1.2.840.10045.2.1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Most checks run in command substitutions, so faults are counted in a file, not a variable.
: > "$tmp/faults"
fail() { echo "FAIL: $*" >&2; echo "$*" >> "$tmp/faults"; }

# read_text NAME FILE REGEX LENGTH: prints the file's text if it is one line without a line end,
# matches REGEX and has LENGTH characters (any length if LENGTH is empty); fails otherwise.
read_text() {
  local name=$1 file=$2 regex=$3 length=$4 text bytes
  if [ ! -f "$file" ]; then
    fail "$name: $file is missing"
    return 1
  fi
  bytes=$(wc -c < "$file")
  text=$(cat "$file")
  if [ "${#text}" -ne "$bytes" ] || [[ $text == *$'\n'* ]] || [[ $text == *$'\r'* ]]; then
    fail "$name: not one line without a line end"
    return 1
  fi
  if ! [[ $text =~ $regex ]]; then
    fail "$name: unexpected characters"
    return 1
  fi
  if [ -n "$length" ] && [ "${#text}" -ne "$length" ]; then
    fail "$name: ${#text} characters, expected $length"
    return 1
  fi
  printf '%s' "$text"
}

HEX_KEY='^[0-9A-F]{64}$'
BASE64='^[A-Za-z0-9+/]+={0,2}$'

# key_pem NAME HEXFILE OUT: the private key d of HEXFILE as an SM2 key in PEM (openssl derives
# the public point); prints X||Y in upper-case hex.
key_pem() {
  local name=$1 file=$2 out=$3 d
  d=$(read_text "$name" "$file" "$HEX_KEY" 64) || return 1
  # ECPrivateKey { version 1, privateKey d, parameters [0] SM2 }
  echo "30310201010420${d}a00a${OID_SM2}" | xxd -r -p > "$out.der"
  if ! openssl pkey -inform DER -in "$out.der" -out "$out" 2>/dev/null; then
    fail "$name: openssl does not take d as an SM2 private key"
    return 1
  fi
  openssl pkey -in "$out" -pubout -outform DER 2>/dev/null | pub_xy "$name"
}

# pub_xy NAME: X||Y in upper-case hex from an SM2 SubjectPublicKeyInfo (DER) on stdin.
pub_xy() {
  local spki
  spki=$(xxd -p | tr -d '\n')
  # SEQUENCE { SEQUENCE { id-ecPublicKey, SM2 }, BIT STRING 00 04 X Y }: 91 bytes
  local head="3059301306072a8648ce3d0201${OID_SM2}034200"
  if [ "${#spki}" -ne 182 ] || [ "${spki:0:52}" != "$head" ] || [ "${spki:52:2}" != 04 ]; then
    fail "$1: public key is not an uncompressed SM2 point"
    return 1
  fi
  echo "${spki:54:128}" | tr a-f A-F
}

# check_cert NAME FILE CHARS DERLEN USAGE: a certificate text; leaves FILE's PEM in $tmp/NAME.pem
# and prints its key's X||Y.
check_cert() {
  local name=$1 file=$2 chars=$3 derlen=$4 usage=$5 text der=$tmp/$1.der pem=$tmp/$1.pem
  text=$(read_text "$name" "$file" "$BASE64" "$chars") || return 1
  if ! printf '%s' "$text" | base64 -d > "$der" 2>/dev/null ||
     [ "$(base64 -w0 < "$der")" != "$text" ]; then
    fail "$name: not canonical base64"
    return 1
  fi
  if [ -n "$derlen" ] && [ "$(wc -c < "$der")" -ne "$derlen" ]; then
    fail "$name: $(wc -c < "$der") bytes of DER, expected $derlen"
  fi
  if ! openssl x509 -inform DER -in "$der" -out "$pem" 2>/dev/null ||
     ! openssl x509 -in "$pem" -outform DER | cmp -s - "$der"; then
    fail "$name: not exactly one DER certificate"
    return 1
  fi
  local info hex
  info=$(openssl x509 -in "$pem" -noout -text -certopt no_pubkey)
  hex=$(xxd -p "$der" | tr -d '\n')
  grep -q '^ *Version: 3 (0x2)$' <<< "$info" || fail "$name: not an X.509 version 3 certificate"
  [ "$(grep -c '^ *Signature Algorithm: SM2-with-SM3$' <<< "$info")" -eq 2 ] &&
    [ "$(grep -o "$OID_SM2_SM3" <<< "$hex" | wc -l)" -eq 2 ] ||
    fail "$name: not signed SM2 with SM3"
  grep -q "$OID_EC_PUBLIC_KEY$OID_SM2" <<< "$hex" || fail "$name: key is not on the SM2 curve"
  local ku
  ku=$(grep -A1 '^ *X509v3 Key Usage: critical$' <<< "$info" | tail -n +2 | sed 's/^ *//')
  [ "$ku" = "$usage" ] || fail "$name: key usage '${ku:-none}', expected '$usage'"
  local out
  out=$(openssl verify -vfyopt "distid:$SM2_ID" -CAfile "$tmp/ca.pem" "$pem" 2>&1)
  [ "$out" = "$pem: OK" ] || fail "$name: does not verify against the test CA: ${out//$'\n'/ }"
  openssl x509 -in "$pem" -noout -pubkey | openssl pkey -pubin -outform DER 2>/dev/null | pub_xy "$name"
}

# same_key NAME PRIVATE_XY CERT_XY
same_key() {
  [ -n "$2" ] && [ -n "$3" ] && [ "$2" = "$3" ] || fail "$1: private key does not belong to its certificate"
}

SIGN="Digital Signature, Non Repudiation"
ENC="Key Encipherment, Data Encipherment"

# The test CA: self-signed, a CA, its key is ca_key.hex. Every certificate, the CA's own
# included, is verified against $tmp/ca.pem.
base64 -d < "$dir/testcard/ca_cert.b64" 2>/dev/null |
  openssl x509 -inform DER -out "$tmp/ca.pem" 2>/dev/null
ca_xy=$(check_cert ca "$dir/testcard/ca_cert.b64" "" "" "Certificate Sign, CRL Sign")
if [ -f "$tmp/ca.pem" ]; then
  grep -q 'CA:TRUE' <<< "$(openssl x509 -in "$tmp/ca.pem" -noout -ext basicConstraints)" ||
    fail "ca: not a CA certificate"
  [ "$(openssl x509 -in "$tmp/ca.pem" -noout -subject)" = "subject=$(openssl x509 -in "$tmp/ca.pem" -noout -issuer | sed 's/^issuer=//')" ] ||
    fail "ca: not self-signed"
fi
same_key ca "$(key_pem ca_key "$dir/testcard/ca_key.hex" "$tmp/ca_key.pem")" "$ca_xy"

# Certificates, each with its private key.
#     name          certificate                         chars DER  usage  private key
while read -r name cert chars der usage key; do
  [ "$usage" = S ] && usage=$SIGN || usage=$ENC
  [ "$chars" = - ] && chars=
  [ "$der" = - ] && der=
  cert_xy=$(check_cert "$name" "$dir/$cert" "$chars" "$der" "$usage")
  key_xy=$(key_pem "$name-key" "$dir/$key" "$tmp/$name-key.pem")
  same_key "$name" "$key_xy" "$cert_xy"
  echo "$cert_xy" > "$tmp/$name.xy"
done <<'EOF'
test_sign     texts/test_sign_cert.b64       732  549  S  testcard/app1_sign_key.hex
test_enc      texts/test_enc_cert.b64        736  551  E  testcard/app1_enc_key.hex
app2_sign     testcard/app2_sign_cert.b64    -    -    S  testcard/app2_sign_key.hex
app2_enc      testcard/app2_enc_cert.b64     -    -    E  testcard/app2_enc_key.hex
ci_sign       texts/ci_sign_cert.b64         744  558  S  testcard/pending_sign_key.hex
ci_enc        texts/ci_enc_cert.b64          744  556  E  testcard/ci_enc_key.hex
EOF

# Every key pair is a key pair of its own.
dups=$(cat "$dir"/testcard/*_key.hex 2>/dev/null | fold -w 64 | sort | uniq -d)
[ -z "$dups" ] || fail "testcard: a private key is used twice"

# The sample public key is the pending signature key's, and its certificate's.
pub=$(read_text ci_public_key "$dir/texts/ci_public_key.hex" '^[0-9A-F]+$' 128)
[ -n "$pub" ] && [ "$pub" = "$(cat "$tmp/ci_sign.xy")" ] ||
  fail "ci_public_key: not the public key of the pending signature key and certificate"

# The envelope (docs/envelope.md).
check_envelope() {
  local text env
  text=$(read_text ci_envelope "$dir/texts/ci_envelope.b64" "$BASE64" 520) || return
  if ! printf '%s' "$text" | base64 -d > "$tmp/env.bin" 2>/dev/null ||
     [ "$(base64 -w0 < "$tmp/env.bin")" != "$text" ]; then
    fail "ci_envelope: not canonical base64"
    return
  fi
  [ "$(wc -c < "$tmp/env.bin")" -eq 388 ] || { fail "ci_envelope: not 388 bytes"; return; }
  env=$(xxd -p -c 388 "$tmp/env.bin" | tr a-f A-F)
  field() { echo "${env:$(($1 * 2)):$(($2 * 2))}"; }
  le32() { local h; h=$(field "$1" 4); echo $((16#${h:6:2}${h:4:2}${h:2:2}${h:0:2})); }
  zeros() { [ "$(field "$1" "$2" | tr -d 0)" = "" ]; }
  local z32=0000000000000000000000000000000000000000000000000000000000000000
  [ "$(le32 0)" -eq 1 ] || fail "ci_envelope: Version $(le32 0), expected 1"
  [ "$(le32 4)" -eq $((0x401)) ] || fail "ci_envelope: ulSymmAlgID $(le32 4), expected SM4-ECB (0x401)"
  [ "$(le32 8)" -eq 256 ] || fail "ci_envelope: ulBits $(le32 8), expected 256"
  [ "$(le32 76)" -eq 256 ] || fail "ci_envelope: PubKey.BitLen $(le32 76), expected 256"
  [ "$(le32 368)" -eq 16 ] || fail "ci_envelope: CipherLen $(le32 368), expected 16"
  local off
  for off in 12 80 144 208 272; do
    zeros "$off" 32 || fail "ci_envelope: the 64-byte field at offset $off is not right-aligned"
  done
  [ "$(field 112 32)$(field 176 32)" = "$(cat "$tmp/ci_enc.xy")" ] ||
    fail "ci_envelope: PubKey is not the key of the encryption certificate"

  # ECCCipherBlob -> openssl's SM2 ciphertext SEQUENCE { INTEGER x, INTEGER y, OCTET STRING
  # hash, OCTET STRING cipher }, opened with the pending signature key.
  der_int() {
    local h=$1
    while [ "${#h}" -gt 2 ] && [ "${h:0:2}" = 00 ]; do h=${h:2}; done
    [ $((16#${h:0:1})) -ge 8 ] && h=00$h
    printf '02%02X%s' $((${#h} / 2)) "$h"
  }
  local body
  body=$(der_int "$(field 240 32)")$(der_int "$(field 304 32)")0420$(field 336 32)0410$(field 372 16)
  printf '30%02X%s' $((${#body} / 2)) "$body" | xxd -r -p > "$tmp/session.der"
  local session expected
  expected=$(read_text session_key "$dir/testcard/session_key.hex" '^[0-9A-F]{32}$' 32)
  if [ -f "$tmp/ci_sign-key.pem" ] &&
     session=$(openssl pkeyutl -decrypt -inkey "$tmp/ci_sign-key.pem" -in "$tmp/session.der" 2>/dev/null |
               xxd -p | tr -d '\n' | tr a-f A-F) && [ -n "$session" ]; then
    [ "$session" = "$expected" ] || fail "ci_envelope: session key is not session_key.hex"
  else
    fail "ci_envelope: ECCCipherBlob does not open with the pending signature key"
    return
  fi
  local pri
  pri=$(field 44 32 | xxd -r -p | openssl enc -d -sm4-ecb -K "$session" -nopad 2>/dev/null |
        xxd -p | tr -d '\n' | tr a-f A-F)
  [ -n "$pri" ] && [ "$pri" = "$(read_text ci_enc_key "$dir/testcard/ci_enc_key.hex" "$HEX_KEY" 64)" ] ||
    fail "ci_envelope: cbEncryptedPriKey does not decrypt to the encryption private key"
}
check_envelope

grep -q 'TEST-CARD DATA' "$dir/testcard/README.md" 2>/dev/null ||
  fail "testcard: README.md does not label the folder as test-card data"

failures=$(wc -l < "$tmp/faults")
if [ "$failures" -ne 0 ]; then
  echo "check-samples: $failures fault(s)" >&2
  exit 1
fi
echo "check-samples: all samples good"
