// Detached signatures of the key file: RSA (PKCS #1 v1.5) over SHA-256, the public key a setting.
#pragma once

#include <string>

namespace update {

// REG_SZ value of the configuration key: the Base64 text of an RSA public key (X.509 SubjectPublicKeyInfo, DER).
// When it is set, the key file must come with a valid detached signature.
inline constexpr const char* kPublicKeySetting = "UPDATEPUBKEY";

// The setting's text; empty when it is not set.
std::string UpdatePublicKey();

enum class SignatureCheck { Valid, Invalid, BadPublicKey, CannotRead };

// Checks the signature file (the raw signature bytes) against the data file.
SignatureCheck VerifyDetachedSignature(const std::string& publicKeyBase64, const std::string& dataPath,
                                       const std::string& signaturePath);

// The signature of bytes with a private key (Base64 of PKCS #8 DER); empty when the key is unusable. For the
// update-server builder and tests.
std::string SignBytes(const std::string& privateKeyBase64, const std::string& bytes);
// A new key pair as Base64 texts (private PKCS #8, public X.509), for tests and the builder.
void MakeSigningKeyPair(unsigned bits, std::string& privateKeyBase64, std::string& publicKeyBase64);

}  // namespace update
