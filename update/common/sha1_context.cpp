// SHA-1 over Crypto++'s implementation.
#include "update/common/sha1_context.h"

#include <cryptopp/sha.h>

namespace update {

// Computes SHA-1 digests piece by piece and turns them into hexadecimal text. The Crypto++ object
// sits behind the class's pointer, so users of the header need not include that library. Update
// may be called many times per message, and Final leaves the state ready for the next one.
struct Sha1Context::State {
  CryptoPP::SHA1 hash;
};

Sha1Context::Sha1Context() : m_state(std::make_unique<State>()) {}
// Defined here because the unique_ptr can delete State only where its type is complete.
Sha1Context::~Sha1Context() = default;

void Sha1Context::Init() { m_state->hash.Restart(); }

void Sha1Context::Update(const void* bytes, size_t count) {
  if (count == 0) return;
  m_state->hash.Update(static_cast<const CryptoPP::byte*>(bytes), count);
}

Sha1Context::Digest Sha1Context::Final() {
  Digest digest{};
  m_state->hash.Final(digest.data());  // also restarts the hash
  return digest;
}

std::string Sha1Hex(const Sha1Context::Digest& digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (uint8_t b : digest) {
    // The high half comes first: 0x3A gives '3', then 'A'.
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

}  // namespace update
