// Page-method round trips through the control's IDispatch::Invoke against a bare component-layer call of the
// same engine method. Both reach a no-op engine served by this program started again as a local server
// ("-Embedding"), so each call crosses the socket; the ratio of the two times is reported.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/noop_engine_server.h"
#include "interfaces/engine_server.h"
#include "interfaces/ole_control.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/module.h"
#include "platform/com/registration.h"
#include "platform/module_path.h"
#include "platform/shared_library.h"
#include "platform/window.h"
#include "plugins/activex/qel_jex_control_interface.h"

namespace {

using namespace platform;

// Body of the process started with "-Embedding": it publishes the factory, blocks in Serve until
// the module stops serving, then leaves through main with 0, or 1 if the class could not be
// registered.
int ServeEngine() {
  CoRegisterInterface(EngineServerInterface());
  bench_support::NoOpEngineFactory factory;
  uint32_t cookie = 0;
  ComModule::Instance().SetGraceMs(2000);
  if (FAILED(CoRegisterClassObject(CLSID_JEXEngineServer, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie))) {
    return 1;
  }
  ComModule::Instance().Serve();
  // The factory is a local of this function, so the class is revoked before it goes out of scope;
  // otherwise the registration would outlive the object it points at.
  CoRevokeClassObject(cookie);
  return 0;
}

// The site the control is activated in: a window of the benchmark's thread.
class Site final : public IOleClientSite, public IOleInPlaceSite {
 public:
  Site() {
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); };
    windowClass.lpszClassName = "BenchSite";
    RegisterClassEx(windowClass);
    window = CreateWindowEx(0, "BenchSite", "", WS_VISIBLE, 0, 0, 640, 360, 0);
  }
  // Both bases carry their own IUnknown, so each interface must be answered with the cast to its
  // own base; a pointer to the wrong one would call through the wrong vtable. IUnknown is answered
  // with the IOleClientSite side each time, which keeps the object's COM identity stable.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IOleInPlaceSite) {
      *object = static_cast<IOleInPlaceSite*>(this);
      return S_OK;
    }
    *object = static_cast<IOleClientSite*>(this);
    return iid == IID_IUnknown || iid == IID_IOleClientSite ? S_OK : E_NOINTERFACE;
  }
  // The counts are constants because the site is a member of Bound and is not owned by its
  // references: Release never deletes it, however many references the control takes or drops.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetContainer(void**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(bool) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT GetWindow(HWND* hwnd) override {
    *hwnd = window;
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(bool) override { return E_NOTIMPL; }
  HRESULT CanInPlaceActivate() override { return S_OK; }
  HRESULT OnInPlaceActivate() override { return S_OK; }
  HRESULT OnUIActivate() override { return S_OK; }
  // Gives the control a 320 by 180 rectangle at the top left of the 640 by 360 window. The clip
  // equals the position, so no part of the control is cut off, and the null frame and document say
  // that there is no surrounding frame window to negotiate with.
  HRESULT GetWindowContext(void** frame, void** document, RECT* pos, RECT* clip, void*) override {
    *frame = nullptr;
    *document = nullptr;
    *pos = RECT{0, 0, 320, 180};
    *clip = *pos;
    return S_OK;
  }
  HRESULT Scroll(SIZEL) override { return E_NOTIMPL; }
  HRESULT OnUIDeactivate(bool) override { return S_OK; }
  HRESULT OnInPlaceDeactivate() override { return S_OK; }
  HRESULT DiscardUndoState() override { return S_OK; }
  HRESULT DeactivateAndUndo() override { return S_OK; }
  HRESULT OnPosRectChange(const RECT*) override { return S_OK; }

  HWND window = 0;
};

// The engine bound twice: bare through the layer, and by the control in its site.
struct Bound {
  SharedLibrary library;
  Site site;
  // These three stay null or 0 when a step of the constructor fails; the benchmark tests them
  // before its first call and skips itself with an error.
  IJEXEngineServer* engine = nullptr;
  IQelJEXControl* control = nullptr;
  HWND controlWindow = 0;

