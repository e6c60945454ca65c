/*
 * Breaks valid arguments in named ways. Codes get zero, edge, random and near-valid values. Base64
 * texts are damaged as text, or decoded so the DER inside can be altered one node at a time. GBK
 * texts get broken character pairs, and any text can be resized around its window capacity or
 * edited byte by byte. Every choice comes from the caller's Rng, and each mutation appends its
 * name to an optional recipe. ModelOf turns the entry-point table's argument role into an ArgRole,
 * and MutateText uses that role to stack one to three mutation families.
 */
#include "Mutate.h"

#include "Der.h"
#include "EntryPoints.h"

#include <SSCardEntryPoints.h>

#include <climits>
#include <cstring>

namespace qvxcheck::fuzz {
namespace {

// Shared by the encoder and the lenient decoder: a character's offset in this string is its 6-bit
// value. '=' is left out, so the decoder skips padding wherever it appears.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// SM2's curve OID 1.2.156.10197.1.301 and two curves a certificate must not carry instead.
const uint8_t kSm2CurveOid[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// The two replacement OIDs differ in size: prime256v1 has as many bytes as the SM2 OID, and
// secp256k1 is three bytes shorter, so the raw splice in MutateDer changes the length only for the
// latter.
const uint8_t kPrime256v1Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const uint8_t kSecp256k1Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x0A};

// A null recipe turns recording off. Names are joined with commas, so two mutations give
// "der.tag,b64.flip".
void Add(std::string* recipe, const char* name) {
    if (!recipe) return;
    if (!recipe->empty()) *recipe += ",";
    *recipe += name;
}

// A double-byte GBK character (lead 0x81-0xFE, trail 0x40-0xFE without 0x7F).
void AddGbkChar(std::string* s, Rng& rng) {
    // Because 0x7F is not a valid trail byte, it is moved to 0x80, which makes 0x80 come up twice
    // as often as any other trail.
    uint8_t lead = static_cast<uint8_t>(0x81 + rng.Below(0x7E));
    uint8_t trail = static_cast<uint8_t>(0x40 + rng.Below(0xBF));
    if (trail == 0x7F) trail = 0x80;
    s->push_back(static_cast<char>(lead));
    s->push_back(static_cast<char>(trail));
}

// Repeats `text` (or a filler when it is empty) to exactly n bytes.
std::string Repeat(const std::string& text, size_t n, const char* filler) {
    // The base is repeated past n and then cut, so "abc" at n=7 gives "abcabca". An n of 0 gives
    // "", and the filler is used only when the text is empty.
    std::string base = text.empty() ? filler : text;
    std::string s;
    s.reserve(n);
    while (s.size() < n) s += base;
    s.resize(n);
    return s;
}

// Big-endian integer content of n bytes, its first byte with the high bit set or not.
Bytes IntegerBytes(size_t n, bool negative, Rng& rng) {
    Bytes b(n);
    for (auto& x : b) x = rng.Byte();
    // Only the top bit of the first byte is forced, which sets the sign as an INTEGER content
    // reads it. With n of 0 the result is empty.
    if (n) b[0] = negative ? static_cast<uint8_t>(b[0] | 0x80) : static_cast<uint8_t>(b[0] & 0x7F);
    return b;
}

// Returns the first match only, as an int offset, or -1 when the pattern is absent or longer than
// the data.
int FindBytes(const Bytes& d, const uint8_t* what, size_t n) {
    if (d.size() < n) return -1;
    for (size_t i = 0; i + n <= d.size(); ++i)
        if (std::memcmp(d.data() + i, what, n) == 0) return static_cast<int>(i);
    return -1;
}

// Indexes of the nodes with `tag`.
std::vector<int> WithTag(const std::vector<DerNode>& nodes, uint8_t tag) {
    std::vector<int> out;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].tag == tag) out.push_back(static_cast<int>(i));
    return out;
}

}  // namespace

