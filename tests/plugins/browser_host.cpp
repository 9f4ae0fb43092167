// The test browser host: browser functions over a small object model (identifiers, objects, the page window
// with recording page functions) and the calls that drive the plug-in.
#include "tests/plugins/browser_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/message_queue.h"

namespace plugin_test {

namespace {

// Plays the browser's side of the plug-in interface for tests. The BrowserHost constructor fills a
// table of browser functions, Load hands it to the library, and New, SetWindow and Destroy call
// through the table the plug-in fills in return. Calls from the plug-in land in the free functions
// below, which get no host pointer and find the host through g_host. A call of a page function
// passes from CallPageFunction to Record and then to its action in g_actions.
BrowserHost* g_host = nullptr;
// Counts up in CreateObject and down in ReleaseObject. No host resets it, so objects left over
// from one host still count under the next.
int g_liveObjects = 0;

struct Identifier {
  bool isString;
  std::string name;
  int32_t number;
};
// The map holds pointers, and its entries stay until the program ends, so an identifier handed out
// once keeps its address across hosts.
std::map<std::string, std::unique_ptr<Identifier>>& StringIdentifiers() {
  static std::map<std::string, std::unique_ptr<Identifier>> identifiers;
  return identifiers;
}
std::map<int32_t, std::unique_ptr<Identifier>>& IntIdentifiers() {
  static std::map<int32_t, std::unique_ptr<Identifier>> identifiers;
  return identifiers;
}

// ---- Browser functions ----

void* MemAlloc(uint32_t size) {
  if (g_host != nullptr && g_host->failAllocations) return nullptr;
  // malloc(0) may return null, which a caller would take for a failed allocation, so an empty
  // request gets one byte.
  return std::malloc(size == 0 ? 1 : size);
}
void MemFree(void* ptr) { std::free(ptr); }
const char* UserAgent(NPP) { return "PomlyTestBrowser/1.0"; }

NPIdentifier GetStringIdentifier(const char* name) {
  auto& identifiers = StringIdentifiers();
  auto& slot = identifiers[name];
  // Made on the first use of a name only. Equal names therefore give the same pointer, and
  // identifiers can be compared by address.
  if (!slot) slot = std::make_unique<Identifier>(Identifier{true, name, 0});
  return slot.get();
}
NPIdentifier GetIntIdentifier(int32_t number) {
  auto& slot = IntIdentifiers()[number];
  if (!slot) slot = std::make_unique<Identifier>(Identifier{false, {}, number});
  return slot.get();
}
bool IdentifierIsString(NPIdentifier identifier) { return static_cast<Identifier*>(identifier)->isString; }
// The caller owns the copy and frees it with MemFree, hence malloc. It does not go through
// MemAlloc, so failAllocations leaves it alone.
char* Utf8FromIdentifier(NPIdentifier identifier) {
  const auto* id = static_cast<Identifier*>(identifier);
  if (!id->isString) return nullptr;
  char* copy = static_cast<char*>(std::malloc(id->name.size() + 1));
  std::memcpy(copy, id->name.c_str(), id->name.size() + 1);
  return copy;
}

struct PageFunction : NPObject {
  std::string name;
};
// Holds one reference to each function in the map, given up in UndefinePageFunction or when the
// window is deallocated.
struct PageWindow : NPObject {
  std::map<std::string, NPObject*> functions;
};

NPObject* CreateObject(NPP npp, NPClass* aClass) {
  NPObject* object = aClass->allocate != nullptr ? aClass->allocate(npp, aClass) : new NPObject();
  // Returns before the count goes up, so a failed allocation does not show as a live object.
  if (object == nullptr) return nullptr;
  object->_class = aClass;
  // The first reference belongs to the caller, who ends it with ReleaseObject.
  object->referenceCount = 1;
  ++g_liveObjects;
  return object;
}
NPObject* RetainObject(NPObject* object) {
  if (object != nullptr) ++object->referenceCount;
  return object;
}
void ReleaseObject(NPObject* object) {
  if (object == nullptr) return;
  // An object created (1) and retained once (2) survives the first release (1) and is destroyed by
  // the second (0).
  if (--object->referenceCount > 0) return;
  --g_liveObjects;
  if (object->_class->deallocate != nullptr) {
    object->_class->deallocate(object);
  } else {
    // Matches the plain new in CreateObject; a class with its own allocate needs its own
    // deallocate.
    delete object;
  }
}
// Strings are freed with free, so they must come from MemAlloc. A value made by StringValue only
// borrows its text and must not be passed here.
void ReleaseVariantValue(NPVariant* variant) {
  if (variant->type == NPVariantType_String) std::free(const_cast<char*>(variant->value.stringValue.UTF8Characters));
  if (variant->type == NPVariantType_Object) ReleaseObject(variant->value.objectValue);
  // As a void value owns nothing, releasing the same variant again does nothing.
  variant->type = NPVariantType_Void;
}
bool InvokeMethod(NPP, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
  // A class without the callback answers false, as a failed call does.
  return object->_class->invoke != nullptr && object->_class->invoke(object, name, args, count, result);
}
bool InvokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
  return object->_class->invokeDefault != nullptr && object->_class->invokeDefault(object, args, count, result);
}
bool GetProperty(NPP, NPObject* object, NPIdentifier name, NPVariant* result) {
  return object->_class->getProperty != nullptr && object->_class->getProperty(object, name, result);
}

// ---- The page: its window object and its global functions ----

NPObject* AllocatePageFunction(NPP, NPClass*) { return new PageFunction(); }
void DeallocatePageFunction(NPObject* object) { delete static_cast<PageFunction*>(object); }
bool CallPageFunction(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
  PageCall call;
  call.function = static_cast<PageFunction*>(object)->name;
  for (uint32_t i = 0; i < count; ++i) call.args.push_back(VariantText(args[i]));
  // Not retained: the pointer is sure to be good only during the call, while the caller holds the
  // argument.
  if (count > 0 && args[0].type == NPVariantType_Object) call.self = args[0].value.objectValue;
  result->type = NPVariantType_Void;
  if (g_host != nullptr) {
    // Recorded before the action runs, so an action that looks at Calls finds its own call there.
    g_host->Record(call);
    // A copy of the action, so one that redefines its own page function does not destroy the
    // callable that is running.
    const auto action = g_host->ActionOf(call.function);
    if (action) action(call);
  }
  return true;
}
// Only invokeDefault is filled among the call slots: a page function is called as a value, not by
// a method name.
NPClass g_pageFunctionClass{NP_CLASS_STRUCT_VERSION, &AllocatePageFunction, &DeallocatePageFunction, nullptr, nullptr,
                            nullptr, &CallPageFunction, nullptr, nullptr, nullptr, nullptr};

NPObject* AllocatePageWindow(NPP, NPClass*) { return new PageWindow(); }
void DeallocatePageWindow(NPObject* object) {
  auto* window = static_cast<PageWindow*>(object);
  // Functions that someone else still holds outlive the window.
  for (auto& entry : window->functions) ReleaseObject(entry.second);
  delete window;
}
bool GetWindowProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
  auto* window = static_cast<PageWindow*>(object);
  const auto* id = static_cast<Identifier*>(name);
  const auto found = window->functions.find(id->name);
  if (found == window->functions.end()) return false;
  result->type = NPVariantType_Object;
  // The result carries a reference of its own, which the receiver gives up with
  // ReleaseVariantValue. Undefining the function meanwhile does not destroy it.
  result->value.objectValue = RetainObject(found->second);
  return true;
}
// With getProperty but no invoke, the page's functions are reached in two steps: GetProperty on
// the window, then InvokeDefault on the object found.
NPClass g_pageWindowClass{NP_CLASS_STRUCT_VERSION, &AllocatePageWindow, &DeallocatePageWindow, nullptr, nullptr,
                          nullptr, nullptr, nullptr, &GetWindowProperty, nullptr, nullptr};

