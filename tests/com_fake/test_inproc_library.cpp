// An in-process server of a test class: the recording fake, handed out by DllGetClassObject.
#include "tests/com_fake/fake_engine_server.h"
#include "tests/com_fake/test_classes.h"

namespace {

// Lives as one static object for as long as the library is loaded, so AddRef and Release return
// fixed numbers and count nothing. QueryInterface can therefore hand out the pointer without
// taking a reference.
class FakeFactory final : public platform::IClassFactory {
 public:
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override {
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
      *object = static_cast<platform::IClassFactory*>(this);
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  platform::HRESULT CreateInstance(platform::IUnknown* outer, platform::REFIID iid, void** object) override {
    if (outer != nullptr) return platform::CLASS_E_NOAGGREGATION;
    auto* fake = new FakeEngineServer("");
    const platform::HRESULT hr = fake->QueryInterface(iid, object);
    // Gives up the creator's reference. After a successful query the caller's reference alone
    // keeps the fake alive; after a failed one nothing does, so the object goes here.
    fake->Release();
    return hr;
  }
  platform::HRESULT LockServer(bool) override { return platform::S_OK; }
};

FakeFactory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::HRESULT DllGetClassObject(platform::REFCLSID clsid,
                                                                                      platform::REFIID iid,
                                                                                      void** object) {
  if (object == nullptr) return platform::E_POINTER;
  *object = nullptr;
  // The out pointer is already null at this point, so a caller asking for another class gets no
  // stale pointer along with the error.
  if (clsid != kTestInprocClsid) return platform::CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

// Answering S_FALSE keeps the library loaded, since g_factory and the code of the fakes handed out
// live in it.
extern "C" __attribute__((visibility("default"))) platform::HRESULT DllCanUnloadNow() { return platform::S_FALSE; }