const char* RoleName(ArgRole role) {
    switch (role) {
    case ArgRole::kCertType: return "certificate type";
    case ArgRole::kAppType: return "application type";
    case ArgRole::kKeyMode: return "public-key mode";
    case ArgRole::kData: return "text";
    case ArgRole::kCertificate: return "certificate";
    case ArgRole::kSignature: return "signature";
    case ArgRole::kCiphertext: return "ciphertext";
    case ArgRole::kEnvelope: return "envelope";
    case ArgRole::kPin: return "PIN";
    case ArgRole::kMasterKey: return "master key";
    }
    return "";
}

// `entry` and `arg` index kSSCardEntries with no range check, so callers must keep them within the
// table. Both PIN roles become kPin, and any role not listed falls back to kData, which gets GBK
// mutations.
ArgModel ModelOf(int entry, int arg) {
    // The role and the window's capacity of each argument come from the entry-point table.
    const SSCardArgInfo& a = kSSCardEntries[entry].args[arg];
    ArgModel m;
    m.name = a.name;
    m.capacity = a.cap;
    switch (a.role) {
    case SSCARD_ROLE_CERT_TYPE: m.role = ArgRole::kCertType; break;
    case SSCARD_ROLE_APP_TYPE: m.role = ArgRole::kAppType; break;
    case SSCARD_ROLE_KEY_MODE: m.role = ArgRole::kKeyMode; break;
    case SSCARD_ROLE_CERT: m.role = ArgRole::kCertificate; break;
    case SSCARD_ROLE_SIGNATURE: m.role = ArgRole::kSignature; break;
    case SSCARD_ROLE_CIPHERTEXT: m.role = ArgRole::kCiphertext; break;
    case SSCARD_ROLE_ENC_KEY: m.role = ArgRole::kEnvelope; break;
    case SSCARD_ROLE_PIN:
    case SSCARD_ROLE_ADMIN_PIN: m.role = ArgRole::kPin; break;
    case SSCARD_ROLE_MASTER_KEY: m.role = ArgRole::kMasterKey; break;
    default: m.role = ArgRole::kData; break;
    }
    return m;
}

// Non-code roles get an empty list; MutateCode's neighbour and valid cases then fall back to the
// incoming value.
std::vector<int32_t> ValidCodes(ArgRole role) {
    switch (role) {
    case ArgRole::kCertType: return {kCertSsEncrypt, kCertSsSign, kCertLocalEncrypt, kCertLocalSign};
    case ArgRole::kAppType: return {kAppSocialSecurity, kAppLocal};
    case ArgRole::kKeyMode: return {kPublicKeyCurrent, kPublicKeyGenerate};
    default: return {};
    }
}

int32_t MutateCode(int32_t value, const ArgModel& model, Rng& rng, std::string* recipe) {
    std::vector<int32_t> valid = ValidCodes(model.role);
    switch (rng.Below(7)) {
    case 0: Add(recipe, "code.zero"); return 0;
    case 1: Add(recipe, "code.minus-one"); return -1;
    case 2: {
        static const int32_t kEdges[] = {INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, -2, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF};
        Add(recipe, "code.edge");
        return rng.Pick(kEdges);
    }
    case 3:
        Add(recipe, "code.neighbour");
        // Steps just off a valid code, so a valid code of 11 becomes 10 or 12: values a range
        // check written with the wrong bound would let through.
        if (!valid.empty()) return valid[rng.Below(valid.size())] + (rng.OneIn(2) ? 1 : -1);
        return value + 1;
    case 4:
        Add(recipe, "code.valid");
        if (!valid.empty()) return valid[rng.Below(valid.size())];
        return value;
    // Below(601) is shifted by 300, so small values are centred on zero and include negatives.
    case 5: Add(recipe, "code.small"); return static_cast<int32_t>(rng.Below(601)) - 300;
    default:
        Add(recipe, "code.random");
        // Next() is narrowed through uint32_t, so every 32-bit pattern, negative ones included,
        // can come out.
        return static_cast<int32_t>(static_cast<uint32_t>(rng.Next()));
    }
}

