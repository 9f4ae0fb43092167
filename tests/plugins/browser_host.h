// The test browser host: loads libnpPomly.so through the platform loader, implements the browser functions,
// a page window object whose global functions record their calls, and drives the plug-in's life cycle.
// The test program shares its platform layer with the plug-in (it exports its symbols), as a browser and a
// plug-in share one windowing system.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/shared_library.h"
#include "plugins/npapi/np_types.h"

namespace plugin_test {

// One call of a page function: its name and arguments as text ("obj" for an object, numbers as %g, texts in
// double quotes).
struct PageCall {
  std::string function;
  std::vector<std::string> args;
  NPObject* self = nullptr;  // the first argument when it is an object
};

// Script values for Invoke.
NPVariant IntValue(int32_t v);
NPVariant DoubleValue(double v);
NPVariant BoolValue(bool v);
NPVariant NullValue();
NPVariant StringValue(std::string_view text);  // the text must outlive the call

class BrowserHost {
 public:
  BrowserHost();
  ~BrowserHost();

  // Loads the library and runs NP_Initialize with the browser table (of the given size) and a plug-in table.
  int16_t Load(uint16_t browserTableSize = sizeof(NPNetscapeFuncs), uint16_t browserVersion = 27);
  platform::SharedLibrary& Library() { return m_library; }
  NPPluginFuncs& Plugin() { return m_plugin; }
  NPNetscapeFuncs& BrowserTable() { return m_browser; }

  // Page functions: defined ones record their calls and then run the action, if any.
  void DefinePageFunction(const std::string& name, std::function<void(const PageCall&)> action = {});
  void UndefinePageFunction(const std::string& name);
  const std::vector<PageCall>& Calls() const { return m_calls; }
  std::vector<PageCall> CallsOf(const std::string& function) const;
  void ClearCalls() { m_calls.clear(); }
  // Whether the page may have its window object (NPNVWindowNPObject).
  bool offerWindowObject = true;
  // When set, the allocator fails (for the result-allocation fault).
  bool failAllocations = false;

  // NPP_New with the embed parameters; the instance lives in the host.
  int16_t New(const std::vector<std::pair<std::string, std::string>>& parameters);
  NPP Instance() { return &m_instance; }
  int16_t SetWindow(platform::HWND hwnd, uint32_t width, uint32_t height);
  int16_t SetWindowRecord(NPWindow* record);
  // NPP_GetValue for the scriptable object; the reference is the host's (released at Destroy).
  NPObject* Scriptable();
  // Calls a method on the scriptable object by name; the result is converted to text as for page calls.
  bool Invoke(const std::string& name, const std::vector<NPVariant>& args, std::string* result = nullptr);
  int16_t Destroy();

  // Dispatches this thread's window messages until the condition holds or the time is up.
  bool PumpUntil(const std::function<bool()>& condition, uint32_t timeoutMs = 10000);
  void PumpFor(uint32_t ms);

  // The number of browser objects alive (created and not yet deallocated).
  int LiveObjects() const;

  static BrowserHost* Current();
  void Record(const PageCall& call);
  std::function<void(const PageCall&)> ActionOf(const std::string& name);

 private:
  platform::SharedLibrary m_library;
  NPNetscapeFuncs m_browser{};
  NPPluginFuncs m_plugin{};
  NPP_t m_instance{};
  NPObject* m_window = nullptr;
  NPObject* m_scriptable = nullptr;
  std::vector<PageCall> m_calls;
  NPWindow m_record{};
};

// A script value as text, as the page calls record it.
std::string VariantText(const NPVariant& value);

}  // namespace plugin_test
