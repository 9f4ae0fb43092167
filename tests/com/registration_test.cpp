// Class registration in the registry store and ProgID lookup.
#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/registration.h"
#include "platform/registry.h"

namespace {

using namespace platform;

// Registers the engine's class in the registry store, checks the entries, resolves ProgIDs to the
// class id, then unregisters and checks what is gone. Default reads a key's unnamed value and
// turns an absent one into a marker text, so a missing entry fails as a readable mismatch. The
// test is one sequence over shared state: the lookups need the registration, and a key deleted on
// the way stays deleted for the steps after it.
std::string Default(const std::string& key) {
  std::optional<RegValue> value = RegGetValue(Hive::ClassesRoot, key, "");
  return value ? value->text : "<missing>";
}

TEST(ComRegistration, EngineClassEntriesAndProgIdLookup) {
  const ClassRegistration r = EngineServerRegistration("/opt/pomly/Pomly");
  ASSERT_TRUE(RegisterComClass(r));
  const std::string clsid = GuidToString(CLSID_JEXEngineServer);
  const std::string classKey = "CLSID\\" + clsid;
  EXPECT_EQ(Default("JEXEngineServer.JEXEngineServer.1"), "JEXEngineServer Class");
  EXPECT_EQ(Default("JEXEngineServer.JEXEngineServer\\CurVer"), "JEXEngineServer.JEXEngineServer.1");
  EXPECT_EQ(Default(classKey + "\\LocalServer32"), "/opt/pomly/Pomly");
  EXPECT_EQ(Default(classKey + "\\VersionIndependentProgID"), "JEXEngineServer.JEXEngineServer");
  EXPECT_TRUE(RegKeyExists(Hive::ClassesRoot, classKey + "\\Programmable"));
  // The class key and the key named after the executable must both lead to the same application
  // id.
  EXPECT_EQ(RegGetValue(Hive::ClassesRoot, classKey, "AppID")->text, GuidToString(APPID_JEXEngineServer));
  EXPECT_EQ(RegGetValue(Hive::ClassesRoot, "AppID\\JEXEngineServer.EXE", "AppID")->text,
            GuidToString(APPID_JEXEngineServer));
  EXPECT_EQ(Default("TypeLib\\" + GuidToString(LIBID_JEXEngineServerLib) + "\\1.0"),
            "JEXEngineServer 1.0 Type Library");
  EXPECT_EQ(Default("Interface\\" + GuidToString(IID_IJEXEngineServer)), "IJEXEngineServer");

  CLSID found;
  ASSERT_EQ(CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &found), S_OK);
  EXPECT_EQ(found, CLSID_JEXEngineServer);
  // A version-independent ProgID without a CLSID of its own follows CurVer.
  ASSERT_TRUE(RegDeleteKey(Hive::ClassesRoot, "JEXEngineServer.JEXEngineServer\\CLSID"));
  // The lookup now goes from CurVer to JEXEngineServer.JEXEngineServer.1 and takes the class id
  // from there.
  ASSERT_EQ(CLSIDFromProgID("JEXEngineServer.JEXEngineServer", &found), S_OK);
  EXPECT_EQ(found, CLSID_JEXEngineServer);
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Class", &found), CO_E_CLASSSTRING);
  // This key exists at this point, yet a path into the registry must not pass as a ProgID.
  EXPECT_EQ(CLSIDFromProgID("CLSID\\" + clsid, &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"JEXEngine\u00FC", &found), CO_E_CLASSSTRING);

  // Must succeed even though the CLSID subkey of the version-independent ProgID was already
  // deleted above.
  ASSERT_TRUE(UnregisterComClass(r));
  EXPECT_FALSE(RegKeyExists(Hive::ClassesRoot, classKey));
  EXPECT_FALSE(RegKeyExists(Hive::ClassesRoot, "JEXEngineServer.JEXEngineServer.1"));
  EXPECT_FALSE(RegKeyExists(Hive::ClassesRoot, "AppID\\JEXEngineServer.EXE"));
  // The parent keys are shared with other classes, so removing this class must leave them in
  // place.
  EXPECT_TRUE(RegKeyExists(Hive::ClassesRoot, "CLSID"));
  EXPECT_TRUE(RegKeyExists(Hive::ClassesRoot, "AppID"));
  EXPECT_EQ(CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &found), CO_E_CLASSSTRING);
}

}  // namespace