std::vector<uint8_t> LenientBase64Decode(const std::string& text) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        // strchr would find the string's terminating NUL for a zero char and return offset 64, so
        // a zero byte is skipped explicitly.
        const char* at = ch ? std::strchr(kAlphabet, ch) : nullptr;
        if (!at) continue;
        // Only the low bits of acc matter: each output byte is acc shifted down by the bits left
        // over and then truncated. Four characters give 24 bits and three bytes; two give 12 bits
        // and one byte, and the last 4 bits are dropped.
        acc = acc << 6 | static_cast<uint32_t>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::string Base64EncodeBytes(const std::vector<uint8_t>& b) {
    std::string s;
    // Each group of up to three bytes becomes four characters, and missing bytes become '='. Four
    // input bytes give eight characters, ending in "==".
    for (size_t i = 0; i < b.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(b[i]) << 16;
        if (i + 1 < b.size()) v |= static_cast<uint32_t>(b[i + 1]) << 8;
        if (i + 2 < b.size()) v |= b[i + 2];
        s += kAlphabet[v >> 18 & 63];
        s += kAlphabet[v >> 12 & 63];
        s += i + 1 < b.size() ? kAlphabet[v >> 6 & 63] : '=';
        s += i + 2 < b.size() ? kAlphabet[v & 63] : '=';
    }
    return s;
}