std::map<std::string, std::function<void(const PageCall&)>> g_actions;

}  // namespace

NPVariant IntValue(int32_t v) {
  NPVariant value;
  value.type = NPVariantType_Int32;
  value.value.intValue = v;
  return value;
}
NPVariant DoubleValue(double v) {
  NPVariant value;
  value.type = NPVariantType_Double;
  value.value.doubleValue = v;
  return value;
}
NPVariant BoolValue(bool v) {
  NPVariant value;
  value.type = NPVariantType_Bool;
  value.value.boolValue = v;
  return value;
}
NPVariant NullValue() {
  NPVariant value;
  value.type = NPVariantType_Null;
  value.value.objectValue = nullptr;
  return value;
}
NPVariant StringValue(std::string_view text) {
  NPVariant value;
  value.type = NPVariantType_String;
  value.value.stringValue.UTF8Characters = text.data();
  value.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
  return value;
}

std::string VariantText(const NPVariant& value) {
  char text[64];
  switch (value.type) {
    case NPVariantType_Void: return "void";
    case NPVariantType_Null: return "null";
    case NPVariantType_Bool: return value.value.boolValue ? "true" : "false";
    case NPVariantType_Int32: return std::to_string(value.value.intValue);
    case NPVariantType_Double:
      // 17 significant digits tell any two doubles apart, but show rounding: 0.5 gives 0.5, while
      // 0.1 gives 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", value.value.doubleValue);
      return text;
    case NPVariantType_String:
      // Appended by length, because a script string need not end with a zero byte.
      return std::string("\"")
          .append(value.value.stringValue.UTF8Characters, value.value.stringValue.UTF8Length)
          .append("\"");
    case NPVariantType_Object: return "obj";
  }
  return "?";
}

