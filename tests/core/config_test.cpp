// Tests of the configuration record: defaults, which registry values count, flags, the developer access code,
// the Path limit and registry writes.
#include "core/config.h"

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::Hive;

// Builds JEX_Config records from values placed under kConfigRegistryKey and checks what each field
// ends up holding. The constructor is what reads the registry, so a test writes its values with
// SetDword or SetString first and creates the record afterwards; later writes do not reach a
// record that already exists. The fixture deletes the key before and after each test, and tests
// that loop over cases delete or overwrite values themselves. A live record is also reachable
// through Instance(), which is why some tests limit its lifetime with a block.
class ConfigTest : public ::testing::Test {
 protected:
  // The delete has to succeed on an absent key too, because the previous TearDown has normally
  // removed it already.
  void SetUp() override { ASSERT_TRUE(platform::RegDeleteKey(Hive::LocalMachine, kConfigRegistryKey)); }
  void TearDown() override { platform::RegDeleteKey(Hive::LocalMachine, kConfigRegistryKey); }

  // A failed ASSERT returns from this helper alone: the test is marked as failed, but its body
  // carries on with the next statement.
  static void SetDword(const std::string& name, uint32_t value) {
    ASSERT_TRUE(platform::RegSetDword(Hive::LocalMachine, kConfigRegistryKey, name, value));
  }
  static void SetString(const std::string& name, const std::string& text) {
    ASSERT_TRUE(platform::RegSetString(Hive::LocalMachine, kConfigRegistryKey, name, text));
  }
};

// Uses EXPECT throughout, so one run reports every field that differs. The device capabilities are
// not part of it and are checked separately.
void ExpectDefaults(const JEX_Config& c) {
  EXPECT_EQ(c.maxScene, 200u);
  EXPECT_EQ(c.path, "");
  EXPECT_EQ(c.networkTimeout, 10000u);
  EXPECT_EQ(c.connectDelay, 2500u);
  EXPECT_EQ(c.connectRetry, 5u);
  EXPECT_EQ(c.csSelector, 3u);
  EXPECT_FALSE(c.cleanCache);
  EXPECT_TRUE(c.consoleLog);
  EXPECT_TRUE(c.cmdLog);
  EXPECT_TRUE(c.progressBar);
  EXPECT_TRUE(c.graphics);
  EXPECT_TRUE(c.video);
  EXPECT_TRUE(c.useDirectX);
  EXPECT_TRUE(c.useDxShader);
  EXPECT_FALSE(c.useDxSoftware);
  EXPECT_FALSE(c.devMode);
  EXPECT_FALSE(c.consoleCmd);
  EXPECT_TRUE(c.vsync);
  // With no DEVMODE_CODE in the registry, the record keeps the code its constructor received, here
  // the default one.
  EXPECT_EQ(c.devModeAccessCode, 0x4d75e083u);
}

TEST_F(ConfigTest, KeyAbsentGivesEveryDefault) {
  ASSERT_FALSE(platform::RegKeyExists(Hive::LocalMachine, kConfigRegistryKey));
  {
    // The inner block ends the record's life before the last check of the test, which needs the
    // destructor to have run.
    JEX_Config config;
    EXPECT_EQ(JEX_Config::Instance(), &config);
    ExpectDefaults(config);

    // Must be fatal, since the next line dereferences the pointer.
    ASSERT_NE(config.deviceCaps, nullptr);
    const DeviceCaps& caps = *config.deviceCaps;
    EXPECT_EQ(caps.colourDepth, 32);
    EXPECT_EQ(caps.timeStep, 2);
    EXPECT_FLOAT_EQ(caps.step, 0.02f);
    EXPECT_EQ(caps.maxTextureSize, 1024);
    EXPECT_EQ(caps.snapshotOnly, 0);
    EXPECT_EQ(caps.imageCompression, 1);
    EXPECT_EQ(caps.pvr, 0);
    EXPECT_EQ(caps.compressedTextures, 1);
    EXPECT_EQ(caps.mipmap, 1);
    EXPECT_EQ(caps.shader, 0);
    EXPECT_EQ(caps.additiveRendering, 1);
    EXPECT_EQ(caps.stencil, 1);
    EXPECT_EQ(caps.scissor, 1);
    EXPECT_EQ(caps.linearMapping, 1);
    EXPECT_EQ(caps.sphereMapping, 1);
    EXPECT_EQ(caps.video, 1);
    EXPECT_EQ(caps.audio, 1);
    EXPECT_EQ(caps.multisample, 1);
    EXPECT_EQ(caps.noMultisample, 0);
    EXPECT_EQ(caps.videoMemory, 256);
  }
  // The destructor has to clear the instance pointer, or later callers would reach a dead stack
  // object.
  EXPECT_EQ(JEX_Config::Instance(), nullptr);
}

