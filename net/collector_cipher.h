// The collector's message cipher: Blowfish in CBC mode with PKCS #5 padding, Base64 output in lines of 72.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Registry values (REG_SZ, configuration key) that hold the key (32 hex digits) and the IV (16 hex digits) the
// collector service decrypts with. There is no built-in value: without both, nothing is sent.
inline constexpr const char* kCollectorKeySetting = "COLLECTOR_KEY";
inline constexpr const char* kCollectorIvSetting = "COLLECTOR_IV";

// Process-wide; made and deleted by the collector controller, used by its worker thread alone.
class JEX_Blowfish {
 public:
  static constexpr size_t kKeyBytes = 16;
  static constexpr size_t kIvBytes = 8;

  // Reads the two settings; when either is missing or does not decode to its size, logs one line (never a value)
  // and stays unusable. Becomes the process-wide cipher.
  JEX_Blowfish();
  // Keys the cipher with the texts given, as the settings would (tests and callers with their own source).
  JEX_Blowfish(const std::string& keyHex, const std::string& ivHex);
  ~JEX_Blowfish();
  JEX_Blowfish(const JEX_Blowfish&) = delete;
  JEX_Blowfish& operator=(const JEX_Blowfish&) = delete;

  static JEX_Blowfish* Instance();

  bool Usable() const { return m_usable; }

  // Encrypts the bytes of text, every message from the configured IV, and gives their Base64 form with a line
  // break after every 72 characters and after the last line. False (out empty) when the cipher is unusable.
  bool Encrypt(const std::string& text, std::string& out) const;

  // Hexadecimal text to bytes: pairs of digits in either case, other characters skipped. False when the digits do
  // not make exactly size bytes.
  static bool DecodeKey(const std::string& hex, std::vector<uint8_t>& key);
  static bool DecodeIv(const std::string& hex, std::vector<uint8_t>& iv);

 private:
  void Key(const std::string& keyHex, const std::string& ivHex);

  std::vector<uint8_t> m_key;
  std::vector<uint8_t> m_iv;
  bool m_usable = false;
};
