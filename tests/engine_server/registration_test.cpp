// The program's command line: "RegServer" and "UnregServer" after "-" or "/", in any case, write and remove the
// class registration; the roots "CLSID" and "AppID" stay.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/guid.h"
#include "platform/com/registration.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

using platform::Hive;

// The binary is looked for in a `bin` directory beside the tools directory: "/b/tools" gives
// "/b/tools/../bin/Pomly". With the variable unset the path is relative to the working directory.
std::string PomlyPath() {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  return std::string(tools != nullptr ? tools : ".") + "/../bin/Pomly";
}

// Gives the program's exit code, -1 if it could not be started, or -2 if the wait ended in
// anything but an exit, so a failed comparison with 0 tells these apart.
int RunPomly(const std::string& word) {
  platform::ProcessId pid = 0;
  if (!platform::SpawnProcess(PomlyPath(), {word}, &pid)) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, 30000, &code) != platform::WaitResult::Exited) {
    // A program that outlasts the wait is killed, so it cannot go on changing the registry under
    // later checks.
    platform::KillProcess(pid);
    return -2;
  }
  return code;
}

// An absent value becomes a visible marker, so a comparison fails with readable text instead of
// reading an empty optional.
std::string Default(const std::string& key) {
  std::optional<platform::RegValue> value = platform::RegGetValue(Hive::ClassesRoot, key, "");
  return value ? value->text : std::string("<missing>");
}

// The steps share one registry state and depend on their order: register, check, remove, check,
// register again.
TEST(RegistrationTest, RegServerWritesAndUnregServerRemovesTheScripts) {
  const std::string clsid = platform::GuidToString(CLSID_JEXEngineServer);
  const std::string appId = platform::GuidToString(APPID_JEXEngineServer);
  ASSERT_EQ(RunPomly("/RegServer"), 0);
  EXPECT_EQ(Default("JEXEngineServer.JEXEngineServer.1"), "JEXEngineServer Class");
  EXPECT_EQ(Default("JEXEngineServer.JEXEngineServer.1\\CLSID"), clsid);
  EXPECT_EQ(Default("JEXEngineServer.JEXEngineServer\\CurVer"), "JEXEngineServer.JEXEngineServer.1");
  EXPECT_EQ(Default("CLSID\\" + clsid), "JEXEngineServer Class");
  EXPECT_EQ(Default("CLSID\\" + clsid + "\\VersionIndependentProgID"), "JEXEngineServer.JEXEngineServer");
  EXPECT_TRUE(platform::RegKeyExists(Hive::ClassesRoot, "CLSID\\" + clsid + "\\Programmable"));
  EXPECT_EQ(Default("CLSID\\" + clsid + "\\TypeLib"), platform::GuidToString(LIBID_JEXEngineServerLib));
  const std::string server = platform::RegisteredLocalServer(CLSID_JEXEngineServer);
  // Only the file name is compared, since the directory varies by build. Without a slash, `rfind`
  // gives npos, and npos + 1 wraps to 0, keeping the whole string.
  EXPECT_EQ(server.substr(server.rfind('/') + 1), "Pomly");
  EXPECT_EQ(Default("AppID\\" + appId), "JEXEngineServer");
  // This must stop the test on failure, because the next line dereferences the same optional.
  ASSERT_TRUE(platform::RegGetValue(Hive::ClassesRoot, "AppID\\JEXEngineServer.EXE", "AppID"));
  EXPECT_EQ(platform::RegGetValue(Hive::ClassesRoot, "AppID\\JEXEngineServer.EXE", "AppID")->text, appId);
  platform::CLSID found;
  // The name has no ".1", so the version-independent entry must lead to the class too.
  EXPECT_EQ(platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &found), platform::S_OK);
  EXPECT_EQ(found, CLSID_JEXEngineServer);

  // Any case after either mark.
  ASSERT_EQ(RunPomly("-UNREGSERVER"), 0);
  EXPECT_FALSE(platform::RegKeyExists(Hive::ClassesRoot, "JEXEngineServer.JEXEngineServer.1"));
  EXPECT_FALSE(platform::RegKeyExists(Hive::ClassesRoot, "JEXEngineServer.JEXEngineServer"));
  EXPECT_FALSE(platform::RegKeyExists(Hive::ClassesRoot, "CLSID\\" + clsid));
  EXPECT_FALSE(platform::RegKeyExists(Hive::ClassesRoot, "AppID\\" + appId));
  // Other classes register under these roots as well, so removal must stop at this class's own
  // subkeys.
  EXPECT_TRUE(platform::RegKeyExists(Hive::ClassesRoot, "CLSID"));
  EXPECT_TRUE(platform::RegKeyExists(Hive::ClassesRoot, "AppID"));
  // Registering again shows that removal left nothing in the way, and the test ends with the class
  // registered.
  ASSERT_EQ(RunPomly("-regserver"), 0);
  EXPECT_EQ(Default("CLSID\\" + clsid), "JEXEngineServer Class");
}

}  // namespace