std::vector<uint8_t> MutateDer(const std::vector<uint8_t>& der, Rng& rng, std::string* recipe) {
    std::vector<DerNode> nodes = WalkDer(der);
    // Input that WalkDer cannot split into nodes gets one random byte appended instead.
    if (nodes.empty()) {
        Bytes d = der;
        Add(recipe, "der.none-trailing");
        d.push_back(rng.Byte());
        return d;
    }
    int i = static_cast<int>(rng.Below(nodes.size()));
    const DerNode& n = nodes[static_cast<size_t>(i)];
    Bytes content(der.begin() + static_cast<long>(n.ContentStart()), der.begin() + static_cast<long>(n.End()));
    // Families that do not fit the chosen node or the data break out of the switch and draw again.
    // After four misses the code falls through to the single-bit flip below, so a mutation is
    // always made.
    for (int attempt = 0; attempt < 4; ++attempt) {
        switch (rng.Below(16)) {
        case 0: {  // a length shorter than the content, the outer lengths left as they were
            Add(recipe, "der.length-short");
            // The cut is at most the content length, so a 2-byte content loses 1 or 2. An empty
            // content gets a cut of 0, which rewrites the same length.
            size_t cut = n.contentLen ? rng.Between(1, n.contentLen < 3 ? n.contentLen : 3) : 0;
            Bytes h{n.tag};
            Bytes l = DerLength(n.contentLen - cut);
            h.insert(h.end(), l.begin(), l.end());
            return ReplaceHeader(der, n, h);
        }
        case 1: {  // longer than what is there
            Add(recipe, "der.length-long");
            // The largest step claims far more content than any buffer can hold.
            static const size_t kMore[] = {1, 2, 3, 128, 0x7FFFFFFF};
            Bytes h{n.tag};
            Bytes l = DerLength(n.contentLen + rng.Pick(kMore));
            h.insert(h.end(), l.begin(), l.end());
            return ReplaceHeader(der, n, h);
        }
        case 2: {  // the right length in a needlessly long form, the outer lengths fixed
            Add(recipe, "der.length-overlong");
            // At least two length bytes once the content exceeds 255, so the long form can hold
            // it. For a 5-byte content with k=3, the header is the tag, then 0x83, 00 00 05.
            size_t k = rng.Between(n.contentLen > 0xFF ? 2 : 1, 4);
            Bytes el{n.tag, static_cast<uint8_t>(0x80 | k)};
            for (size_t b = k; b-- > 0;) el.push_back(static_cast<uint8_t>(n.contentLen >> (8 * b)));
            el.insert(el.end(), content.begin(), content.end());
            return ReplaceElement(der, nodes, i, el);
        }
        case 3: {  // indefinite length, with or without its end-of-contents, the outer lengths fixed
            Add(recipe, "der.length-indefinite");
            // Built by appending: GCC 12 misreads an insert into a two-byte vector as out of bounds.
            Bytes el;
            el.reserve(2 + content.size() + 2);
            el.push_back(n.tag);
            el.push_back(0x80);
            el.insert(el.end(), content.begin(), content.end());
            if (rng.OneIn(2)) el.insert(el.end(), 2, 0x00);
            return ReplaceElement(der, nodes, i, el);
        }
        case 4: {  // a length that cannot be
            Add(recipe, "der.length-huge");
            static const uint8_t kHuge[][6] = {{0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0}, {0x84, 0x80, 0, 0, 0, 0},
                                               {0x85, 1, 0, 0, 0, 0}, {0xFF, 0, 0, 0, 0, 0}};
            const uint8_t* pick = kHuge[rng.Below(4)];
            // A first byte of 0xFF is taken alone; otherwise its low seven bits count the length
            // bytes that follow it, plus itself.
            size_t k = pick[0] == 0xFF ? 1 : static_cast<size_t>(pick[0] & 0x7F) + 1;
            Bytes h(pick, pick + k);
            h.insert(h.begin(), n.tag);
            return ReplaceHeader(der, n, h);
        }
        case 5: {  // another tag
            Add(recipe, "der.tag");
            static const uint8_t kTags[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0C, 0x13, 0x17,
                                            0x30, 0x31, 0xA0, 0xA3, 0x80, 0xFF};
            Bytes d = der;
            uint8_t t = rng.Pick(kTags);
            // When the drawn tag equals the current one, bit 0x20 (constructed) is flipped, so the
            // tag always changes.
            d[n.start] = t == n.tag ? static_cast<uint8_t>(t ^ 0x20) : t;
            return d;
        }
        case 6: {  // cut inside this element
            Add(recipe, "der.truncate");
            // The cut falls strictly before the element's end, and at most at its first byte.
            size_t at = n.start + rng.Below(n.headerLen + n.contentLen);
            return Bytes(der.begin(), der.begin() + static_cast<long>(at));
        }
        case 7: {  // INTEGER values a parser must refuse or size with care
            std::vector<int> ints = WithTag(nodes, 0x02);
            if (ints.empty()) break;
            // The INTEGER is drawn from the whole tree, not only the chosen node.
            int k = ints[rng.Below(ints.size())];
            static const char* const kNames[] = {"der.integer-zero", "der.integer-negative", "der.integer-33",
                                                 "der.integer-64", "der.integer-nonminimal", "der.integer-empty"};
            size_t which = rng.Below(6);
            Add(recipe, kNames[which]);
            Bytes v;
            switch (which) {
            case 0: v = {0x00}; break;
            case 1: v = IntegerBytes(rng.OneIn(2) ? 1 : 32, true, rng); break;
            // 33 bytes with a leading 0x01: a positive value one byte wider than a 32-byte field.
            case 2: v = IntegerBytes(33, false, rng); v[0] = 0x01; break;
            case 3: v = IntegerBytes(64, false, rng); v[0] |= 0x40; break;
            case 4: {
                const DerNode& kn = nodes[static_cast<size_t>(k)];
                v.assign(der.begin() + static_cast<long>(kn.ContentStart()), der.begin() + static_cast<long>(kn.End()));
                // Two leading zero bytes make the same value in a non-minimal encoding. The
                // "integer-empty" case leaves `v` empty.
                v.insert(v.begin(), 2, 0x00);
                break;
            }
            default: break;
            }
            return ReplaceContent(der, nodes, k, v);
        }
        case 8: {  // the uncompressed point's 04 changed
            static const uint8_t kPoint[] = {0x03, 0x42, 0x00, 0x04};
            int at = FindBytes(der, kPoint, sizeof kPoint);
            if (at < 0) break;
            Add(recipe, "der.point-prefix");
            static const uint8_t kPrefixes[] = {0x00, 0x02, 0x03, 0x05, 0x06, 0x07, 0xFF};
            Bytes d = der;
            // Offset 3 of the match is the point-format byte that follows the BIT STRING header.
            d[static_cast<size_t>(at) + 3] = rng.Pick(kPrefixes);
            return d;
        }
        case 9: {  // a point not on the curve: one byte of X or Y changed
            static const uint8_t kPoint[] = {0x03, 0x42, 0x00, 0x04};
            int at = FindBytes(der, kPoint, sizeof kPoint);
            Bytes d = der;
            if (at >= 0) {
                Add(recipe, "der.point-off-curve");
                // Offset 4 is the first byte after the format byte, and 64 bytes of X and Y follow
                // it. The XOR mask has 1 added so the byte changes.
                d[static_cast<size_t>(at) + 4 + rng.Below(64)] ^= static_cast<uint8_t>(1 + rng.Below(255));
                return d;
            }
            // A ciphertext: C1's x and y are its first two INTEGERs.
            std::vector<int> ints = WithTag(nodes, 0x02);
            if (ints.size() < 2) break;
            Add(recipe, "der.point-off-curve");
            const DerNode& kn = nodes[static_cast<size_t>(ints[rng.Below(2)])];
            if (!kn.contentLen) break;
            // Flips the last, lowest-order content byte of the coordinate.
            d[kn.End() - 1] ^= static_cast<uint8_t>(1 + rng.Below(255));
            return d;
        }
        case 10: {  // another curve's OID where SM2's stands
            int at = FindBytes(der, kSm2CurveOid, sizeof kSm2CurveOid);
            if (at < 0) break;
            Add(recipe, "der.wrong-curve");
            Bytes d = der;
            bool p256 = rng.OneIn(2);
            Bytes oid = p256 ? Bytes(kPrime256v1Oid, kPrime256v1Oid + sizeof kPrime256v1Oid)
                             : Bytes(kSecp256k1Oid, kSecp256k1Oid + sizeof kSecp256k1Oid);
            // Replace the whole OBJECT IDENTIFIER element so that its lengths stay right.
            for (size_t j = 0; j < nodes.size(); ++j) {
                // Only an OBJECT IDENTIFIER whose content starts exactly at the match is replaced
                // as an element. Otherwise the bytes are spliced in raw, leaving the enclosing
                // lengths as they were.
                if (nodes[j].tag == 0x06 && nodes[j].ContentStart() == static_cast<size_t>(at))
                    return ReplaceContent(der, nodes, static_cast<int>(j), oid);
            }
            d.erase(d.begin() + at, d.begin() + at + static_cast<long>(sizeof kSm2CurveOid));
            d.insert(d.begin() + at, oid.begin(), oid.end());
            return d;
        }
        case 11: {  // an element twice, the outer lengths fixed: nested sizes that grow
            // Skipped for a top-level element, which has no enclosing element whose length could
            // be adjusted.
            if (n.parent < 0) break;
            Add(recipe, "der.duplicate");
            Bytes el(der.begin() + static_cast<long>(n.start), der.begin() + static_cast<long>(n.End()));
            Bytes twice = el;
            twice.insert(twice.end(), el.begin(), el.end());
            return ReplaceElement(der, nodes, i, twice);
        }
        case 12: {  // an element left out, the outer lengths fixed
            if (n.parent < 0) break;
            Add(recipe, "der.remove");
            return ReplaceElement(der, nodes, i, Bytes{});
        }
        case 13: {  // an OCTET STRING (C3's 32-byte hash, C2) one byte off or empty
            std::vector<int> octets = WithTag(nodes, 0x04);
            if (octets.empty()) break;
            int k = octets[rng.Below(octets.size())];
            const DerNode& kn = nodes[static_cast<size_t>(k)];
            Bytes v(der.begin() + static_cast<long>(kn.ContentStart()), der.begin() + static_cast<long>(kn.End()));
            size_t how = rng.Below(3);
            Add(recipe, how == 0 ? "der.octets-shorter" : how == 1 ? "der.octets-longer" : "der.octets-empty");
            // "Shorter" on an empty string falls to clear(), which leaves it empty.
            if (how == 0 && !v.empty()) v.pop_back();
            else if (how == 1) v.push_back(rng.Byte());
            else v.clear();
            return ReplaceContent(der, nodes, k, v);
        }
        case 14: {  // bytes after the end
            Add(recipe, "der.trailing");
            Bytes d = der;
            size_t k = rng.Between(1, 4);
            // One to four bytes, each of them zero half the time.
            for (size_t j = 0; j < k; ++j) d.push_back(rng.OneIn(2) ? 0 : rng.Byte());
            return d;
        }
        default: {  // one content byte changed
            // This default serves the one draw left after the fifteen numbered cases.
            if (!n.contentLen) break;
            Add(recipe, "der.content-byte");
            Bytes d = der;
            d[n.ContentStart() + rng.Below(n.contentLen)] ^= static_cast<uint8_t>(1 + rng.Below(255));
            return d;
        }
        }
    }
    Add(recipe, "der.content-byte");
    Bytes d = der;
    d[rng.Below(d.size())] ^= 0x01;
    return d;
}

