/*
 * Gives images no seal: kSealNone is reported, and sealing and unsealing both fail.
 */
#include "store/ImageSeal.h"

namespace vcard {

uint32_t PlatformSeal() { return kSealNone; }
bool SealForUser(const Bytes&, Bytes*) { return false; }
bool UnsealForUser(const Bytes&, Bytes*) { return false; }

}  // namespace vcard
