// File keys computed in one streaming pass over the file.
#include "update/common/file_key.h"

#include <vector>

#include "core/config.h"
#include "platform/file.h"
#include "update/common/registry_values.h"
#include "update/common/sha1_context.h"

namespace update {

namespace {

// Computes the key that ties a file's bytes to a shared constant. Files and in-memory bytes differ
// only in how they feed the first hash; both finish here, so equal bytes and constant give equal
// keys. The second hash runs over the hex text of the first digest, not its 20 raw bytes: 40
// characters plus an 8-character constant make 48.
std::string KeyFromFirstDigest(const Sha1Context::Digest& first, const std::string& keyConstant) {
  const std::string text = Sha1Hex(first) + keyConstant;
  Sha1Context second;
  second.Update(text.data(), text.size());
  return Sha1Hex(second.Final());
}

bool IsKeyConstant(const std::string& text) {
  if (text.size() != kKeyConstantLength) return false;
  for (unsigned char c : text) {
    // Accepts space through tilde, so control characters and bytes above ASCII rule a setting out.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::string FileKeyConstant() {
  std::string text;
  // A setting that is absent, of another length or not printable falls back to the built-in
  // constant without any message.
  if (ReadRegString(platform::Hive::LocalMachine, kConfigRegistryKey, kKeyConstantSetting, 260, text) &&
      IsKeyConstant(text)) {
    return text;
  }
  return kBuiltInKeyConstant;
}

bool MakeFileKey(const std::string& path, const std::string& keyConstant, std::string& key) {
  if (path.empty() || platform::DirectoryExists(path)) return false;
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return false;
  Sha1Context first;
  // Large blocks: the key of a program or a video is computed on every update run.
  std::vector<unsigned char> block(64 * 1024);
  for (;;) {
    const int64_t got = platform::FileRead(file.Get(), block.data(), block.size());
    if (got < 0) return false;
    if (got == 0) break;
    first.Update(block.data(), static_cast<size_t>(got));
  }
  // Assigned only after the whole file was read, so a read error midway leaves the caller's key as
  // it was.
  key = KeyFromFirstDigest(first.Final(), keyConstant);
  return true;
}

bool MakeFileKey(const std::string& path, std::string& key) { return MakeFileKey(path, FileKeyConstant(), key); }

std::string FileKeyOfBytes(const std::string& bytes, const std::string& keyConstant) {
  Sha1Context first;
  first.Update(bytes.data(), bytes.size());
  return KeyFromFirstDigest(first.Final(), keyConstant);
}

}  // namespace update