std::string MutateDerInBase64(const std::string& b64, Rng& rng, std::string* recipe) {
    Bytes der = LenientBase64Decode(b64);
    // Text that decodes to nothing is returned unchanged, and no name is added to the recipe.
    if (der.empty()) return b64;
    return Base64EncodeBytes(MutateDer(der, rng, recipe));
}

std::string MutateBase64Text(const std::string& b64, Rng& rng, std::string* recipe) {
    std::string s = b64;
    // `at` may equal the size, so insertions can land at the very end.
    size_t at = rng.Below(s.size() + 1);
    switch (rng.Below(8)) {
    case 0:
        Add(recipe, "b64.flip");
        if (s.empty()) s = "A";
        else s[rng.Below(s.size())] = kAlphabet[rng.Below(64)];
        return s;
    case 1:
        Add(recipe, "b64.insert");
        s.insert(at, 1, kAlphabet[rng.Below(64)]);
        return s;
    case 2:
        Add(recipe, "b64.delete");
        // std::string::erase clamps the count, so deleting near the end removes only what is
        // there.
        if (!s.empty()) s.erase(rng.Below(s.size()), rng.Between(1, 4));
        return s;
    case 3: {
        static const char* const kOutside[] = {" ", "\n", "\r\n", "\t", "-", "_", "*", ".", "\x80", "\xA1\xA1", "\xFF", "%3D"};
        Add(recipe, "b64.outside-alphabet");
        const char* ins = rng.Pick(kOutside);
        // Deleting at the end moves back one place. The insert point is then clamped, because the
        // erase may have made `at` past the new end: size 10, at 10, erase at 9, insert at 9.
        if (rng.OneIn(2) && !s.empty()) s.erase(at == s.size() ? at - 1 : at, 1);
        s.insert(at > s.size() ? s.size() : at, ins);
        return s;
    }
    case 4:
        Add(recipe, "b64.pad-middle");
        s.insert(s.empty() ? 0 : rng.Below(s.size()), rng.OneIn(2) ? "=" : "==");
        return s;
    case 5: {
        Add(recipe, "b64.padding");
        size_t pads = 0;
        while (!s.empty() && s.back() == '=') {
            s.pop_back();
            ++pads;
        }
        size_t want = rng.Below(4);
        // The new padding count always differs from the old: three pads become 0, and none become
        // 1.
        if (want == pads) want = (pads + 1) % 4;
        s.append(want, '=');
        return s;
    }
    case 6: {  // cut where the decoded DER has an element boundary, give or take a character
        Add(recipe, "b64.cut-at-boundary");
        std::vector<DerNode> nodes = WalkDer(LenientBase64Decode(s));
        // Text whose decoded bytes do not parse is cut at the random position instead.
        if (nodes.empty()) return s.substr(0, at);
        const DerNode& n = nodes[rng.Below(nodes.size())];
        size_t bound = rng.OneIn(2) ? n.start : n.End();
        // Node offsets count decoded bytes, and (bytes*4+2)/3 rounds up to characters. A bound of
        // 10 gives 14 characters before the random shift, and the shift then adds Below(3) and
        // takes one away.
        size_t chars = (bound * 4 + 2) / 3;
        chars = chars + rng.Below(3);
        chars = chars ? chars - 1 : 0;
        return s.substr(0, chars < s.size() ? chars : s.size());
    }
    default:
        return MutateDerInBase64(s, rng, recipe);
    }
}

