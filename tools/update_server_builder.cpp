// Update-server builder: every list and key written from the definition, the signature made with Crypto++.
#include "tools/update_server_builder.h"

#include <fstream>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace pomly_tools {

namespace {

// Writes an update server's folder as a chain of keys. Keys of the served files go into the
// install list, keys of that list and of the programs present go into the version list, and the
// version list's key becomes the key file, which is signed when a signing key is given. The order
// is fixed, because each text must be final before its key can be taken.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Sign(const std::string& privateKeyBase64, const std::string& bytes) {
  std::string der;
  // With true the source pumps all its input during construction, so der is complete after this
  // statement. The attached filters are owned and deleted by the source.
  CryptoPP::StringSource(privateKeyBase64, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
  CryptoPP::RSA::PrivateKey key;
  CryptoPP::StringSource source(der, true);
  // Reads the decoded key structure; malformed data throws here instead of making the build return
  // false.
  key.Load(source);
  CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Signer signer(key);
  CryptoPP::AutoSeededRandomPool random;
  std::string signature;
  // PKCS #1 v1.5 signatures are deterministic, so the same key and bytes give the same signature
  // despite the random generator.
  CryptoPP::StringSource(bytes, true, new CryptoPP::SignerFilter(random, signer, new CryptoPP::StringSink(signature)));
  return signature;
}

}  // namespace

std::string BuildInstallList(const UpdateServerDefinition& definition) {
  std::vector<ListItem> items;
  for (const ServerFile& file : definition.files) {
    // A preset key goes into the list while the file's bytes are served unchanged, which gives a
    // test its mismatch.
    const std::string key = file.key.empty() ? ListFileKey(file.bytes, definition.keyConstant) : file.key;
    items.push_back({file.kind, {{"name", file.name}, {"dest", file.dest}, {"key", key}, {"version", "1.4.1.9"}}});
  }
  for (const ServerRegValue& value : definition.values) {
    items.push_back({"reg",
                     {{"regroot", value.root},
                      {"regpath", value.path},
                      {"regkey", value.name},
                      {"regtype", value.type},
                      {"regval", value.value},
                      {"replace", value.replace}}});
  }
  return WriteInstallList(items, definition.encoding);
}

bool BuildUpdateServer(const UpdateServerDefinition& definition, const std::string& folder) {
  bool ok = true;
  // Once a write fails, ok short-circuits this and the later writes, so the folder may be left
  // partly filled.
  for (const ServerFile& file : definition.files) ok = ok && WriteFile(folder + "/" + file.name, file.bytes);
  // The same string is written and later hashed, so the version list's key matches the served
  // bytes.
  const std::string installList = BuildInstallList(definition);
  ok = ok && WriteFile(folder + "/PomlyInstall.xml", installList);

  std::vector<ListItem> versions;
  versions.push_back({"file", {{"name", "PomlyInstall.xml"}, {"key", ListFileKey(installList, definition.keyConstant)}}});
  const std::pair<const char*, const std::string*> programs[] = {{"PomlyUpdate.exe", &definition.updater},
                                                                 {"PomlySelfUpdater.exe", &definition.selfUpdater},
                                                                 {"Uninstall Pomly.exe", &definition.uninstaller}};
  for (const auto& [name, bytes] : programs) {
    if (bytes->empty()) continue;
    ok = ok && WriteFile(folder + "/" + name, *bytes);
    versions.push_back({"file", {{"name", name}, {"key", ListFileKey(*bytes, definition.keyConstant)}}});
  }
  const std::string versionList = WriteInstallList(versions, definition.encoding);
  ok = ok && WriteFile(folder + "/PomlyVersion.xml", versionList);

  std::string keyFile = ListFileKey(versionList, definition.keyConstant);
  // Added before signing, so the signature covers the line break too.
  if (definition.keyFileLineBreak) keyFile += "\n";
  ok = ok && WriteFile(folder + "/PomlySHA1.txt", keyFile);
  if (!definition.signingKey.empty()) {
    ok = ok && WriteFile(folder + "/PomlySHA1.txt.sig", Sign(definition.signingKey, keyFile));
  }
  return ok;
}

}  // namespace pomly_tools