BrowserHost::BrowserHost() {
  // There is one current host at a time; a second one would take over the callbacks of the first.
  g_host = this;
  g_actions.clear();
  m_browser.size = sizeof(NPNetscapeFuncs);
  m_browser.version = 27;
  m_browser.uagent = &UserAgent;
  m_browser.memalloc = &MemAlloc;
  m_browser.memfree = &MemFree;
  // A lambda without captures converts to the plain function pointer the table needs, so it
  // reaches the window through g_host. The caller receives a new reference.
  m_browser.getvalue = [](NPP, NPNVariable variable, void* value) -> NPError {
    if (variable != NPNVWindowNPObject || g_host == nullptr || !g_host->offerWindowObject) {
      return NPERR_GENERIC_ERROR;
    }
    *static_cast<NPObject**>(value) = RetainObject(g_host->m_window);
    return NPERR_NO_ERROR;
  };
  m_browser.getstringidentifier = &GetStringIdentifier;
  m_browser.getintidentifier = &GetIntIdentifier;
  m_browser.identifierisstring = &IdentifierIsString;
  m_browser.utf8fromidentifier = &Utf8FromIdentifier;
  m_browser.createobject = &CreateObject;
  m_browser.retainobject = &RetainObject;
  m_browser.releaseobject = &ReleaseObject;
  m_browser.invoke = &InvokeMethod;
  m_browser.invokeDefault = &InvokeDefault;
  m_browser.getproperty = &GetProperty;
  m_browser.releasevariantvalue = &ReleaseVariantValue;
  m_window = CreateObject(nullptr, &g_pageWindowClass);
}

// The instance goes first, then the window, then the library is shut down. g_host is cleared last,
// because the plug-in may call browser functions during these steps. m_library is a member and
// outlives this body, so the plug-in's code is still there.
BrowserHost::~BrowserHost() {
  if (m_instance.pdata != nullptr) Destroy();
  ReleaseObject(m_window);
  // The size stays 0 until Load is about to call NP_Initialize, so a host that loaded nothing
  // skips the shutdown.
  if (m_plugin.size != 0) {
    auto shutdown = m_library.Function<NPError (*)()>("NP_Shutdown");
    if (shutdown) shutdown();
  }
  g_actions.clear();
  g_host = nullptr;
}

BrowserHost* BrowserHost::Current() { return g_host; }

int16_t BrowserHost::Load(uint16_t browserTableSize, uint16_t browserVersion) {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  const std::string path = std::string(tools != nullptr ? tools : ".") + "/../bin/libnpPomly.so";
  char resolved[4096];
  // realpath removes the ".." and gives null when the file does not exist.
  if (realpath(path.c_str(), resolved) == nullptr || !m_library.Open(resolved)) {
    ADD_FAILURE() << "cannot load " << path << ": " << m_library.Error();
    return -1;
  }
  auto initialize = m_library.Function<NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*)>("NP_Initialize");
  if (initialize == nullptr) return -1;
  // Only the stated size and version change; the entries stay filled. A test can thus present the
  // table of a smaller or older browser.
  m_browser.size = browserTableSize;
  m_browser.version = browserVersion;
  m_plugin = NPPluginFuncs{};
  m_plugin.size = sizeof(NPPluginFuncs);
  return initialize(&m_browser, &m_plugin);
}