std::string MutateGbk(const std::string& text, Rng& rng, std::string* recipe) {
    std::string s = text;
    size_t at = rng.Below(s.size() + 1);
    switch (rng.Below(6)) {
    case 0:
        Add(recipe, "gbk.lone-lead-at-end");
        // A lead byte with nothing after it: a decoder must not read a trail past the end.
        s.push_back(static_cast<char>(0x81 + rng.Below(0x7E)));
        return s;
    case 1: {
        Add(recipe, "gbk.bad-trail");
        static const uint8_t kBad[] = {0x20, 0x3F, 0x7F, 0xFF, 0x0A, 0x30};
        // Every byte in kBad lies outside the trail range stated for AddGbkChar.
        std::string pair{static_cast<char>(0x81 + rng.Below(0x7E)), static_cast<char>(rng.Pick(kBad))};
        s.insert(at, pair);
        return s;
    }
    case 2:
        Add(recipe, "gbk.nul-inside");
        s.insert(at, 1, '\0');
        return s;
    case 3: {
        Add(recipe, "gbk.characters");
        std::string chars;
        size_t k = rng.Between(1, 8);
        for (size_t j = 0; j < k; ++j) AddGbkChar(&chars, rng);
        s.insert(at, chars);
        return s;
    }
    case 4: {
        Add(recipe, "gbk.cut-in-middle");
        // Cut after a lead byte: the text as a window would send it when its field ends there.
        for (size_t j = at; j < s.size(); ++j)
            if (static_cast<uint8_t>(s[j]) >= 0x81) return s.substr(0, j + 1);
        std::string lead;
        AddGbkChar(&lead, rng);
        return s.substr(0, at) + lead[0];
    }
    default:
        Add(recipe, "gbk.replace-byte");
        if (s.empty()) s.push_back(static_cast<char>(0x81 + rng.Below(0x7E)));
        else s[rng.Below(s.size())] = static_cast<char>(0x80 + rng.Below(0x80));
        return s;
    }
}

