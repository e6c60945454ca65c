// Return codes of the 13 entry points (0 = success). Each failure has its own code; the
// message in the caller's buffer says what was wrong. docs/driver-reference.md lists them all.
#ifndef QUORVEX_VCARD_API_CODES_H
#define QUORVEX_VCARD_API_CODES_H

#include <cstdint>

namespace vcard {

enum ResultCode : int32_t {
    kOk = 0,
    // Arguments
    kErrNullArgument = 101,
    kErrEmptyArgument = 102,
    kErrArgumentTooLong = 103,
    kErrUnknownCertType = 104,
    kErrUnknownAppType = 105,
    kErrUnknownKeyMode = 106,
    kErrResultTooLarge = 107,
    kErrPlaintextNotText = 108,
    // Certificates, signatures, ciphertexts
    kErrBadCertificate = 201,
    kErrCertNotSm2 = 202,
    kErrCertMissing = 203,
    kErrBadSignatureEncoding = 204,
    kErrSignatureMismatch = 205,
    kErrBadCiphertext = 206,
    kErrDecryptFailed = 207,
    kErrKeyMissing = 208,
    // PINs
    kErrPinWrong = 301,
    kErrPinLocked = 302,
    kErrPinNotVerified = 303,
    kErrPinCancelled = 304,
    kErrPinFormat = 305,
    kErrPinConfirmMismatch = 306,
    kErrAdminPinWrong = 311,
    kErrAdminPinLocked = 312,
    // Personalization
    kErrMasterKeyFormat = 401,
    kErrMasterKeyWrong = 402,
    kErrNoPendingKey = 403,
    kErrNoStepOne = 404,
    kErrSignCertKeyMismatch = 405,
    kErrBadEnvelope = 406,
    kErrEnvelopeOpenFailed = 407,
    kErrEnvelopeKeyMismatch = 408,
    kErrEncCertKeyMismatch = 409,
    // Card image
    kErrImageForeign = 501,
    kErrImageVersion = 502,
    kErrImageDamaged = 503,
    kErrImageRead = 504,
    kErrImageWrite = 505,
    kErrImageLock = 506,
    kErrImageLocation = 507,
    kErrFactoryCard = 508,
    // The library itself
    kErrCrypto = 901,
    kErrInternal = 902,
    kErrBusy = 903,  // a call from the thread whose call is still running (its PIN prompt is up)
};

}  // namespace vcard

#endif
