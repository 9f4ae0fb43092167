// The control's registry script and its category marks. The script is a table of entries whose texts name the
// library's path, the class, the AppID and the type library by placeholders, filled in when it is written.
#include "plugins/activex/control_registration.h"

#include <string_view>

#include "platform/com/category_marks.h"
#include "platform/com/guid.h"
#include "platform/registry.h"
#include "plugins/activex/qel_jex_control.h"

namespace activex {

namespace {

constexpr platform::GUID CATID_SafeForScripting{
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr platform::GUID CATID_SafeForInitializing{
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr platform::LCID kEnglishUs = 1033;
// The ProxyStubClsid32 of interfaces marshalled from their automation description.
constexpr platform::CLSID kAutomationMarshaler{
    0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// One entry under HKEY_CLASSES_ROOT: the key, a value name ("" the default value, null for a key without a value)
// and its text. %MODULE%, %CLSID%, %APPID%, %LIBID%, %IID%, %DIID% and %PSCLSID% are filled in.
struct ScriptEntry {
  const char* key;
  const char* name;
  const char* text;
};

constexpr ScriptEntry kScript[] = {
    {"QelJEXX.QelJEXControl.1", "", "PomlyControl Class"},
    {"QelJEXX.QelJEXControl.1\\CLSID", "", "%CLSID%"},
    {"QelJEXX.QelJEXControl", "", "PomlyControl Class"},
    {"QelJEXX.QelJEXControl\\CLSID", "", "%CLSID%"},
    // The ProgID values below differ from the key names above; they are registered as they stand.
    {"QelJEXX.QelJEXControl\\CurVer", "", "QelJEXX.PomlyControl.1"},
    {"CLSID\\%CLSID%", "", "PomlyControl Class"},
    {"CLSID\\%CLSID%", "AppID", "%APPID%"},
    {"CLSID\\%CLSID%\\ProgID", "", "QelJEXX.PomlyControl.1"},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", "", "QelJEXX.PomlyControl"},
    {"CLSID\\%CLSID%\\Programmable", nullptr, nullptr},
    {"CLSID\\%CLSID%\\Control", nullptr, nullptr},
    {"CLSID\\%CLSID%\\InprocServer32", "", "%MODULE%"},
    {"CLSID\\%CLSID%\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%CLSID%\\ToolboxBitmap32", "", "%MODULE%, 102"},
    {"CLSID\\%CLSID%\\MiscStatus", "", "0"},
    {"CLSID\\%CLSID%\\MiscStatus\\1", "", "131473"},
    {"CLSID\\%CLSID%\\TypeLib", "", "%LIBID%"},
    {"CLSID\\%CLSID%\\Version", "", "1.0"},
    {"AppID\\%APPID%", "", "PomlyX"},
    {"AppID\\PomlyX.DLL", "AppID", "%APPID%"},
    // The type library is the library's own (no file of its own) and describes the two interfaces.
    {"TypeLib\\%LIBID%\\1.0", "", "QelJEXX 1.0 Type Library"},
    {"TypeLib\\%LIBID%\\1.0\\0\\linux", "", "%MODULE%"},
    {"Interface\\%IID%", "", "IQelJEXControl"},
    {"Interface\\%IID%\\ProxyStubClsid32", "", "%PSCLSID%"},
    {"Interface\\%IID%\\TypeLib", "", "%LIBID%"},
    {"Interface\\%IID%\\TypeLib", "Version", "1.0"},
    {"Interface\\%DIID%", "", "_IQelJEXControlEvents"},
    {"Interface\\%DIID%\\ProxyStubClsid32", "", "%PSCLSID%"},
    {"Interface\\%DIID%\\TypeLib", "", "%LIBID%"},
    {"Interface\\%DIID%\\TypeLib", "Version", "1.0"},
};

// Keys the script made that unregistration removes whole; the class key is also made afresh on registration,
// so nothing of an older registration stays behind.
constexpr const char* kOwnedKeys[] = {
    "QelJEXX.QelJEXControl.1", "QelJEXX.QelJEXControl", "CLSID\\%CLSID%", "AppID\\%APPID%", "AppID\\PomlyX.DLL",
    "TypeLib\\%LIBID%",        "Interface\\%IID%",      "Interface\\%DIID%",
};

struct Placeholder {
  std::string_view name;
  std::string value;
};

std::string Fill(std::string_view text, const std::string& module) {
  const Placeholder placeholders[] = {
      {"%MODULE%", module},
      {"%CLSID%", platform::GuidToString(CLSID_QelJEXControl)},
      {"%APPID%", platform::GuidToString(APPID_PomlyX)},
      {"%LIBID%", platform::GuidToString(LIBID_QelJEXXLib)},
      {"%IID%", platform::GuidToString(IID_IQelJEXControl)},
      {"%DIID%", platform::GuidToString(DIID__IQelJEXControlEvents)},
      {"%PSCLSID%", platform::GuidToString(kAutomationMarshaler)},
  };
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    for (const Placeholder& p : placeholders) {
      if (text.substr(at, p.name.size()) == p.name) {
        out += p.value;
        at += p.name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[at++]);
  }
  return out;
}

struct CategoryStep {
  const platform::GUID* catid;
  const char* description;
};
// Two blanks before "scriptable", as the category has always been described.
constexpr CategoryStep kCategories[] = {
    {&CATID_SafeForInitializing, "Controls safely initializable from persistent data!"},
    {&CATID_SafeForScripting, "Controls safely  scriptable!"},
};

}  // namespace

platform::HRESULT RegisterControl(const std::string& libraryPath) {
  if (libraryPath.empty()) return SELFREG_E_CLASS;
  bool ok = platform::RegDeleteKey(platform::Hive::ClassesRoot, Fill("CLSID\\%CLSID%", libraryPath));
  for (const ScriptEntry& entry : kScript) {
    if (!ok) break;
    const std::string key = Fill(entry.key, libraryPath);
    ok = entry.name == nullptr
             ? platform::RegCreateKey(platform::Hive::ClassesRoot, key)
             : platform::RegSetString(platform::Hive::ClassesRoot, key, entry.name, Fill(entry.text, libraryPath));
  }
  if (!ok) return SELFREG_E_CLASS;
  for (const CategoryStep& step : kCategories) {
    platform::HRESULT hr = platform::RegisterCategory(*step.catid, kEnglishUs, step.description);
    if (platform::SUCCEEDED(hr)) hr = platform::RegisterClassImplCategory(CLSID_QelJEXControl, *step.catid);
    if (platform::FAILED(hr)) return hr;
  }
  return platform::S_OK;
}

platform::HRESULT UnregisterControl() {
  platform::HRESULT result = platform::S_OK;
  for (const char* key : kOwnedKeys) {
    if (!platform::RegDeleteKey(platform::Hive::ClassesRoot, Fill(key, std::string())) && result == platform::S_OK) {
      result = SELFREG_E_CLASS;
    }
  }
  for (const CategoryStep& step : kCategories) {
    const platform::HRESULT hr = platform::UnRegisterClassImplCategory(CLSID_QelJEXControl, *step.catid);
    if (platform::FAILED(hr) && result == platform::S_OK) result = hr;
  }
  return result;
}

}  // namespace activex
