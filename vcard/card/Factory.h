// The factory card: the test card's key material, the default PINs and the factory master key.
#ifndef QUORVEX_VCARD_CARD_FACTORY_H
#define QUORVEX_VCARD_CARD_FACTORY_H

#include "card/Card.h"

namespace vcard {

// The factory's secrets. These are the published defaults of the test card (like a real card's
// transport PIN): every card starts with them and is expected to be personalized.
extern const char kFactoryUserPin[];
extern const char kFactoryAdminPin[];
extern const char kFactoryMasterKeyHex[];

// Application 1 holds the test window's sample certificates, application 2 its own, every user
// PIN is kFactoryUserPin, every administrator PIN kFactoryAdminPin, and the pending signature
// key is the one whose certificate the personalization window's samples carry.
bool MakeFactoryCard(uint32_t kdfIterations, Card* card);

}  // namespace vcard

#endif
