// Running SHA-1 state (FIPS 180-1) with the initialise / update / finish shape the file keys use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace update {

class Sha1Context {
 public:
  static constexpr size_t kDigestBytes = 20;
  using Digest = std::array<uint8_t, kDigestBytes>;

  Sha1Context();
  ~Sha1Context();
  Sha1Context(const Sha1Context&) = delete;
  Sha1Context& operator=(const Sha1Context&) = delete;

  // Starts a new message.
  void Init();
  void Update(const void* bytes, size_t count);
  // Pads, gives the 20-byte digest and clears the state for the next message.
  Digest Final();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// "%02X" per byte, in digest order: 40 upper-case hexadecimal characters.
std::string Sha1Hex(const Sha1Context::Digest& digest);

}  // namespace update
