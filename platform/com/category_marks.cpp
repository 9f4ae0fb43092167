// Category descriptions and implemented-category marks, written into the registry store.
#include "platform/com/category_marks.h"

#include <cstdio>

#include "platform/com/guid.h"
#include "platform/registry.h"

namespace platform {

namespace {

// A mark is a bare registry key whose existence is the whole fact, so setting, testing and
// clearing it mean creating, looking up and deleting one path built on MarksKey. RegisterCategory
// writes to a separate tree, and marking a class does not check that the category was described
// there.
std::string MarksKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid) + "\\Implemented Categories"; }

}  // namespace

HRESULT RegisterCategory(const GUID& catid, LCID locale, const std::string& description) {
  char localeName[16];
  std::snprintf(localeName, sizeof localeName, "%x", static_cast<unsigned>(locale));
  const bool ok = RegSetString(Hive::ClassesRoot, "Component Categories\\" + GuidToString(catid), localeName,
                               description);
  return ok ? S_OK : E_FAIL;
}

HRESULT RegisterClassImplCategory(REFCLSID clsid, const GUID& catid) {
  return RegCreateKey(Hive::ClassesRoot, MarksKey(clsid) + "\\" + GuidToString(catid)) ? S_OK : E_FAIL;
}

HRESULT UnRegisterClassImplCategory(REFCLSID clsid, const GUID& catid) {
  const std::string marks = MarksKey(clsid);
  if (!RegDeleteKey(Hive::ClassesRoot, marks + "\\" + GuidToString(catid))) return E_FAIL;
  std::optional<std::vector<std::string>> left = RegEnumSubKeys(Hive::ClassesRoot, marks);
  // When the enumeration gives no list, the parent key stays and the result is still S_OK, because
  // the mark itself is already gone.
  if (left && left->empty() && !RegDeleteKey(Hive::ClassesRoot, marks)) return E_FAIL;
  return S_OK;
}

bool ClassImplementsCategory(REFCLSID clsid, const GUID& catid) {
  return RegKeyExists(Hive::ClassesRoot, MarksKey(clsid) + "\\" + GuidToString(catid));
}

}  // namespace platform
