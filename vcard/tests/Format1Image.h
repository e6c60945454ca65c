// Card images of older formats for the migration tests. Format 1, as the card wrote it before its keys were sealed: the factory card
// with its scalars in clear, no seal, and every PIN hash the PBKDF2 output itself (`kdf` rounds).
// Empty if libgcrypt fails. For the native tests and the Windows program under Wine alike.
#ifndef QUORVEX_VCARD_TESTS_FORMAT1IMAGE_H
#define QUORVEX_VCARD_TESTS_FORMAT1IMAGE_H

#include <array>
#include <cstdint>
#include <string>

namespace vcard::test {

std::string Format1Image(uint32_t kdf);

// A card image of format 2, as the card wrote it before each application had a key of its own:
// the factory card (sample keys) with one card key `cardKey` sealing every scalar, wrapped with
// SM4-GCM under each PIN's and the master key's PBKDF2 (`kdf` rounds), no seal. Empty if
// libgcrypt fails.
std::string Format2Image(uint32_t kdf, const std::array<uint8_t, 16>& cardKey);

}  // namespace vcard::test

#endif
