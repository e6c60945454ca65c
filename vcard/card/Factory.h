// The factory card: the test card's key material, the default PINs and the factory master key.
#ifndef QUORVEX_VCARD_CARD_FACTORY_H
#define QUORVEX_VCARD_CARD_FACTORY_H

#include "card/Card.h"
#include "card/Secrets.h"

namespace vcard {

// The factory's secrets. These are the published defaults of the test card (like a real card's
// transport PIN): every card starts with them and is expected to be personalized.
// PKI_ReloadPIN gives a user PIN kFactoryUserPin again.
extern const char kFactoryUserPin[];
extern const char kFactoryAdminPin[];
extern const char kFactoryMasterKeyHex[];

enum class FactoryKeys {
    kSample,  // the published sample keys, so the windows' default texts work end to end
    kFresh,   // new random keys that nobody else knows, and no certificates
};

// Application 1 holds the test window's sample certificates, application 2 its own, every user
// PIN is kFactoryUserPin, every administrator PIN kFactoryAdminPin (each with a salt of its
// own), and the pending signature key is the one whose certificate the personalization
// window's samples carry; their records cost next to nothing (kFactoryKdfCost). With kFresh every
// key is new, no slot has a certificate, and the records cost `userCost`.
bool MakeFactoryCard(const KdfCost& userCost, Card* card, FactoryKeys keys = FactoryKeys::kSample);

// Whether application index `app`'s key is still wrapped to a published factory value: a user
// PIN record that is the factory user PIN, an administrator PIN record that is the factory
// administrator PIN, or (application 1) the factory master key. One KDF run per record tried.
bool WrappedUnderFactoryValue(const Card& card, int app);

// Whether application 1's keys or the pending key are published sample keys: the factory's or
// the personalization window's samples (told by their certificates and the pending public key,
// which lie in the image in clear).
bool HoldsSampleKeys(const Card& card);

}  // namespace vcard

#endif
