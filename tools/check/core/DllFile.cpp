/*
 * Reads just enough of a PE file to tell its target machine, names that machine, and hashes the
 * file with SHA-256 through libgcrypt.
 */
#include "DllFile.h"

#include "codec/Hex.h"
#include "crypto/Gcrypt.h"

#include <cstdio>

namespace qvxcheck {

bool ReadPeMachine(const std::string& b, uint16_t* machine, std::string* error) {
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') {
        *error = "not a Windows DLL (no MZ header)";
        return false;
    }
    // The e_lfanew offset at 0x3C is read as two little-endian halves. The bound below keeps the
    // PE signature and the two-byte Machine field at pe + 4 inside the file.
    uint32_t pe = u16(0x3C) | static_cast<uint32_t>(u16(0x3E)) << 16;
    if (pe > b.size() - 6 || b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        *error = "not a Windows DLL (no PE header)";
        return false;
    }
    *machine = u16(pe + 4);
    return true;
}

std::string MachineName(uint16_t machine) {
    if (machine == kMachineI386) return "x86";
    if (machine == kMachineAmd64) return "x64";
    char b[32];
    std::snprintf(b, sizeof b, "machine 0x%04X", machine);
    return b;
}

std::string Sha256Hex(const std::string& bytes) {
    if (!vcard::EnsureGcrypt()) return "";
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
    std::string hex = vcard::HexEncode(digest, sizeof digest);
    // HexEncode gives upper-case digits, which are lowered here. An empty result means libgcrypt
    // could not be set up.
    for (char& c : hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return hex;
}

}  // namespace qvxcheck
