#include "store/ImageSeal.h"

#include <windows.h>
#include <wincrypt.h>

namespace vcard {
namespace {

bool Protect(const Bytes& in, Bytes* out, bool seal) {
    // Keeps the default provider loaded: DPAPI acquires it on every call, and loading it anew
    // each time costs about 2 ms under Wine.
    static HCRYPTPROV provider = [] {
        HCRYPTPROV p = 0;
        return CryptAcquireContextW(&p, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ? p : HCRYPTPROV(0);
    }();
    (void)provider;
    DATA_BLOB from{DWORD(in.size()), const_cast<BYTE*>(in.data())};
    DATA_BLOB to{0, nullptr};
    BOOL ok = seal ? CryptProtectData(&from, L"Quorvex virtual card", nullptr, nullptr, nullptr,
                                      CRYPTPROTECT_UI_FORBIDDEN, &to)
                   : CryptUnprotectData(&from, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &to);
    if (!ok) return false;
    Bytes result(to.pbData, to.pbData + to.cbData);
    SecureZeroMemory(to.pbData, to.cbData);
    LocalFree(to.pbData);
    Wipe(*out);
    *out = std::move(result);
    return true;
}

}  // namespace

uint32_t PlatformSeal() { return kSealUser; }
bool SealForUser(const Bytes& plain, Bytes* sealed) { return Protect(plain, sealed, true); }
bool UnsealForUser(const Bytes& sealed, Bytes* plain) { return Protect(sealed, plain, false); }

}  // namespace vcard