std::string MutateLength(const std::string& text, const ArgModel& model, Rng& rng, std::string* recipe) {
    // With no known capacity, 4096 is used. The filler is a four-character base64 run, so repeats
    // stay within the alphabet.
    size_t cap = model.capacity ? model.capacity : 4096;
    const char* filler = model.Base64() ? "QUJD" : "a";
    static const char* const kNames[] = {"len.capacity-1", "len.capacity", "len.capacity+1", "len.double-capacity", "len.64k"};
    size_t which = rng.Below(7);
    if (which < 5) {
        // For a capacity of 256, the lengths are 255, 256, 257, 512, or 65536 plus a little. Since
        // the capacity includes the NUL, 255 fills the buffer exactly and anything longer leaves
        // no room.
        size_t n = which == 0 ? cap - 1 : which == 1 ? cap : which == 2 ? cap + 1 : which == 3 ? 2 * cap : 65536 + rng.Below(3);
        Add(recipe, kNames[which]);
        // A base64 text either repeated as it stands, to the byte, or made of its decoded bytes
        // repeated and encoded again: canonical base64 of about that length, which a strict
        // decoder takes in whole.
        if (model.Base64() && rng.OneIn(2)) {
            Bytes d = LenientBase64Decode(text);
            if (d.empty()) d = {0x30};
            Bytes grown;
            while (grown.size() < n / 4 * 3) grown.insert(grown.end(), d.begin(), d.end());
            // n/4*3 bytes encode to n/4*4 characters, so the text stays canonical. For n=255 that
            // is 189 bytes and 252 characters.
            grown.resize(n / 4 * 3);
            return Base64EncodeBytes(grown);
        }
        return Repeat(text, n, filler);
    }
    if (which == 5) {
        // The DER inside a base64 text made longer than its outer length says, with its
        // base64 still canonical.
        Add(recipe, "len.decoded-grows");
        Bytes d = LenientBase64Decode(text);
        // The appended bytes are not counted in the DER's top-level length, so a parser that
        // trusts that length ignores them, and one that reads to the end of the buffer does not.
        size_t extra = rng.Between(1, 200);
        for (size_t j = 0; j < extra; ++j) d.push_back(rng.Byte());
        return Base64EncodeBytes(d);
    }
    // The seventh draw empties the text.
    Add(recipe, "empty");
    return "";
}