// Differs from the absent key in that the key can be opened and it is each single value that is
// missing.
TEST_F(ConfigTest, EmptyKeyGivesEveryDefault) {
  ASSERT_TRUE(platform::RegCreateKey(Hive::LocalMachine, kConfigRegistryKey));
  JEX_Config config;
  ExpectDefaults(config);
}

TEST_F(ConfigTest, NumbersAreTakenUnchanged) {
  // Zero is a real value here, not a request for the default of 200; the largest 32-bit number
  // below likewise shows that nothing is clamped.
  SetDword("MAXSCENE", 0);
  SetDword("NETWORKTIMEOUT", 0xFFFFFFFFu);
  SetDword("CONNECTDELAY", 1);
  SetDword("CONNECTRETRY", 77);
  SetDword("CS_SELECTOR", 9);
  JEX_Config config;
  EXPECT_EQ(config.maxScene, 0u);
  EXPECT_EQ(config.networkTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(config.connectDelay, 1u);
  EXPECT_EQ(config.connectRetry, 77u);
  EXPECT_EQ(config.csSelector, 9u);
}

// Every flag is on for exactly 1 and off for any other number, whatever its default.
TEST_F(ConfigTest, FlagsAreOnOnlyForOne) {
  struct Flag {
    const char* name;
    // A pointer to member ties each registry name to its field, so a single loop can write and
    // check all the flags.
    bool JEX_Config::*field;
  };
  // DEVMODE is absent because it is compared with the access code instead of with 1.
  const Flag flags[] = {
      {"CLEAN_CACHE", &JEX_Config::cleanCache}, {"CONSOLELOG", &JEX_Config::consoleLog},
      {"CMDLOG", &JEX_Config::cmdLog},          {"PROGRESSBAR", &JEX_Config::progressBar},
      {"GRAPHICS", &JEX_Config::graphics},      {"VIDEO", &JEX_Config::video},
      {"VSYNC", &JEX_Config::vsync},            {"USEDIRECTX", &JEX_Config::useDirectX},
      {"USEDXSHADER", &JEX_Config::useDxShader}, {"USEDXSOFTWARE", &JEX_Config::useDxSoftware},
      {"CONSOLECMD", &JEX_Config::consoleCmd},
  };
  // 2 rules out a test for "not zero", and 0xFFFFFFFF rules out a test of the lowest bit alone.
  // Both 1 and 0 are needed because some flags start on and others off.
  for (uint32_t value : {1u, 0u, 2u, 0xFFFFFFFFu}) {
    // Each pass overwrites the same names, so the key need not be deleted between values.
    for (const auto& flag : flags) SetDword(flag.name, value);
    JEX_Config config;
    for (const auto& flag : flags) {
      EXPECT_EQ(config.*flag.field, value == 1) << flag.name << " = " << value;
    }
  }
}

TEST_F(ConfigTest, ValuesCountOnlyWithTheExactNameAndType) {
  struct Case {
    const char* what;
    // Runs before the record is built, and check runs on the finished record.
    std::function<void()> write;
    std::function<void(const JEX_Config&)> check;
  };
  // A wrong name or type leaves the default, whereas the right type with an odd number still
  // counts: CONSOLELOG as the text "0" stays on, but as the number 2 it goes off.
  const Case cases[] = {
      {"MAXSCENE in lower case", [] { SetDword("maxscene", 5); },
       [](const JEX_Config& c) { EXPECT_EQ(c.maxScene, 200u); }},
      {"MAXSCENE with a trailing space", [] { SetDword("MAXSCENE ", 5); },
       [](const JEX_Config& c) { EXPECT_EQ(c.maxScene, 200u); }},
      {"CONSOLELOG as the text 0", [] { SetString("CONSOLELOG", "0"); },
       [](const JEX_Config& c) { EXPECT_TRUE(c.consoleLog); }},
      {"CONSOLELOG as the number 2", [] { SetDword("CONSOLELOG", 2); },
       [](const JEX_Config& c) { EXPECT_FALSE(c.consoleLog); }},
      {"NETWORKTIMEOUT as text", [] { SetString("NETWORKTIMEOUT", "5"); },
       [](const JEX_Config& c) { EXPECT_EQ(c.networkTimeout, 10000u); }},
      {"Path as a number", [] { SetDword("Path", 5); }, [](const JEX_Config& c) { EXPECT_EQ(c.path, ""); }},
      {"PATH in upper case", [] { SetString("PATH", "/opt/pomly"); },
       [](const JEX_Config& c) { EXPECT_EQ(c.path, ""); }},
      {"Path", [] { SetString("Path", "/opt/pomly"); },
       [](const JEX_Config& c) { EXPECT_EQ(c.path, "/opt/pomly"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, values from earlier cases would still be present when the next record is
    // built.
    ASSERT_TRUE(platform::RegDeleteKey(Hive::LocalMachine, kConfigRegistryKey));
    c.write();
    JEX_Config config;
    c.check(config);
  }
}

// Developer mode is on when DEVMODE equals the code in force: DEVMODE_CODE if the registry has it,
// otherwise the constructor's argument. With DEVMODE_CODE 0x12345678, a DEVMODE of 0x4d75e083
// therefore no longer works.
TEST_F(ConfigTest, DeveloperModeNeedsTheAccessCode) {
  struct Case {
    const char* what;
    uint32_t constructorCode;
    // When false, DEVMODE_CODE is not written and registryCode is ignored, so its 0 is never tried
    // as a code.
    bool writeCode;
    uint32_t registryCode;
    uint32_t devMode;
    bool on;
  };
  const Case cases[] = {
      {"DEVMODE 1", kDefaultDevModeAccessCode, false, 0, 1, false},
      {"DEVMODE 0", kDefaultDevModeAccessCode, false, 0, 0, false},
      {"built-in code", kDefaultDevModeAccessCode, false, 0, 0x4d75e083u, true},
      {"code set by the registry", kDefaultDevModeAccessCode, true, 0x12345678u, 0x12345678u, true},
      {"built-in code after the registry replaced it", kDefaultDevModeAccessCode, true, 0x12345678u, 0x4d75e083u,
       false},
      {"code given to the constructor", 0xCAFEF00Du, false, 0, 0xCAFEF00Du, true},
      {"built-in code when the constructor was given another", 0xCAFEF00Du, false, 0, 0x4d75e083u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::RegDeleteKey(Hive::LocalMachine, kConfigRegistryKey));
    if (c.writeCode) SetDword("DEVMODE_CODE", c.registryCode);
    SetDword("DEVMODE", c.devMode);
    // Both values are in the registry by now; the constructor must settle the code before it
    // compares DEVMODE with it.
    JEX_Config config(c.constructorCode);
    EXPECT_EQ(config.devMode, c.on);
  }
}

// 259 characters and the terminator exactly fill 260 bytes. One character more makes the whole
// value count as missing; it is not cut short.
TEST_F(ConfigTest, PathIsReadUpTo259Characters) {
  std::string longest(259, 'p');
  SetString("Path", longest);
  {
    JEX_Config config;
    EXPECT_EQ(config.path, longest);
  }
  SetString("Path", longest + "p");  // 261 bytes with the terminator
  JEX_Config config;
  EXPECT_EQ(config.path, "");

  std::string text = "kept";
  // A failed read must leave the caller's string untouched, so that a default placed there
  // beforehand survives.
  EXPECT_FALSE(RegistryReadString("Path", 260, text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(RegistryReadString("Path", 261, text));  // the read buffer is 260 bytes whatever the limit
}

TEST_F(ConfigTest, RegistryWriteDwordLeavesTheRecordAlone) {
  JEX_Config config;
  EXPECT_TRUE(RegistryWriteDword("CLEAN_CACHE", 1));
  EXPECT_FALSE(config.cleanCache);
  // Starts at 0 so that the 1 expected below can come only from the registry.
  uint32_t value = 0;
  EXPECT_TRUE(RegistryReadDword("CLEAN_CACHE", value));
  EXPECT_EQ(value, 1u);

  // It takes effect at the next start.
  JEX_Config next;
  EXPECT_TRUE(next.cleanCache);
  // The first record is still alive here, so the one constructed last takes over as the instance.
  EXPECT_EQ(JEX_Config::Instance(), &next);
}

TEST_F(ConfigTest, RegistryReadDwordLeavesTheValueWhenMissing) {
  // 42 is stored nowhere, so finding it afterwards proves that the failed read did not write to
  // the output.
  uint32_t value = 42;
  EXPECT_FALSE(RegistryReadDword("CLEAN_CACHE", value));
  EXPECT_EQ(value, 42u);
  // The text "1" is not converted to a number; a value of the wrong type is treated like a missing
  // one.
  SetString("CLEAN_CACHE", "1");
  EXPECT_FALSE(RegistryReadDword("CLEAN_CACHE", value));
  EXPECT_EQ(value, 42u);
}

TEST_F(ConfigTest, RegistryWriteDwordReportsAFailedWrite) {
  // A machine root under a regular file: no registry can be written there.
  pomly_test::TempDir dir;
  // A path below a regular file cannot be created even by the superuser, which a folder without
  // write permission would not guarantee.
  ASSERT_TRUE(pomly_test::WriteFileBytes(dir.File("blocker"), "x"));
  // Copied into a string because setenv may invalidate the pointer from getenv. The variable must
  // already be set, as a string cannot be built from null.
  std::string saved = std::getenv("POMLY_SYSROOT");
  setenv("POMLY_SYSROOT", dir.File("blocker/root").c_str(), 1);
  bool written = RegistryWriteDword("USEDIRECTX", 0);
  // Put back before the check, so that TearDown deletes the key under the usual root again.
  setenv("POMLY_SYSROOT", saved.c_str(), 1);
  EXPECT_FALSE(written);
}

}  // namespace
