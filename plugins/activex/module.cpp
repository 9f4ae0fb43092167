// The library's exports: the class factory, the unload test, registration with its category marks, and the type
// library.
#include <atomic>
#include <string>

#include "interfaces/engine_server.h"
#include "platform/module_path.h"
#include "plugins/activex/control_registration.h"
#include "plugins/activex/control_type_library.h"
#include "plugins/activex/qel_jex_control.h"

namespace {

using platform::HRESULT;

// Counts LockServer(true) calls not yet balanced by LockServer(false). It is atomic because
// containers may lock and unlock from several threads.
std::atomic<uint32_t> g_serverLocks{0};

class ControlFactory final : public platform::IClassFactory {
 public:
  HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
      *object = static_cast<platform::IClassFactory*>(this);
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  // One factory for the life of the library.
  uint32_t AddRef() override { return 2; }
  // The counts are constants because g_factory has static storage and no Release may destroy it. A
  // held factory pointer therefore does not keep the library loaded; only a server lock or a live
  // control does.
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(platform::IUnknown* outer, platform::REFIID iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return platform::CLASS_E_NOAGGREGATION;
    // The control binds the engine out of process: its interface must be known for the proxy.
    platform::CoRegisterInterface(EngineServerInterface());
    auto* control = new (std::nothrow) activex::CQelJEXControl();
    if (control == nullptr) return platform::E_OUTOFMEMORY;
    const HRESULT hr = control->QueryInterface(iid, object);
    // Drops the creation reference. After a successful query the caller's reference keeps the
    // control alive; after a refused iid no control is left behind.
    control->Release();
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    if (lock) {
      g_serverLocks.fetch_add(1);
    } else {
      uint32_t count = g_serverLocks.load();
      // A failed exchange reloads count, so the test against 0 runs again on the current value.
      // With one lock open and two threads unlocking, one takes 1 to 0 and the other reloads 0 and
      // stops. An unmatched unlock thus leaves 0 instead of wrapping to 4294967295, which would
      // block unloading.
      while (count != 0 && !g_serverLocks.compare_exchange_weak(count, count - 1)) {
      }
    }
    return platform::S_OK;
  }
};

ControlFactory g_factory;

// The address of a function compiled into this library leads to the library's own path, not to
// that of the host program that loaded it.
std::string ThisLibrary() { return platform::ModulePathOf(reinterpret_cast<const void*>(&ThisLibrary)); }

}  // namespace

#define POMLYX_EXPORT extern "C" __attribute__((visibility("default")))

POMLYX_EXPORT HRESULT DllGetClassObject(platform::REFCLSID clsid, platform::REFIID iid, void** object) {
  if (object == nullptr) return platform::E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_QelJEXControl) return platform::CLASS_E_CLASSNOTAVAILABLE;
  // The factory's own query decides which interfaces are served, and leaves the null set above for
  // others.
  return g_factory.QueryInterface(iid, object);
}

POMLYX_EXPORT HRESULT DllCanUnloadNow() {
  return (activex::LiveControlCount() == 0 && g_serverLocks.load() == 0) ? platform::S_OK : platform::S_FALSE;
}

POMLYX_EXPORT HRESULT DllRegisterServer() { return activex::RegisterControl(ThisLibrary()); }

POMLYX_EXPORT HRESULT DllUnregisterServer() { return activex::UnregisterControl(); }

// The type library, in place of an embedded type-library resource: resource 1 is "QelJEXXLib" 1.0.
POMLYX_EXPORT HRESULT DllGetTypeLibrary(uint32_t resource, platform::ITypeLib** library) {
  if (library == nullptr) return platform::E_POINTER;
  *library = nullptr;
  if (resource != 1) return platform::TYPE_E_ELEMENTNOTFOUND;
  *library = activex::ControlTypeLibrary();
  return platform::S_OK;
}
