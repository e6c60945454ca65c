#include "crypto/Gcrypt.h"

#include "base/Bytes.h"

// GCC says __SANITIZE_ADDRESS__, clang (the fuzz build) only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QVX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(QVX_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace vcard {
namespace {

const int kSecurePoolSize = 64 * 1024;

// libgcrypt's notes (on Windows its entropy gatherer advises "diskperf -y") would land on the
// host program's stderr; only errors go there.
void LogHandler(void*, int level, const char* format, va_list args) {
    if (level < GCRY_LOG_ERROR || level == GCRY_LOG_DEBUG) return;
    std::vfprintf(stderr, format, args);
}

}  // namespace

bool EnsureGcrypt() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        gcry_set_log_handler(LogHandler, nullptr);
        // The DRBG instead of the default pool generator, whose "very strong" level (SM2
        // encryption nonces, key generation) costs ~10 ms a call and, on Windows, a slow
        // system poll of ~0.4 s on first use. Only heeded before gcry_check_version.
        gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_FIPS);
        // 1.10 is the first release whose SM2 signing takes the rfc6979 flag.
        if (!gcry_check_version("1.10.0")) return;
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            // A small pool of secure memory (locked where the system allows, wiped when freed) for
            // the private scalars libgcrypt handles: secret MPIs and the private-key S-expressions
            // built from them. Where it can't be locked (Wine, a low RLIMIT_MEMLOCK) it is still
            // wiped; the warning about that would only land on the host program's stderr.
            gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
            gcry_control(GCRYCTL_INIT_SECMEM, kSecurePoolSize, 0);
#if defined(QVX_ADDRESS_SANITIZER)
            // The pool is mapped memory that the leak checker doesn't scan: what libgcrypt keeps
            // only through pointers in it (its entropy collector) would count as leaked.
            if (void* first = gcry_malloc_secure(1)) {
                const uintptr_t start = reinterpret_cast<uintptr_t>(first) & ~uintptr_t(4095);
                __lsan_register_root_region(reinterpret_cast<void*>(start), kSecurePoolSize);
                gcry_free(first);
            }
#endif
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        ok = true;
    });
    return ok;
}

Mpi MpiFromFixed(const std::array<uint8_t, 32>& value) {
    Mpi m;
    if (gcry_mpi_scan(m.out(), GCRYMPI_FMT_USG, value.data(), value.size(), nullptr) != 0) return Mpi();
    return m;
}

Mpi SecretMpiFromFixed(const std::array<uint8_t, 32>& value) {
    Mpi m = MpiFromFixed(value);
    if (!m) return m;
    // Zero has no limbs to move (libgcrypt asserts on it); a new secure MPI is zero already.
    if (gcry_mpi_cmp_ui(m.get(), 0) == 0) return Mpi(gcry_mpi_snew(0));
    // Moves the limbs into secure storage and wipes the old ones.
    gcry_mpi_set_flag(m.get(), GCRYMPI_FLAG_SECURE);
    return m;
}

bool MpiToFixed(gcry_mpi_t m, std::array<uint8_t, 32>* out) {
    if (!m || gcry_mpi_is_neg(m)) return false;
    uint8_t buf[33];
    size_t n = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &n, m) != 0 || n > 32) return false;
    out->fill(0);
    for (size_t i = 0; i < n; ++i) (*out)[32 - n + i] = buf[i];
    Wipe(buf, sizeof buf);
    return true;
}

bool SexpTokenBytes(gcry_sexp_t s, const char* token, std::vector<uint8_t>* out) {
    Sexp list(gcry_sexp_find_token(s, token, 0));
    if (!list) return false;
    size_t n = 0;
    const char* p = gcry_sexp_nth_data(list.get(), 1, &n);
    if (!p) return false;
    out->assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
    return true;
}

}  // namespace vcard
