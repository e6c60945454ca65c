// Byte strings shared by every layer of the virtual card, and wiping of secrets.
#ifndef QUORVEX_VCARD_BASE_BYTES_H
#define QUORVEX_VCARD_BASE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcard {

using Bytes = std::vector<uint8_t>;

// Overwrites memory so a compiler can't drop the stores as dead.
void Wipe(void* data, size_t size);
inline void Wipe(Bytes& b) { Wipe(b.data(), b.size()); }
inline void Wipe(std::string& s) { Wipe(&s[0], s.size()); }

// A byte string holding a secret (PIN, key, plaintext key): wiped when it goes.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(Bytes b) : bytes_(std::move(b)) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) { Wipe(bytes_); bytes_ = other.bytes_; }
        return *this;
    }
    ~SecretBytes() { Wipe(bytes_); }
    Bytes& get() { return bytes_; }
    const Bytes& get() const { return bytes_; }
private:
    Bytes bytes_;
};

// Appends to a byte string that may hold a secret: when the storage must grow, the old storage
// is wiped before it is freed, so no copy of the bytes is left behind on the heap.
void AppendWiping(Bytes* to, const uint8_t* data, size_t size);

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace vcard

#endif
