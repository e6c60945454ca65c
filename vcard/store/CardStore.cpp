/*
 * Keeps the card image consistent between processes by doing every read or change under an
 * exclusive lock file beside the image. Update is the single read path: it decodes the file, or
 * reuses the cached card when the bytes match knownFile_, or writes a factory card when the file
 * is missing. It then runs the caller's change and writes back only if asked. Write puts the new
 * image in a temporary file and swaps it in, refreshing the cache only on success. It relies on
 * its caller already holding the lock.
 */
#include "store/CardStore.h"

#include "card/Factory.h"
#include "store/ImageFormat.h"

namespace vcard {
namespace {

// Passed to ReadAll as the read limit, so a huge foreign file is not read in full.
const size_t kMaxImageSize = 1024 * 1024;

// kDamaged, and any value outside the listed cases, becomes StoreStatus::kDamaged.
StoreStatus FromImageStatus(ImageStatus s) {
    switch (s) {
    case ImageStatus::kOk: return StoreStatus::kOk;
    case ImageStatus::kForeign: return StoreStatus::kForeign;
    case ImageStatus::kUnsupportedVersion: return StoreStatus::kUnsupportedVersion;
    case ImageStatus::kCryptoFailed: return StoreStatus::kCryptoFailed;
    case ImageStatus::kNeedsMigration: return StoreStatus::kNeedsMigration;
    case ImageStatus::kDamaged: break;
    }
    return StoreStatus::kDamaged;
}

}  // namespace

CardStore::CardStore(FileSystem& fs, std::string path, const KdfCost& kdfCost, Format1 format1)
    : fs_(fs), path_(std::move(path)), kdfCost_(kdfCost), format1_(format1) {}

StoreStatus CardStore::Write(const Card& card, std::string* detail) {
    Bytes image;
    if (!EncodeImage(card, &image)) return StoreStatus::kCryptoFailed;
    const std::string temp = path_ + ".tmp";
    bool ok = fs_.WriteFlushed(temp, image, detail) && fs_.Replace(temp, path_, detail);
    // The cache is dropped before the outcome is checked, so after a failed write no stale bytes
    // can match.
    Wipe(knownFile_);
    knownFile_.clear();
    if (!ok) {
        Wipe(image);
        // The real image changes only if Replace succeeded.
        fs_.Remove(temp);
        return StoreStatus::kWriteFailed;
    }
    knownFile_ = std::move(image);
    knownCard_ = card;
    return StoreStatus::kOk;
}

StoreStatus CardStore::Update(const std::function<bool(Card&)>& change, std::string* detail, IfMissing missing) {
    // The lock is held until return, covering the read, the change and the write.
    std::unique_ptr<FileLock> lock = fs_.LockExclusive(path_ + ".lock", detail);
    if (!lock) return StoreStatus::kLockFailed;
    Bytes file;
    Card card;
    switch (fs_.ReadAll(path_, kMaxImageSize, &file, detail)) {
    case ReadStatus::kError:
        return StoreStatus::kReadFailed;
    case ReadStatus::kNotFound: {
        if (missing == IfMissing::kRefuse) return StoreStatus::kNoImage;
        // The factory card is written before `change` runs, so even Read creates the file.
        if (!MakeFactoryCard(kdfCost_, &card)) return StoreStatus::kFactoryFailed;
        StoreStatus s = Write(card, detail);
        if (s != StoreStatus::kOk) return s;
        break;
    }
    case ReadStatus::kOk: {
        // The bytes are unchanged since the last read or write here, so the cached card is reused
        // without decoding.
        if (!knownFile_.empty() && file == knownFile_) {
            card = knownCard_;
            Wipe(file);
            break;
        }
        StoreStatus s = FromImageStatus(DecodeImage(file, &card, PlatformSeal(), format1_));
        if (s == StoreStatus::kOk) {
            Wipe(knownFile_);
            knownFile_ = file;
            knownCard_ = card;
        }
        Wipe(file);
        if (s != StoreStatus::kOk) return s;
        break;
    }
    }
    // A change that returns false writes nothing and still reports kOk.
    if (!change(card)) return StoreStatus::kOk;
    return Write(card, detail);
}

StoreStatus CardStore::Read(Card* card, std::string* detail, IfMissing missing) {
    return Update([card](Card& c) {
        *card = c;
        return false;
    }, detail, missing);
}

// Reset and Replace never read the current image, so a damaged or foreign image is overwritten.
StoreStatus CardStore::Reset(std::string* detail, FactoryKeys keys) {
    Card card;
    if (!MakeFactoryCard(kdfCost_, &card, keys)) return StoreStatus::kFactoryFailed;
    return Replace(card, detail);
}

StoreStatus CardStore::Replace(const Card& card, std::string* detail) {
    std::unique_ptr<FileLock> lock = fs_.LockExclusive(path_ + ".lock", detail);
    if (!lock) return StoreStatus::kLockFailed;
    return Write(card, detail);
}

}  // namespace vcard
