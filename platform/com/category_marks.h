// Component categories in the registry: a category's description per locale, and the marks that say a class
// implements a category (the component-category manager's role).
#pragma once

#include <string>

#include "platform/com/unknown.h"

namespace platform {

// "Component Categories\{CATID}" with the description under the locale's hexadecimal number ("409" for 1033).
// S_OK, or E_FAIL when the registry cannot be written.
HRESULT RegisterCategory(const GUID& catid, LCID locale, const std::string& description);
// "CLSID\{CLSID}\Implemented Categories\{CATID}". S_OK, or E_FAIL when the registry cannot be written.
HRESULT RegisterClassImplCategory(REFCLSID clsid, const GUID& catid);
// Removes that mark (and the "Implemented Categories" key once it holds no mark); the category stays.
HRESULT UnRegisterClassImplCategory(REFCLSID clsid, const GUID& catid);
// Whether the class carries the mark.
bool ClassImplementsCategory(REFCLSID clsid, const GUID& catid);

}  // namespace platform
