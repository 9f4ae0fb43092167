// Detached RSA signatures over Crypto++; any failure of the library counts as an invalid key or signature.
#include "update/common/list_signature.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "core/config.h"
#include "platform/file.h"
#include "update/common/registry_values.h"

namespace update {

namespace {

using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier;
using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Signer;

// Signatures and key files are small; anything larger is refused before it is read.
constexpr int64_t kMaxSignedFile = 1 << 20;

// Verifies and creates RSA signatures over SHA-256, with keys carried as Base64 of DER and
// signatures as raw bytes. Verification settles the key first, then reads both files through this
// size-limited reader, then compares. Library exceptions become result values when checking and
// signing, but leave MakeSigningKeyPair to its caller. An empty file reads successfully as empty
// bytes; a short read is a failure.
bool ReadSmallFile(const std::string& path, std::string& bytes) {
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return false;
  const int64_t size = platform::FileSize(file.Get());
  if (size < 0 || size > kMaxSignedFile) return false;
  bytes.assign(static_cast<size_t>(size), '\0');
  return size == 0 || platform::FileRead(file.Get(), bytes.data(), bytes.size()) == size;
}

std::string DecodeBase64(const std::string& text) {
  std::string out;
  // The value true makes the source pump everything inside its constructor, so out is complete
  // when the statement ends. The source owns and deletes the filters made with new; the sink only
  // refers to out.
  CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
  return out;
}

std::string EncodeBase64(const std::string& bytes) {
  std::string out;
  // The last argument turns line breaks off, which keeps the key on one line.
  CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

}  // namespace

std::string UpdatePublicKey() {
  std::string text;
  // A public key is longer than the list reader's 260 characters; read it whole.
  const auto value = platform::RegGetValue(platform::Hive::LocalMachine, kConfigRegistryKey, kPublicKeySetting);
  if (value && value->type == platform::RegType::Sz) text = value->text;
  return text;
}

SignatureCheck VerifyDetachedSignature(const std::string& publicKeyBase64, const std::string& dataPath,
                                       const std::string& signaturePath) {
  // Declared outside the try block so that it outlives the key check. Exceptions while loading the
  // key mean a bad key, those while verifying an invalid signature.
  Verifier verifier;
  try {
    CryptoPP::RSA::PublicKey key;
    const std::string der = DecodeBase64(publicKeyBase64);
    CryptoPP::StringSource source(der, true);
    key.Load(source);
    CryptoPP::AutoSeededRandomPool random;
    // Loading shows only that the DER is well formed; Validate also tests the numbers, for
    // instance that the modulus is odd.
    if (!key.Validate(random, 2)) return SignatureCheck::BadPublicKey;
    verifier = Verifier(key);
  } catch (const CryptoPP::Exception&) {
    return SignatureCheck::BadPublicKey;
  }
  std::string data;
  std::string signature;
  // The key has passed by now, so CannotRead refers to the files alone. One above 1 MiB gives this
  // result too.
  if (!ReadSmallFile(dataPath, data) || !ReadSmallFile(signaturePath, signature)) return SignatureCheck::CannotRead;
  // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key. A Base64 copy, or
  // one with a newline added, is therefore Invalid.
  if (signature.size() != verifier.SignatureLength()) return SignatureCheck::Invalid;
  try {
    const bool valid = verifier.VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size(),
                                              reinterpret_cast<const CryptoPP::byte*>(signature.data()),
                                              signature.size());
    return valid ? SignatureCheck::Valid : SignatureCheck::Invalid;
  } catch (const CryptoPP::Exception&) {
    return SignatureCheck::Invalid;
  }
}

std::string SignBytes(const std::string& privateKeyBase64, const std::string& bytes) {
  try {
    CryptoPP::RSA::PrivateKey key;
    const std::string der = DecodeBase64(privateKeyBase64);
    CryptoPP::StringSource source(der, true);
    key.Load(source);
    Signer signer(key);
    CryptoPP::AutoSeededRandomPool random;
    std::string signature;
    // The filter signs once the source signals the end of the message, which happens within this
    // statement. It uses random and signer by reference, so both must be alive here.
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::SignerFilter(random, signer, new CryptoPP::StringSink(signature)));
    return signature;
  } catch (const CryptoPP::Exception&) {
    return {};
  }
}

void MakeSigningKeyPair(unsigned bits, std::string& privateKeyBase64, std::string& publicKeyBase64) {
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::RSA::PrivateKey privateKey;
  privateKey.GenerateRandomWithKeySize(random, bits);
  // Takes only the modulus and public exponent from the private key, so the two halves belong
  // together.
  CryptoPP::RSA::PublicKey publicKey(privateKey);
  std::string privateDer;
  std::string publicDer;
  CryptoPP::StringSink privateSink(privateDer);
  privateKey.Save(privateSink);
  CryptoPP::StringSink publicSink(publicDer);
  publicKey.Save(publicSink);
  // The caller's strings change only after both keys have been generated and serialized.
  privateKeyBase64 = EncodeBase64(privateDer);
  publicKeyBase64 = EncodeBase64(publicDer);
}

}  // namespace update