void BrowserHost::DefinePageFunction(const std::string& name, std::function<void(const PageCall&)> action) {
  auto* window = static_cast<PageWindow*>(m_window);
  // Defining a name again keeps its object and replaces only the action, so a reference the
  // plug-in already holds runs the new one.
  NPObject*& slot = window->functions[name];
  if (slot == nullptr) {
    slot = CreateObject(nullptr, &g_pageFunctionClass);
    static_cast<PageFunction*>(slot)->name = name;
  }
  g_actions[name] = std::move(action);
}

void BrowserHost::UndefinePageFunction(const std::string& name) {
  auto* window = static_cast<PageWindow*>(m_window);
  const auto found = window->functions.find(name);
  if (found == window->functions.end()) return;
  // Drops the window's reference only; the object lives on while others hold it.
  ReleaseObject(found->second);
  window->functions.erase(found);
}

std::vector<PageCall> BrowserHost::CallsOf(const std::string& function) const {
  std::vector<PageCall> calls;
  for (const PageCall& call : m_calls) {
    if (call.function == function) calls.push_back(call);
  }
  return calls;
}

void BrowserHost::Record(const PageCall& call) { m_calls.push_back(call); }

std::function<void(const PageCall&)> BrowserHost::ActionOf(const std::string& name) {
  const auto found = g_actions.find(name);
  // An empty function stands for no action, which CallPageFunction tests before calling.
  return found != g_actions.end() ? found->second : nullptr;
}

int16_t BrowserHost::New(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::vector<char*> names;
  std::vector<char*> values;
  for (const auto& parameter : parameters) {
    // These point into the caller's strings, so they are good only while parameters lives.
    names.push_back(const_cast<char*>(parameter.first.c_str()));
    values.push_back(const_cast<char*>(parameter.second.c_str()));
  }
  char mime[] = "application/Pomly";
  return m_plugin.newp(mime, &m_instance, 1, static_cast<int16_t>(names.size()), names.data(), values.data(),
                       nullptr);
}

int16_t BrowserHost::SetWindow(platform::HWND hwnd, uint32_t width, uint32_t height) {
  // The record is a member, so its address stays good after the call; the next SetWindow
  // overwrites it.
  m_record = NPWindow{};
  m_record.window = reinterpret_cast<void*>(static_cast<uintptr_t>(hwnd));
  m_record.width = width;
  m_record.height = height;
  m_record.type = NPWindowTypeWindow;
  return m_plugin.setwindow(&m_instance, &m_record);
}

int16_t BrowserHost::SetWindowRecord(NPWindow* record) { return m_plugin.setwindow(&m_instance, record); }

NPObject* BrowserHost::Scriptable() {
  // Asked for once and kept, so however often this is called the host holds a single reference.
  if (m_scriptable != nullptr) return m_scriptable;
  NPObject* object = nullptr;
  if (m_plugin.getvalue(&m_instance, NPPVpluginScriptableNPObject, &object) != NPERR_NO_ERROR) return nullptr;
  m_scriptable = object;
  return object;
}

bool BrowserHost::Invoke(const std::string& name, const std::vector<NPVariant>& args, std::string* result) {
  NPObject* object = Scriptable();
  if (object == nullptr) return false;
  NPVariant answer;
  // Void from the start, so the release below is harmless when the method fails without setting a
  // result.
  answer.type = NPVariantType_Void;
  const bool ok = object->_class->invoke(object, GetStringIdentifier(name.c_str()), args.data(),
                                         static_cast<uint32_t>(args.size()), &answer);
  // Turned into text before the release, which may free the string.
  if (result != nullptr) *result = VariantText(answer);
  ReleaseVariantValue(&answer);
  return ok;
}

int16_t BrowserHost::Destroy() {
  const int16_t result = m_plugin.destroy(&m_instance, nullptr);
  // Released after the instance is destroyed, so the scriptable object can outlive its instance,
  // as when a page keeps a reference.
  if (m_scriptable != nullptr) ReleaseObject(m_scriptable);
  m_scriptable = nullptr;
  return result;
}

bool BrowserHost::PumpUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, 0, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&msg);
    // Tested after the queue is drained and before the deadline, so even a timeout of 0 dispatches
    // what is waiting and checks once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void BrowserHost::PumpFor(uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The extra 100 ms let the condition end the wait: for 50 ms it holds at 50, well before the
  // deadline at 150.
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 100);
}

int BrowserHost::LiveObjects() const { return g_liveObjects; }

}  // namespace plugin_test
