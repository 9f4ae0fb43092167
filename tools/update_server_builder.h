// Update-server builder for tests: from a definition of the installed files, registry values and programs,
// the folder an HTTP server serves: the files, the install list, the version list, the key file and, with a
// signing key, the key file's signature.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/install_list_writer.h"

namespace pomly_tools {

struct ServerFile {
  ServerFile(std::string name_, std::string dest_, std::string bytes_, std::string kind_ = "file",
             std::string key_ = {})
      : name(std::move(name_)), dest(std::move(dest_)), bytes(std::move(bytes_)), kind(std::move(kind_)),
        key(std::move(key_)) {}
  std::string name;  // on the server and in the temporary folder
  std::string dest;  // relative to the install folder
  std::string bytes;
  std::string kind = "file";  // "file", "com", "activex"
  std::string key;            // written instead of the true key when not empty (wrong keys)
};

struct ServerRegValue {
  std::string root = "HKEY_LOCAL_MACHINE";
  std::string path;
  std::string name;
  std::string type = "REG_SZ";
  std::string value;
  std::string replace = "yes";
};

struct UpdateServerDefinition {
  std::vector<ServerFile> files;
  std::vector<ServerRegValue> values;
  // The three programs; an empty one is neither served nor named in the version list.
  std::string updater;
  std::string selfUpdater;
  std::string uninstaller;
  std::string keyConstant;
  ListEncoding encoding = ListEncoding::Utf16Bom;
  bool keyFileLineBreak = false;  // the key file's key followed by a line break
  std::string signingKey;         // Base64 PKCS #8 RSA key; signs the key file when set
};

// Writes the server folder (which must exist); false when a file cannot be written.
bool BuildUpdateServer(const UpdateServerDefinition& definition, const std::string& folder);

// The install list alone, as the builder writes it.
std::string BuildInstallList(const UpdateServerDefinition& definition);

}  // namespace pomly_tools