  // The program's own machine root holds the site's window, the class and the served engine alike.
  Bound() {
    CoRegisterInterface(EngineServerInterface());
    // The address of a function in this program leads to the program's own path, which is then
    // registered as the local server, so the engine process runs this same binary.
    const std::string self = ModulePathOf(reinterpret_cast<const void*>(&ServeEngine));
    RegisterComClass(EngineServerRegistration(self));
    // CLSCTX_LOCAL_SERVER alone rules out an in-process engine, so the bare call has the same
    // process boundary to cross as the control's.
    CoCreateInstance(CLSID_JEXEngineServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                     reinterpret_cast<void**>(&engine));
    // Two parents up from the program, then into plugins: a program at build/bench/x looks for
    // build/plugins/libPomlyX.so.
    const std::string plugin = std::filesystem::path(self).parent_path().parent_path() / "plugins/libPomlyX.so";
    if (!library.Open(plugin)) return;
    // Registration comes before the ProgID lookup, which can find the class only once the plugin
    // has entered it.
    library.Function<DllRegisterServerFn>("DllRegisterServer")();
    CLSID clsid;
    CLSIDFromProgID(u"QelJEXX.QelJEXControl", &clsid);
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQelJEXControl, reinterpret_cast<void**>(&control));
    if (control == nullptr) return;
    IOleObject* object = nullptr;
    control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    // The site must be set before the verb runs, since in-place activation asks the site for its
    // window and rectangle.
    object->SetClientSite(&site);
    object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, site.window, nullptr);
    object->Release();
    IOleInPlaceObject* inPlace = nullptr;
    control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace));
    // The bare call needs this window as its first argument, so it is fetched after activation has
    // created it.
    inPlace->GetWindow(&controlWindow);
    inPlace->Release();
  }
};

void BM_ControlInvokeAgainstBareCall(benchmark::State& state) {
  // Static, so registration, server start and activation happen once per process and outside the
  // timed loop; a repeated run of the benchmark reuses the same engine and control.
  static Bound bound;
  if (bound.engine == nullptr || bound.control == nullptr || bound.controlWindow == 0) {
    state.SkipWithError("engine or control not bound (libPomlyX.so built beside the benchmarks?)");
    return;
  }
  // SetViewportLeft(0, 5) by DISPID, its arguments as page script passes them (last first).
  VARIANT args[2];
  args[0].vt = VT_I4;
  args[0].lVal = 5;
  args[1].vt = VT_I4;
  args[1].lVal = 0;
  DISPPARAMS params;
  params.rgvarg = args;
  params.cArgs = 2;
  constexpr int kBatches = 20;
  constexpr int kBatch = 100;
  double bareSeconds = 0, invokeSeconds = 0;
  for (auto _ : state) {
    // Short batches alternate between the two paths so that a change in machine load falls on
    // both. Ten iterations of 20 batches of 100 make 20,000 calls for each path.
    for (int batch = 0; batch < kBatches; ++batch) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bound.engine->SetViewportLeft(bound.controlWindow, 0, 5));
      auto middle = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        benchmark::DoNotOptimize(
            bound.control->Invoke(2102, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
      }
      auto end = std::chrono::steady_clock::now();
      bareSeconds += std::chrono::duration<double>(middle - start).count();
      invokeSeconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  const double rounds = static_cast<double>(state.iterations()) * kBatches * kBatch;
  state.counters["bare_per_s"] = rounds / bareSeconds;
  state.counters["invoke_per_s"] = rounds / invokeSeconds;
  // Time over time, so above 1 means that Invoke is the slower: 0.5 s bare and 0.6 s through
  // Invoke give 1.2.
  state.counters["ratio"] = invokeSeconds / bareSeconds;
}
BENCHMARK(BM_ControlInvokeAgainstBareCall)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Checked before the benchmark library sees the arguments, because "-Embedding" is not one of
    // its flags and would be reported as unrecognized, ending the server process with 1.
    if (std::strcmp(argv[i], "-Embedding") == 0) return ServeEngine();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
