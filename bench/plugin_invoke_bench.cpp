// A page-method round trip through the Netscape-API plug-in's scriptable object (name lookup, argument
// conversion, the engine client, the component call) against a bare component call of the same engine method.
// Both reach a no-op engine served over its socket on a thread of its own; the ratio of the two times is
// reported.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/noop_engine_server.h"
#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/module.h"
#include "platform/com/unix_socket.h"
#include "platform/window.h"
#include "plugins/npapi/browser.h"
#include "plugins/npapi/plugin.h"
#include "plugins/npapi/scriptable_object.h"

namespace {

using namespace platform;

// The few browser functions the scriptable object uses, over interned string identifiers.
std::map<std::string, std::unique_ptr<std::string>> g_identifiers;
// Interns the name: the first request makes the string and later ones return the same pointer, so
// equal names compare equal by address. The map holds each string through a unique_ptr, and
// entries are never erased, so an identifier stays valid for the rest of the run.
NPIdentifier GetStringIdentifier(const char* name) {
  auto& slot = g_identifiers[name];
  if (!slot) slot = std::make_unique<std::string>(name);
  return slot.get();
}
bool IdentifierIsString(NPIdentifier) { return true; }
// The caller owns the copy and frees it through memfree, which is why it comes from malloc. The
// extra byte carries the terminating zero. The cast holds only for identifiers made by
// GetStringIdentifier.
char* Utf8FromIdentifier(NPIdentifier id) {
  const std::string& name = *static_cast<std::string*>(id);
  char* copy = static_cast<char*>(std::malloc(name.size() + 1));
  std::memcpy(copy, name.c_str(), name.size() + 1);
  return copy;
}
// The class allocates the object, and the count of 1 set here is the caller's own reference.
NPObject* CreateObject(NPP npp, NPClass* aClass) {
  NPObject* object = aClass->allocate(npp, aClass);
  object->_class = aClass;
  object->referenceCount = 1;
  return object;
}
NPObject* RetainObject(NPObject* object) {
  ++object->referenceCount;
  return object;
}
// Dropping the last reference hands the object back to its class, so the caller must not touch it
// afterwards.
void ReleaseObject(NPObject* object) {
  if (--object->referenceCount == 0) object->_class->deallocate(object);
}

// Member order matters: client is read from engine, so engine must be declared first. It is also
// destroyed after the destructor's body, so it still exists while the plug-in shuts down.
struct Served {
  bench_support::ServedNoOpEngine engine{"pomly-plugin-bench-"};
  IJEXEngineServer* client = engine.client;
  NPP_t instance{};
  npapi::CPlugin* plugin = nullptr;
  HWND window = 0;

  Served() {
    NPNetscapeFuncs browser{};
    browser.size = sizeof(browser);
    browser.memalloc = [](uint32_t size) { return std::malloc(size); };
    browser.memfree = [](void* ptr) { std::free(ptr); };
    browser.getstringidentifier = &GetStringIdentifier;
    browser.identifierisstring = &IdentifierIsString;
    browser.utf8fromidentifier = &Utf8FromIdentifier;
    browser.createobject = &CreateObject;
    browser.retainobject = &RetainObject;
    browser.releaseobject = &ReleaseObject;
    npapi::KeepBrowserFunctions(browser);

    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = &DefWindowProc;
    windowClass.lpszClassName = "PluginBenchWindow";
    RegisterClassEx(windowClass);
    window = CreateWindowEx(0, "PluginBenchWindow", "", 0, 0, 0, 300, 200, 0);
    plugins::EngineBinding binding;
    // Hands the plug-in the client the bare loop calls, with a reference of its own, so both timed
    // paths go through one connection.
    binding.create = [this](IJEXEngineServer** engine) {
      client->AddRef();
      *engine = client;
      return S_OK;
    };
    npapi::EmbedParameters parameters;
    parameters.width = 300;
    parameters.height = 200;
    plugin = new npapi::CPlugin(&instance, parameters, std::move(binding));
    instance.pdata = plugin;
    plugin->Client().SetWindow(window, 0);
    plugin->Client().SetClosed(false);
    plugin->Client().AttachEngine();
  }
  ~Served() {
    plugin->Shutdown();
    plugin->DeleteWhenIdle();
    DestroyWindow(window);
  }
};

void BM_NpapiInvokeAgainstBareCall(benchmark::State& state) {
  // Built on the first run, before the timed loop, and kept until the process exits.
  static Served served;
  NPObject* object = served.plugin->ScriptableObject();
  const NPIdentifier name = GetStringIdentifier("SetViewportLeft");
  // The same values as the bare call's last two arguments, 0 and 5, as script variants. The window
  // is not among them: the plug-in got it through SetWindow.
  NPVariant args[2];
  args[0].type = NPVariantType_Int32;
  args[0].value.intValue = 0;
  args[1].type = NPVariantType_Double;
  args[1].value.doubleValue = 5.0;
  // Short alternating batches spread any drift in machine speed over both sides.
  constexpr int kBatches = 20;
  constexpr int kBatch = 100;
  double bareSeconds = 0, pluginSeconds = 0;
  for (auto _ : state) {
    for (int batch = 0; batch < kBatches; ++batch) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        benchmark::DoNotOptimize(served.client->SetViewportLeft(served.window, 0, 5));
      }
      auto middle = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        NPVariant result;
        benchmark::DoNotOptimize(object->_class->invoke(object, name, args, 2, &result));
      }
      auto end = std::chrono::steady_clock::now();
      bareSeconds += std::chrono::duration<double>(middle - start).count();
      pluginSeconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  // Calls made by each side: 5 iterations of 20 batches of 100 give 10,000.
  const double calls = static_cast<double>(state.iterations()) * kBatches * kBatch;
  state.counters["bare_calls_per_s"] = calls / bareSeconds;
  state.counters["plugin_calls_per_s"] = calls / pluginSeconds;
  state.counters["ratio_plugin_over_bare"] = pluginSeconds / bareSeconds;
}
// The time the library prints covers both halves, 4,000 calls an iteration; only the counters tell
// them apart.
BENCHMARK(BM_NpapiInvokeAgainstBareCall)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