std::string MutateBytes(const std::string& text, const std::vector<std::string>& pool, Rng& rng, std::string* recipe) {
    std::string s = text;
    switch (rng.Below(6)) {
    case 0:
        Add(recipe, "bytes.bit-flip");
        if (s.empty()) s.push_back(static_cast<char>(rng.Byte()));
        else s[rng.Below(s.size())] ^= static_cast<char>(1u << rng.Below(8));
        return s;
    case 1:
        Add(recipe, "bytes.set");
        if (s.empty()) s.push_back(static_cast<char>(rng.Byte()));
        else s[rng.Below(s.size())] = static_cast<char>(rng.Byte());
        return s;
    case 2: {
        Add(recipe, "bytes.insert");
        size_t at = rng.Below(s.size() + 1), k = rng.Between(1, 16);
        std::string ins;
        for (size_t j = 0; j < k; ++j) ins.push_back(static_cast<char>(rng.Byte()));
        s.insert(at, ins);
        return s;
    }
    case 3:
        Add(recipe, "bytes.delete");
        // Removes up to 64 bytes, but never more than the text holds.
        if (!s.empty()) s.erase(rng.Below(s.size()), rng.Between(1, s.size() < 64 ? s.size() : 64));
        return s;
    case 4: {
        Add(recipe, "bytes.duplicate");
        if (s.empty()) return s;
        // Copies a slice from `from` up to the end and inserts it anywhere, the end included.
        size_t from = rng.Below(s.size()), k = rng.Between(1, s.size() - from);
        s.insert(rng.Below(s.size() + 1), s.substr(from, k));
        return s;
    }
    default: {
        Add(recipe, "bytes.splice");
        // With no other texts to splice from, the text is doubled instead.
        if (pool.empty()) return s + s;
        const std::string& other = pool[rng.Below(pool.size())];
        size_t cut = rng.Below(s.size() + 1), from = rng.Below(other.size() + 1);
        // Joins a prefix of this text to a suffix of another of the same role.
        return s.substr(0, cut) + other.substr(from);
    }
    }
}

std::string MutateText(const std::string& text, const ArgModel& model, const std::vector<std::string>& pool, Rng& rng,
                       std::string* recipe) {
    std::string s = text;
    // Half of the calls make one mutation, and the rest stack two or three, each applied to the
    // previous result.
    size_t rounds = rng.OneIn(2) ? 1 : rng.Between(2, 3);
    for (size_t r = 0; r < rounds; ++r) {
        size_t pick = rng.Below(10);
        // Out of ten draws for base64, four go to DER changes, three to text damage, one to
        // lengths and two to bytes. For GBK texts, five go to GBK damage, two to lengths and three
        // to bytes.
        if (model.Base64()) {
            if (pick < 4) s = MutateDerInBase64(s, rng, recipe);
            else if (pick < 7) s = MutateBase64Text(s, rng, recipe);
            else if (pick < 8) s = MutateLength(s, model, rng, recipe);
            else s = MutateBytes(s, pool, rng, recipe);
        } else {
            if (pick < 5) s = MutateGbk(s, rng, recipe);
            else if (pick < 7) s = MutateLength(s, model, rng, recipe);
            else s = MutateBytes(s, pool, rng, recipe);
        }
        // Keep texts within what any caller could send: 1 MB.
        if (s.size() > (1u << 20)) s.resize(1u << 20);
    }
    return s;
}

}  // namespace qvxcheck::fuzz
