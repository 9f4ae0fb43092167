// SHA-1 against the FIPS 180-1 vectors, and file keys from files and from the key-constant setting.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"
#include "update/common/file_key.h"
#include "update/common/sha1_context.h"

namespace {

using update::Sha1Context;
using update::Sha1Hex;

// Checks the SHA-1 context against known digests, then the file keys built on it. Sha1Of is the
// shared helper: it feeds a message in pieces of at most step bytes, the last one shorter, and
// makes no Update call at all for an empty message. The key tests compare two routes to the same
// key, from a file on disk and from bytes in memory. The last test changes a machine-wide setting
// and removes it again.
std::string Sha1Of(const std::string& bytes, size_t step) {
  Sha1Context sha;
  for (size_t i = 0; i < bytes.size(); i += step) sha.Update(bytes.data() + i, std::min(step, bytes.size() - i));
  return Sha1Hex(sha.Final());
}

TEST(Sha1, Fips1801VectorsInAnyPieces) {
  // The second message is 56 bytes: with the padding byte and the 8-byte length it comes to 65, so
  // the padding spills into a second 64-byte block.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
  };
  for (const auto& c : cases) {
    // The sizes lie around the 64-byte block: 63 leaves a partial block to carry over, 64 fills
    // one exactly, and 1000 holds 15 blocks and 40 bytes more.
    for (size_t step : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
      // Spares the million-byte message a million one-byte calls; the short messages still run
      // with step 1.
      if (step == 1 && c.message.size() > 1000) continue;
      EXPECT_EQ(Sha1Of(c.message, step), c.digest) << c.message.size() << " bytes in pieces of " << step;
    }
  }
}

TEST(Sha1, FinalClearsForTheNextMessage) {
  Sha1Context sha;
  sha.Update("junk", 4);
  sha.Final();
  sha.Update("abc", 3);
  EXPECT_EQ(Sha1Hex(sha.Final()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // Here the pending bytes are dropped by Init alone, without a Final in between.
  sha.Update("junk", 4);
  sha.Init();
  sha.Update("abc", 3);
  EXPECT_EQ(Sha1Hex(sha.Final()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(FileKey, IsHexOfSha1OfHexPlusConstant) {
  // Empty file: HEX(SHA-1(HEX(SHA-1 of nothing) + constant)).
  EXPECT_EQ(update::FileKeyOfBytes("", "ABCDEFGH"),
            Sha1Of(std::string("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709") + "ABCDEFGH", 64));
  pomly_test::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"empty", ""}, {"small", "hello"}, {"large", std::string(200001, '\x7f') + "end"}};
  // The large file has 200004 bytes, 4 more than a multiple of 64, and its tail differs from the
  // rest, so a lost or repeated last piece changes the key.
  for (const auto& f : files) {
    ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File(f.name), f.bytes));
    std::string key;
    ASSERT_TRUE(update::MakeFileKey(dir.File(f.name), "ABCDEFGH", key)) << f.name;
    EXPECT_EQ(key, update::FileKeyOfBytes(f.bytes, "ABCDEFGH")) << f.name;
    EXPECT_EQ(key.size(), update::kFileKeyLength);
    EXPECT_EQ(key.find_first_of("abcdef"), std::string::npos) << "digits are upper-case";
  }
}

TEST(FileKey, FailsWithoutAReadableFile) {
  pomly_test::TempDir dir;
  std::string key = "untouched";
  EXPECT_FALSE(update::MakeFileKey("", "ABCDEFGH", key));
  EXPECT_FALSE(update::MakeFileKey(dir.File("missing"), "ABCDEFGH", key));
  // On Linux a folder can be opened for reading although its bytes cannot be read, so a successful
  // open is not enough.
  EXPECT_FALSE(update::MakeFileKey(dir.Path(), "ABCDEFGH", key));
  EXPECT_EQ(key, "untouched");
}

TEST(FileKey, ConstantComesFromTheSettingWhenItHasEightCharacters) {
  const auto hive = platform::Hive::LocalMachine;
  platform::RegDeleteValue(hive, kConfigRegistryKey, update::kKeyConstantSetting);
  EXPECT_EQ(update::FileKeyConstant(), update::kBuiltInKeyConstant);
  ASSERT_TRUE(platform::RegSetString(hive, kConfigRegistryKey, update::kKeyConstantSetting, "12345678"));
  EXPECT_EQ(update::FileKeyConstant(), "12345678");
  pomly_test::TempDir dir;
  ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("f"), "data"));
  std::string key;
  // This overload takes no constant and so has to pick up the setting written above.
  ASSERT_TRUE(update::MakeFileKey(dir.File("f"), key));
  EXPECT_EQ(key, update::FileKeyOfBytes("data", "12345678"));
  // Lengths 7, 9 and 0: the value exists each time, so it is its length that brings back the
  // built-in constant.
  for (const char* bad : {"1234567", "123456789", ""}) {
    ASSERT_TRUE(platform::RegSetString(hive, kConfigRegistryKey, update::kKeyConstantSetting, bad));
    EXPECT_EQ(update::FileKeyConstant(), update::kBuiltInKeyConstant) << bad;
  }
  platform::RegDeleteValue(hive, kConfigRegistryKey, update::kKeyConstantSetting);
}

}  // namespace
