// libgcrypt set-up and small owners of its handles, shared by the crypto wrappers.
#ifndef QUORVEX_VCARD_CRYPTO_GCRYPT_H
#define QUORVEX_VCARD_CRYPTO_GCRYPT_H

#include <gcrypt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vcard {

// Initialises libgcrypt once per process (safe from any thread). False if the library found at
// run time is too old for SM2 with SM3; every crypto call then fails.
bool EnsureGcrypt();

class Sexp {
public:
    Sexp() = default;
    explicit Sexp(gcry_sexp_t s) : s_(s) {}
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;
    ~Sexp() { gcry_sexp_release(s_); }
    gcry_sexp_t get() const { return s_; }
    gcry_sexp_t* out() { gcry_sexp_release(s_); s_ = nullptr; return &s_; }
    explicit operator bool() const { return s_ != nullptr; }
private:
    gcry_sexp_t s_ = nullptr;
};

class Mpi {
public:
    Mpi() = default;
    explicit Mpi(gcry_mpi_t m) : m_(m) {}
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    Mpi(Mpi&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Mpi& operator=(Mpi&& o) noexcept {
        std::swap(m_, o.m_);
        return *this;
    }
    ~Mpi() { gcry_mpi_release(m_); }
    gcry_mpi_t get() const { return m_; }
    gcry_mpi_t* out() { gcry_mpi_release(m_); m_ = nullptr; return &m_; }
    explicit operator bool() const { return m_ != nullptr; }
private:
    gcry_mpi_t m_ = nullptr;
};

// An unsigned big-endian 32-byte number as an MPI.
Mpi MpiFromFixed(const std::array<uint8_t, 32>& value);
// The same for a secret scalar (a private key, a nonce), flagged GCRYMPI_FLAG_SECURE: libgcrypt's
// point multiplication takes its constant-time path only for such scalars, and wipes their limbs.
Mpi SecretMpiFromFixed(const std::array<uint8_t, 32>& value);
// The MPI as exactly 32 big-endian bytes; false if it is negative or needs more.
bool MpiToFixed(gcry_mpi_t m, std::array<uint8_t, 32>* out);
struct Sm2PrivateKey;
// The private-key S-expression of an SM2 key, built from a secure MPI: it lies in libgcrypt's
// secure memory.
bool Sm2PrivateKeySexp(const Sm2PrivateKey& key, Sexp* out);
// The raw bytes of element 1 of the first sub-list of `s` named `token`; false if there is none.
bool SexpTokenBytes(gcry_sexp_t s, const char* token, std::vector<uint8_t>* out);

}  // namespace vcard

#endif
