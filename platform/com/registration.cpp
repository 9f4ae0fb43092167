// Writing and removing class registrations, and reading ProgIDs and server paths back.
#include "platform/com/registration.h"

#include "platform/registry.h"

namespace platform {

namespace {

// The ProxyStubClsid32 of interfaces marshalled from their automation description.
constexpr CLSID kAutomationMarshaler{0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Works on the key's default value, where the registrations below keep names, CLSIDs and paths.
bool SetDefault(const std::string& key, const std::string& text) {
  return RegSetString(Hive::ClassesRoot, key, "", text);
}

// An absent value and one that is not of type Sz both come back as empty text, and a failed read
// is not reported; CLSIDFromProgID uses ReadDefault for that reason.
std::string Default(const std::string& key) {
  std::optional<RegValue> value = RegGetValue(Hive::ClassesRoot, key, "");
  return (value && value->type == RegType::Sz) ? value->text : std::string();
}

// The same; false when the registry cannot be read (then text is empty).
bool ReadDefault(const std::string& key, std::string& text) {
  std::optional<RegValue> value;
  const bool read = RegReadValue(Hive::ClassesRoot, key, "", value);
  // The text is assigned even when the read failed, so the caller does not go on with what it held
  // before.
  text = (value && value->type == RegType::Sz) ? value->text : std::string();
  return read;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

// Narrow copy of a ProgID given as UTF-16: ProgIDs are ASCII names; anything else is no ProgID.
bool AsciiOf(const char16_t* text, std::string& out) {
  out.clear();
  for (; *text != u'\0'; ++text) {
    // A backslash separates registry keys, so a name holding one would address a subkey. The range
    // test keeps the cast below lossless. On refusal the output keeps the characters before the
    // bad one.
    if (*text >= 0x80 || *text == u'\\') return false;
    out.push_back(static_cast<char>(*text));
  }
  return !out.empty();
}

// An empty ProgID counts as success, so the caller can chain optional names.
bool RegisterProgId(const std::string& progId, const ClassRegistration& r, const std::string& curVer) {
  if (progId.empty()) return true;
  bool ok = SetDefault(progId, r.className) && SetDefault(progId + "\\CLSID", GuidToString(r.clsid));
  if (!curVer.empty()) ok = ok && SetDefault(progId + "\\CurVer", curVer);
  return ok;
}

}  // namespace

// Each step runs only while ok is still true: the first failure stops all later writes, and
// entries already written stay.
bool RegisterComClass(const ClassRegistration& r) {
  const std::string clsid = GuidToString(r.clsid);
  const std::string classKey = ClassKey(r.clsid);
  // Only the version-independent name gets a CurVer: "Lib.Class" would point to "Lib.Class.1", the
  // link CLSIDFromProgID follows.
  bool ok = RegisterProgId(r.progId, r, "") && RegisterProgId(r.versionIndependentProgId, r, r.progId);
  // The class key is made afresh, so no entry of an older registration stays behind.
  ok = ok && RegDeleteKey(Hive::ClassesRoot, classKey) && SetDefault(classKey, r.className);
  // Everything below the class key must be written after its deletion above, or it would be lost
  // with the old key.
  if (!r.progId.empty()) ok = ok && SetDefault(classKey + "\\ProgID", r.progId);
  if (!r.versionIndependentProgId.empty()) {
    ok = ok && SetDefault(classKey + "\\VersionIndependentProgID", r.versionIndependentProgId);
  }
  ok = ok && RegCreateKey(Hive::ClassesRoot, classKey + "\\Programmable");
  if (!r.localServerPath.empty()) ok = ok && SetDefault(classKey + "\\LocalServer32", r.localServerPath);
  if (!r.inprocServerPath.empty()) {
    ok = ok && SetDefault(classKey + "\\InprocServer32", r.inprocServerPath) &&
         RegSetString(Hive::ClassesRoot, classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
  }
  // The class key names the AppID, the AppID's own key carries the display name, and a key named
  // after the executable leads back to the same AppID.
  if (r.appId != GUID_NULL) {
    const std::string appId = GuidToString(r.appId);
    ok = ok && RegSetString(Hive::ClassesRoot, classKey, "AppID", appId) &&
         SetDefault("AppID\\" + appId, r.appIdName);
    if (!r.executableName.empty()) {
      ok = ok && RegSetString(Hive::ClassesRoot, "AppID\\" + r.executableName, "AppID", appId);
    }
  }
  if (r.typeLib != GUID_NULL) {
    const std::string lib = GuidToString(r.typeLib);
    // With both servers registered, the type library entry names the local server's path.
    const std::string server = r.localServerPath.empty() ? r.inprocServerPath : r.localServerPath;
    ok = ok && SetDefault(classKey + "\\TypeLib", lib) &&
         SetDefault("TypeLib\\" + lib + "\\" + r.typeLibVersion, r.typeLibHelp) &&
         SetDefault("TypeLib\\" + lib + "\\" + r.typeLibVersion + "\\0\\linux", server);
  }
  for (const InterfaceRegistration& i : r.interfaces) {
    const std::string key = "Interface\\" + GuidToString(i.iid);
    ok = ok && SetDefault(key, i.name) && SetDefault(key + "\\ProxyStubClsid32", GuidToString(kAutomationMarshaler));
    // The automation marshaler finds the interface's description through this library id and
    // version.
    if (r.typeLib != GUID_NULL) {
      ok = ok && SetDefault(key + "\\TypeLib", GuidToString(r.typeLib)) &&
           RegSetString(Hive::ClassesRoot, key + "\\TypeLib", "Version", r.typeLibVersion);
    }
  }
  return ok;
}

// Here the deletion stands left of "&& ok", so each one is attempted even after an earlier one
// failed, and a single failure still makes the result false.
bool UnregisterComClass(const ClassRegistration& r) {
  bool ok = true;
  if (!r.progId.empty()) ok = RegDeleteKey(Hive::ClassesRoot, r.progId) && ok;
  if (!r.versionIndependentProgId.empty()) ok = RegDeleteKey(Hive::ClassesRoot, r.versionIndependentProgId) && ok;
  ok = RegDeleteKey(Hive::ClassesRoot, ClassKey(r.clsid)) && ok;
  if (r.appId != GUID_NULL) {
    ok = RegDeleteKey(Hive::ClassesRoot, "AppID\\" + GuidToString(r.appId)) && ok;
    if (!r.executableName.empty()) ok = RegDeleteKey(Hive::ClassesRoot, "AppID\\" + r.executableName) && ok;
  }
  if (r.typeLib != GUID_NULL) ok = RegDeleteKey(Hive::ClassesRoot, "TypeLib\\" + GuidToString(r.typeLib)) && ok;
  for (const InterfaceRegistration& i : r.interfaces) {
    ok = RegDeleteKey(Hive::ClassesRoot, "Interface\\" + GuidToString(i.iid)) && ok;
  }
  return ok;
}

// The output is written only on success; on every error it keeps its old value.
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (progId.empty() || progId.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  // A registry that cannot be read (this process is out of descriptors, the file is damaged) is told apart from a
  // ProgID that is not there.
  std::string text;
  if (!ReadDefault(progId + "\\CLSID", text)) return REGDB_E_READREGDB;
  // For "Lib.Class" without a CLSID but with CurVer "Lib.Class.1", the second lookup reads
  // "Lib.Class.1\CLSID". A CurVer there is not followed, so names pointing at each other cannot
  // loop.
  if (text.empty()) {
    std::string current;
    if (!ReadDefault(progId + "\\CurVer", current)) return REGDB_E_READREGDB;
    // The read stands last, so it happens only for a usable name, and only its failure returns
    // here; otherwise the text stays empty.
    if (!current.empty() && current.find('\\') == std::string::npos && !ReadDefault(current + "\\CLSID", text)) {
      return REGDB_E_READREGDB;
    }
  }
  std::optional<GUID> guid = GuidFromString(text);
  if (!guid) return CO_E_CLASSSTRING;
  *clsid = *guid;
  return S_OK;
}

// The name is checked before the output pointer: with both null this returns CO_E_CLASSSTRING, not
// E_INVALIDARG.
HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid) {
  std::string narrow;
  if (progId == nullptr || !AsciiOf(progId, narrow)) return CO_E_CLASSSTRING;
  return CLSIDFromProgID(narrow, clsid);
}

std::string RegisteredLocalServer(REFCLSID clsid) { return Default(ClassKey(clsid) + "\\LocalServer32"); }

std::string RegisteredInprocServer(REFCLSID clsid) { return Default(ClassKey(clsid) + "\\InprocServer32"); }

}  // namespace platform
