// The collector's message cipher over Crypto++: Blowfish-CBC, PKCS #5 padding, Base64 in lines of 72.
#include "net/collector_cipher.h"

#include <atomic>

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>

#include "core/config.h"
#include "core/logger.h"

namespace {

// Encrypts collector messages with a key and IV decoded from hex text. Either constructor keys the
// object and then publishes it in g_instance, even when keying failed, so a caller that gets an
// instance may still see Encrypt answer false. After construction nothing changes the key
// material, and Encrypt builds its cipher state afresh on each call.
std::atomic<JEX_Blowfish*> g_instance{nullptr};
constexpr const char* kModule = "Collector";
constexpr int kBase64LineLength = 72;

bool DecodeHex(const std::string& hex, size_t size, std::vector<uint8_t>& bytes) {
  std::string decoded;
  try {
    // Passing true makes the constructor pump the whole text, so decoded is complete once it
    // returns. The source owns and deletes the attached filters, while decoded is only referenced.
    CryptoPP::StringSource source(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(decoded)));
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  if (decoded.size() != size) return false;
  bytes.assign(decoded.begin(), decoded.end());
  return true;
}

}  // namespace

JEX_Blowfish::JEX_Blowfish() {
  std::string keyHex;
  std::string ivHex;
  // 64 hex digits is far more than a key needs; anything longer is not a key of ours.
  const bool haveKey = RegistryReadString(kCollectorKeySetting, 260, keyHex);
  const bool haveIv = RegistryReadString(kCollectorIvSetting, 260, ivHex);
  if (haveKey && haveIv) Key(keyHex, ivHex);
  if (!m_usable) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile(kModule, 222, "%s and %s missing or malformed: collector messages are not sent",
                        kCollectorKeySetting, kCollectorIvSetting);
    }
  }
  g_instance.store(this);
}

JEX_Blowfish::JEX_Blowfish(const std::string& keyHex, const std::string& ivHex) {
  Key(keyHex, ivHex);
  g_instance.store(this);
}

JEX_Blowfish::~JEX_Blowfish() {
  JEX_Blowfish* self = this;
  // Clears the pointer only if it still names this object, so destroying an older cipher leaves a
  // newer one published.
  g_instance.compare_exchange_strong(self, nullptr);
}

JEX_Blowfish* JEX_Blowfish::Instance() { return g_instance.load(); }

void JEX_Blowfish::Key(const std::string& keyHex, const std::string& ivHex) {
  // A bad key stops before the IV is decoded, leaving m_iv as it was.
  m_usable = DecodeKey(keyHex, m_key) && DecodeIv(ivHex, m_iv);
}

bool JEX_Blowfish::DecodeKey(const std::string& hex, std::vector<uint8_t>& key) { return DecodeHex(hex, kKeyBytes, key); }

bool JEX_Blowfish::DecodeIv(const std::string& hex, std::vector<uint8_t>& iv) { return DecodeHex(hex, kIvBytes, iv); }

bool JEX_Blowfish::Encrypt(const std::string& text, std::string& out) const {
  out.clear();
  if (!m_usable) return false;
  // A fresh chain per message: a service that decrypts each message from the configured IV reads every one.
  CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Encryption encryption(m_key.data(), m_key.size(), m_iv.data());
  try {
    // Padding always adds 1 to 8 bytes: 5 bytes of text become one 8-byte block and 12 Base64
    // characters, 16 bytes become 24 and 32 characters.
    CryptoPP::StringSource source(
        text, true,
        new CryptoPP::StreamTransformationFilter(
            encryption, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), true, kBase64LineLength),
            CryptoPP::StreamTransformationFilter::PKCS_PADDING));
  } catch (const CryptoPP::Exception&) {
    // Drops whatever reached the sink before the exception.
    out.clear();
    return false;
  }
  return true;
}
