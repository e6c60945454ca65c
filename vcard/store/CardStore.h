// The card image on disk. Every access takes the exclusive lock (a ".lock" file beside the
// image), reads and checks the image, and, for a change, writes the whole new image to a
// temporary file in the same folder, flushes it and puts it in place in one step: two
// processes never lose each other's updates, and a failed write leaves the old image.
// A missing image becomes a factory card (unless the caller only reads what is there); a damaged
// or foreign one is reported, never replaced (only Reset and Replace replace it, on purpose).
#ifndef QUORVEX_VCARD_STORE_CARDSTORE_H
#define QUORVEX_VCARD_STORE_CARDSTORE_H

#include "card/Card.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "store/FileSystem.h"
#include "store/ImageFormat.h"

#include <functional>
#include <string>

namespace vcard {

enum class StoreStatus {
    kOk,
    kForeign,             // not a card image
    kUnsupportedVersion,  // a card image of a format this library doesn't know
    kDamaged,             // a card image with a wrong checksum or structure
    kReadFailed,
    kWriteFailed,
    kLockFailed,
    kFactoryFailed,       // the factory card could not be made (crypto failure)
    kNoImage,             // no image, and the caller asked not to create one
    kCryptoFailed,        // libgcrypt failed while reading or writing the image
    kNeedsMigration,      // an unsealed format 1 image where images are sealed: only `qvx-card migrate` reads it
};

enum class IfMissing { kCreateFactoryCard, kRefuse };

class CardStore {
public:
    // `kdfCost`: what every PIN and master key set through this store costs (tests lower it).
    // `format1`: whether an unsealed format 1 image is read on Windows (only to migrate it).
    CardStore(FileSystem& fs, std::string path, const KdfCost& kdfCost = kFullKdfCost,
              Format1 format1 = Format1::kRefuse);

    // Runs `change` on the card inside the lock; writes the card back if it returns true.
    // `detail` gets the system's error for a failed read, write or lock.
    StoreStatus Update(const std::function<bool(Card&)>& change, std::string* detail,
                       IfMissing missing = IfMissing::kCreateFactoryCard);
    StoreStatus Read(Card* card, std::string* detail, IfMissing missing = IfMissing::kCreateFactoryCard);
    // Replaces whatever is there by a factory card.
    StoreStatus Reset(std::string* detail, FactoryKeys keys = FactoryKeys::kSample);
    // Replaces whatever is there by `card` (a card brought from elsewhere).
    StoreStatus Replace(const Card& card, std::string* detail);

    const std::string& path() const { return path_; }
    const KdfCost& kdfCost() const { return kdfCost_; }

private:
    StoreStatus Write(const Card& card, std::string* detail);

    FileSystem& fs_;
    std::string path_;
    KdfCost kdfCost_;
    Format1 format1_;
    // The image as last read or written here and the card it holds: the same bytes on disk
    // again need no decoding (on Windows no DPAPI unseal, ~2 ms under Wine). Any other bytes,
    // another process's update among them, are decoded in full.
    Bytes knownFile_;
    Card knownCard_;
};

}  // namespace vcard

#endif
