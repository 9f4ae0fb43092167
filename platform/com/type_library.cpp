// Loading type libraries: from a module's export, or from the module the registry names for a library id.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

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

// Keyed by the module's real path, so that loading a library again reuses its module.
std::map<std::string, std::unique_ptr<SharedLibrary>>& OpenModules() {
  static std::map<std::string, std::unique_ptr<SharedLibrary>> modules;
  return modules;
}

std::string RealPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

}  // namespace

HRESULT LoadTypeLib(const std::string& modulePath, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  const std::string key = RealPath(modulePath);
  std::lock_guard<std::mutex> hold(ModulesMutex());
  auto& modules = OpenModules();
  auto found = modules.find(key);
  std::unique_ptr<SharedLibrary> opened;
  SharedLibrary* module = found != modules.end() ? found->second.get() : nullptr;
  if (module == nullptr) {
    opened = std::make_unique<SharedLibrary>();
    if (!opened->Open(modulePath)) return TYPE_E_CANTLOADLIBRARY;
    module = opened.get();
  }
  const auto serve = module->Function<GetTypeLibraryFunction>(kTypeLibraryExport);
  if (serve == nullptr) return TYPE_E_CANTLOADLIBRARY;
  const HRESULT hr = serve(1, library);
  if (FAILED(hr) || *library == nullptr) {
    *library = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
  }
  if (opened) modules.emplace(key, std::move(opened));
  return S_OK;
}

size_t TypeLibraryModulesHeld() {
  std::lock_guard<std::mutex> hold(ModulesMutex());
  return OpenModules().size();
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
