// Loading type libraries: from a module's export, or from the module the registry names for a library id.
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/type_info.h"
#include "platform/registry.h"
#include "platform/shared_library.h"

namespace platform {

namespace {

// Modules that served a library stay open: their objects may live as long as the process.
std::mutex& ModulesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::unique_ptr<SharedLibrary>>& OpenModules() {
  static std::vector<std::unique_ptr<SharedLibrary>> modules;
  return modules;
}

}  // namespace

HRESULT LoadTypeLib(const std::string& modulePath, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  auto module = std::make_unique<SharedLibrary>();
  if (!module->Open(modulePath)) return TYPE_E_CANTLOADLIBRARY;
  const auto serve = module->Function<GetTypeLibraryFunction>(kTypeLibraryExport);
  if (serve == nullptr) return TYPE_E_CANTLOADLIBRARY;
  const HRESULT hr = serve(1, library);
  if (FAILED(hr) || *library == nullptr) {
    *library = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
  }
  std::lock_guard<std::mutex> hold(ModulesMutex());
  OpenModules().push_back(std::move(module));
  return S_OK;
}

HRESULT LoadRegTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  const std::string version = "TypeLib\\" + GuidToString(libid) + "\\" + std::to_string(major) + "." +
                              std::to_string(minor) + "\\";
  // The library of the locale asked for, else the neutral one.
  char localeHex[16];
  std::snprintf(localeHex, sizeof localeHex, "%x", static_cast<unsigned>(lcid));
  for (const std::string& locale : {std::string(localeHex), std::string("0")}) {
    const auto path = RegGetValue(Hive::ClassesRoot, version + locale + "\\linux", "");
    if (path && path->type == RegType::Sz && !path->text.empty()) return LoadTypeLib(path->text, library);
  }
  return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace platform
