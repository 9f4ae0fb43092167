// Fuzz target: the key file's detached signature and the public key setting. The input is the public key's Base64
// text, a line feed, then the signature file's bytes; they are checked against a fixed key file.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "update/common/list_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string publicKey(input.substr(0, cut));
  const std::string_view signature = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  static const std::string keyFile = [] {
    const std::string path = pomly_fuzz::DataFile("keyfile.txt");
    const std::string_view text = "pomly-keyfile\n";
    pomly_fuzz::WriteInput(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return path;
  }();
  const std::string signaturePath = pomly_fuzz::DataFile("keyfile.sig");
  if (!pomly_fuzz::WriteInput(signaturePath, reinterpret_cast<const uint8_t*>(signature.data()), signature.size()))
    return 0;
  const update::SignatureCheck check = update::VerifyDetachedSignature(publicKey, keyFile, signaturePath);
  if (check == update::SignatureCheck::CannotRead) std::abort();
  return 0;
}
