// Writes the seed corpora of the fuzz targets from the sample data:
//   make_seeds <samples folder> <corpus root>
// base64/ the sample texts; certificate/ the sample certificates as DER; signature/ and
// ciphertext/ DER made with the test card's keys; envelope/ the sample envelope; image/ a
// factory card image and its payload.
#include "card/Factory.h"
#include "cert/Certificate.h"
#include "codec/Base64.h"
#include "codec/CiphertextDer.h"
#include "codec/Hex.h"
#include "codec/SignatureDer.h"
#include "store/ImageFormat.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace {

// Set once from the command line before any reading or writing; every sample path and corpus path
// is built from these two.
std::string g_samples;
std::string g_root;
// Each problem is reported and counted, but the run carries on so that one bad sample does not
// stop the other corpora; the count decides the exit code.
int g_failures = 0;

std::string ReadSample(const std::string& name) {
    std::ifstream in(g_samples + "/" + name, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // A missing file and an empty file both read as an empty string, so both count as a failure.
    if (s.empty()) {
        std::fprintf(stderr, "make_seeds: %s is missing or empty\n", name.c_str());
        ++g_failures;
    }
    return s;
}

void Put(const std::string& corpus, const std::string& name, const void* data, size_t size) {
    const std::string dir = g_root + "/" + corpus;
    // The return codes are ignored so that folders that already exist are fine; mkdir is not
    // recursive, so the parent of the corpus root must already exist, and a folder that could not
    // be made only shows up when the write fails.
    mkdir(g_root.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
        ++g_failures;
    }
}
void Put(const std::string& corpus, const std::string& name, const vcard::Bytes& b) { Put(corpus, name, b.data(), b.size()); }
void Put(const std::string& corpus, const std::string& name, const std::string& s) { Put(corpus, name, s.data(), s.size()); }

vcard::Bytes Base64(const std::string& name) {
    vcard::Bytes der;
    if (!vcard::Base64Decode(ReadSample(name), &der)) {
        std::fprintf(stderr, "make_seeds: %s is not base64\n", name.c_str());
        ++g_failures;
    }
    return der;
}

vcard::Sm2PrivateKey Key(const std::string& name) {
    vcard::Bytes d;
    vcard::Sm2PrivateKey key;
    // Exactly 32 bytes are required to fill key.d; on failure the default key is returned, so the
    // signing that follows may fail as well.
    if (!vcard::HexDecode(ReadSample(name), &d) || d.size() != 32) {
        std::fprintf(stderr, "make_seeds: %s is not a 32-byte key\n", name.c_str());
        ++g_failures;
        return key;
    }
    std::copy(d.begin(), d.end(), key.d.begin());
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <samples folder> <corpus root>\n");
        return 2;
    }
    g_samples = argv[1];
    g_root = argv[2];

    const char* texts[] = {"texts/test_sign_cert.b64", "texts/test_enc_cert.b64", "texts/ci_sign_cert.b64",
                           "texts/ci_enc_cert.b64", "texts/ci_envelope.b64", "texts/ci_public_key.hex",
                           "testcard/session_key.hex"};
    int n = 0;
    // Seeds are numbered sample0 to sample6 in array order; the hex files are included because
    // that target also tries hex decoding.
    for (const char* t : texts) Put("base64", "sample" + std::to_string(n++), ReadSample(t));

    const char* certs[] = {"texts/test_sign_cert.b64", "texts/test_enc_cert.b64", "texts/ci_sign_cert.b64",
                           "texts/ci_enc_cert.b64", "testcard/ca_cert.b64", "testcard/app2_sign_cert.b64"};
    n = 0;
    for (const char* c : certs) Put("certificate", "cert" + std::to_string(n++), Base64(c));

    Put("envelope", "sample", Base64("texts/ci_envelope.b64"));

    // A signature and a ciphertext made with application 1's keys.
    const vcard::Sm2PrivateKey signKey = Key("testcard/app1_sign_key.hex");
    vcard::Sm2PublicKey signPub;
    vcard::Sm2Signature sig;
    const std::string message = "0123456789ABCDEF";
    // The public key is derived from the private one because Sm2Sign takes both.
    if (vcard::Sm2PublicFromPrivate(signKey, &signPub) &&
        vcard::Sm2Sign(signKey, signPub, message.data(), message.size(), &sig)) {
        Put("signature", "sign", vcard::EncodeSignatureDer(sig));
    } else {
        std::fprintf(stderr, "make_seeds: signing failed\n");
        ++g_failures;
    }
    vcard::CertificateInfo enc;
    vcard::Sm2Ciphertext ct;
    // The ciphertext is made with the public key of the test encryption certificate.
    if (vcard::ParseCertificate(Base64("texts/test_enc_cert.b64"), &enc) == vcard::CertStatus::kOk &&
        vcard::Sm2Encrypt(enc.publicKey, message.data(), message.size(), &ct)) {
        Put("ciphertext", "encrypt", vcard::EncodeCiphertextDer(ct));
    } else {
        std::fprintf(stderr, "make_seeds: encryption failed\n");
        ++g_failures;
    }

    vcard::Card card;
    if (vcard::MakeFactoryCard(vcard::kFactoryKdfCost, &card)) {
        vcard::Bytes image;
        if (!vcard::EncodeImage(card, &image)) {
            std::fprintf(stderr, "make_seeds: the factory card does not encode\n");
            ++g_failures;
        }
        Put("image", "factory", image);
        // The payload alone: the target wraps it in a header and checksum of its own.
        const size_t header = 20, checksum = 32;
        // This check keeps the subtraction from wrapping around when an image is shorter than its
        // header and checksum.
        if (image.size() > header + checksum)
            Put("image", "payload", image.data() + header, image.size() - header - checksum);
    } else {
        std::fprintf(stderr, "make_seeds: no factory card\n");
        ++g_failures;
    }
    // Exit code 0 means every seed was written, 1 means some step failed, and 2 means wrong usage.
    return g_failures == 0 ? 0 : 1;
}
