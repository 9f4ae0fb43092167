// Fuzz target: page calls past their conversion, into the engine object. Each input line is one call:
//   n NAME ARGS   the Netscape-API plug-in's scriptable object, Invoke by name ("#N" an integer identifier)
//   x NAME ARGS   the control's IDispatch: the name looked up by GetIDsOfNames ("#N" a DISPID), then Invoke
//   p NAME ARGS   the same as a property put (the control's two start texts)
//   b ARGS        the control's property bag loaded, its File, Server and Channel answered by the three ARGS
// ARGS are separated by '|'; each is a kind letter, ':' and a value: 'v' void, 'n' null, 'e' empty, 'b' boolean,
// 'h' 16-bit, 'i' 32-bit, 'u' unsigned 32-bit, 'c' byte, 'l' 64-bit, 'f' float, 'd' double, 's' text (of any
// bytes), 'o' a script object, '?' the variant kind given by number, '-' a value the bag does not have. A control
// argument "@N" before its kind is named, for parameter N. The plug-in is attached to a real engine object that
// queues what the calls build; each input gets a fresh plug-in instance and control, and the engine forgets the
// plug-in's window between inputs.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_directory.h"
#include "core/text_convert.h"
#include "fuzz/fuzz_support.h"
#include "platform/bstr.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "plugins/activex/qel_jex_control.h"
#include "plugins/common/page_methods.h"
#include "plugins/npapi/browser.h"
#include "plugins/npapi/plugin.h"
#include "plugins/npapi/scriptable_object.h"
#include "server/engine_server.h"

namespace {

using platform::HRESULT;

constexpr size_t kMaxCalls = 64;
constexpr size_t kMaxArgs = 8;

// Page methods the target does not call: they reach outside the machine (the collector's URLs), open the
// developer console's socket, or start the video decoders on the sources the page named.
bool Refused(std::string_view name) {
  for (std::string_view refused : {"sendmessagetojexcollector", "setconsoleactive", "commitallviewportvideochanges"}) {
    if (name.size() == refused.size()) {
      bool same = true;
      for (size_t i = 0; i < name.size(); ++i) {
        const char c = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        same = same && c == refused[i];
      }
      if (same) return true;
    }
  }
  return false;
}

// ---- The browser: identifiers, objects and memory, as a browser hands them to a plug-in ----

std::set<std::string>& Identifiers() {
  static auto* names = new std::set<std::string>();
  return *names;
}

NPIdentifier StringIdentifier(const char* name) {
  return const_cast<std::string*>(&*Identifiers().insert(name).first);
}
// Integer identifiers are odd numbers, which no string identifier's address is.
NPIdentifier IntIdentifier(int32_t value) {
  return reinterpret_cast<NPIdentifier>((static_cast<uintptr_t>(static_cast<uint32_t>(value)) << 1) | 1);
}
bool IsString(NPIdentifier identifier) { return (reinterpret_cast<uintptr_t>(identifier) & 1) == 0; }
char* Utf8Of(NPIdentifier identifier) {
  if (!IsString(identifier)) return nullptr;
  const std::string& name = *static_cast<const std::string*>(identifier);
  char* copy = static_cast<char*>(std::malloc(name.size() + 1));
  if (copy != nullptr) std::memcpy(copy, name.c_str(), name.size() + 1);
  return copy;
}
int32_t IntOf(NPIdentifier identifier) {
  return IsString(identifier) ? 0 : static_cast<int32_t>(reinterpret_cast<uintptr_t>(identifier) >> 1);
}

NPObject* CreateObject(NPP npp, NPClass* type) {
  NPObject* object = type->allocate != nullptr ? type->allocate(npp, type) : new NPObject();
  if (object == nullptr) return nullptr;
  object->_class = type;
  object->referenceCount = 1;
  return object;
}
NPObject* RetainObject(NPObject* object) {
  if (object != nullptr) ++object->referenceCount;
  return object;
}
void ReleaseObject(NPObject* object) {
  if (object == nullptr || --object->referenceCount != 0) return;
  if (object->_class->deallocate != nullptr) {
    object->_class->deallocate(object);
  } else {
    delete object;
  }
}
void ReleaseVariantValue(NPVariant* variant) {
  if (variant->type == NPVariantType_String) std::free(const_cast<char*>(variant->value.stringValue.UTF8Characters));
  if (variant->type == NPVariantType_Object) ReleaseObject(variant->value.objectValue);
  variant->type = NPVariantType_Void;
}
const char* UserAgent(NPP) { return "PomlyFuzzBrowser/1.0"; }

void KeepBrowser() {
  NPNetscapeFuncs table{};
  table.size = sizeof table;
  table.version = 19;
  table.uagent = UserAgent;
  table.memalloc = [](uint32_t size) { return std::malloc(size); };
  table.memfree = [](void* p) { std::free(p); };
  table.getstringidentifier = StringIdentifier;
  table.getintidentifier = IntIdentifier;
  table.identifierisstring = IsString;
  table.utf8fromidentifier = Utf8Of;
  table.intfromidentifier = IntOf;
  table.createobject = CreateObject;
  table.retainobject = RetainObject;
  table.releaseobject = ReleaseObject;
  table.releasevariantvalue = ReleaseVariantValue;
  if (!npapi::KeepBrowserFunctions(table)) std::abort();
}

// A page's script object (a function, an array ...) handed as an argument: it answers nothing.
NPClass g_pageObjectClass{NP_CLASS_STRUCT_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- The engine object and the plug-in's window ----

npapi::CPlugin* g_plugin = nullptr;

platform::LRESULT PageWindowProcedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                      platform::LPARAM lParam) {
  if (g_plugin != nullptr && g_plugin->Client().HandleEngineMessage(message, wParam, lParam)) return 0;
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

// A station client that answers every request as a session service that cannot be reached.
class UnreachableStation final : public JEX_IServerInterface {
 public:
  void SetObserver(ICmdObserver*) override {}
  void RemoveObserver(ICmdObserver*) override {}
  uint32_t Login(uint32_t, const std::u16string&, const std::string&, const std::string&, bool) override { return 108; }
  uint32_t Register(const std::string&) override { return 0; }
  uint32_t Unregister(const std::string&) override { return 0; }
  uint32_t UpdateProfile(const std::u16string&) override { return 0; }
  void Abort() override {}
  void SetSessionId(const std::string&) override {}
  bool Reconnect() override { return false; }
};

struct Host {
  pomly::server::JEXEngineServer* server = nullptr;
  platform::HWND window = 0;
};

Host& TheHost() {
  static Host* host = [] {
    auto* made = new Host();
    KeepBrowser();
    pomly::server::EngineServerOptions options;
    // What the calls queue is built, then dropped: running it is the command targets' work, and an import would
    // fetch the URL the page named.
    options.controller.importExecutor = [](pomly::server::CommandRecord&) {};
    options.controller.generalExecutor = [](pomly::server::CommandRecord&) {};
    options.makeStationClient = [](ICmdObserver*, const std::string&) { return std::make_unique<UnreachableStation>(); };
    options.readDeviceCaps = [] { return std::string("<DC>fuzz</DC>"); };
    options.createSocketManager = false;
    options.snapshotWaitMs = 50;
    made->server = new pomly::server::JEXEngineServer(std::move(options));
    platform::WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = PageWindowProcedure;
    windowClass.lpszClassName = "PomlyFuzzPage";
    platform::RegisterClassEx(windowClass);
    made->window = platform::CreateWindowEx(0, "PomlyFuzzPage", "page", platform::WS_VISIBLE, 0, 0, 320, 200, 0);
    if (made->window == 0) std::abort();
    activex::SetControlEngineBinding(plugins::EngineBinding{
        [](IJEXEngineServer**) { return platform::E_FAIL; }, nullptr, 0});
    return made;
  }();
  return *host;
}

void PumpMessages() {
  platform::MSG message;
  for (int i = 0; i < 4096 && platform::PeekMessage(&message, 0, 0, 0, platform::PM_REMOVE); ++i) {
    platform::DispatchMessage(&message);
  }
}

// ---- Arguments ----

struct Arg {
  char kind = 'v';
  int named = -1;  // the parameter a named control argument is for
  std::string text;
};

std::vector<Arg> ReadArgs(std::string_view text) {
  std::vector<Arg> args;
  while (!text.empty() && args.size() < kMaxArgs) {
    const size_t end = text.find('|');
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    Arg arg;
    if (!piece.empty() && piece.front() == '@') {
      size_t digits = 1;
      while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
      arg.named = std::atoi(std::string(piece.substr(1, digits - 1)).c_str());
      piece.remove_prefix(digits);
    }
    if (!piece.empty()) arg.kind = piece.front();
    if (piece.size() >= 2 && piece[1] == ':') arg.text.assign(piece.substr(2));
    args.push_back(std::move(arg));
  }
  return args;
}

double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
int64_t Whole(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 0); }

std::u16string Wide(const std::string& text) {
  std::u16string wide = Utf8ToWide(text);
  if (wide.empty() && !text.empty()) {
    for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  }
  return wide;
}

NPVariant ScriptValue(const Arg& arg, std::vector<NPObject*>& objects) {
  NPVariant value{};
  switch (arg.kind) {
    case 'n': value.type = NPVariantType_Null; break;
    case 'b':
      value.type = NPVariantType_Bool;
      value.value.boolValue = Whole(arg.text) != 0;
      break;
    case 'i': case 'h': case 'u': case 'c':
      value.type = NPVariantType_Int32;
      value.value.intValue = static_cast<int32_t>(Whole(arg.text));
      break;
    case 'd': case 'f': case 'l':
      value.type = NPVariantType_Double;
      value.value.doubleValue = Number(arg.text);
      break;
    case 's':
      value.type = NPVariantType_String;
      value.value.stringValue.UTF8Characters = arg.text.data();
      value.value.stringValue.UTF8Length = static_cast<uint32_t>(arg.text.size());
      break;
    case 'o':
      value.type = NPVariantType_Object;
      value.value.objectValue = CreateObject(nullptr, &g_pageObjectClass);
      objects.push_back(value.value.objectValue);
      break;
    default: value.type = NPVariantType_Void; break;
  }
  return value;
}

// The control's argument; the variant owns its text, freed by VariantClear.
platform::VARIANT ControlValue(const Arg& arg) {
  platform::VARIANT value;
  switch (arg.kind) {
    case 'b':
      value.vt = platform::VT_BOOL;
      value.boolVal = static_cast<platform::VARIANT_BOOL>(Whole(arg.text));
      break;
    case 'h':
      value.vt = platform::VT_I2;
      value.iVal = static_cast<int16_t>(Whole(arg.text));
      break;
    case 'i':
      value.vt = platform::VT_I4;
      value.lVal = static_cast<int32_t>(Whole(arg.text));
      break;
    case 'u':
      value.vt = platform::VT_UI4;
      value.ulVal = static_cast<uint32_t>(Whole(arg.text));
      break;
    case 'c':
      value.vt = platform::VT_UI1;
      value.bVal = static_cast<uint8_t>(Whole(arg.text));
      break;
    case 'l':
      value.vt = platform::VT_I8;
      value.llVal = Whole(arg.text);
      break;
    case 'f':
      value.vt = platform::VT_R4;
      value.fltVal = static_cast<float>(Number(arg.text));
      break;
    case 'd':
      value.vt = platform::VT_R8;
      value.dblVal = Number(arg.text);
      break;
    case 's': {
      const std::u16string text = Wide(arg.text);
      value.vt = platform::VT_BSTR;
      value.bstrVal = platform::SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
      break;
    }
    case '?':
      value.vt = static_cast<platform::VARTYPE>(Whole(arg.text));
      if (value.vt == platform::VT_BSTR) value.bstrVal = nullptr;
      break;
    default: value.vt = platform::VT_EMPTY; break;
  }
  return value;
}

// ---- The calls ----

void CallScriptable(NPObject* scriptable, const std::string& name, const std::vector<Arg>& args) {
  if (Refused(name)) return;
  const NPIdentifier identifier =
      !name.empty() && name.front() == '#' ? IntIdentifier(static_cast<int32_t>(Whole(name.substr(1))))
                                           : StringIdentifier(name.c_str());
  std::vector<NPObject*> objects;
  std::vector<NPVariant> values;
  for (const Arg& arg : args) values.push_back(ScriptValue(arg, objects));
  NPVariant result{};
  if (npapi::ScriptableClass()->invoke(scriptable, identifier, values.empty() ? nullptr : values.data(),
                                       static_cast<uint32_t>(values.size()), &result)) {
    ReleaseVariantValue(&result);
  }
  for (NPObject* object : objects) ReleaseObject(object);
}

void CallControl(activex::CQelJEXControl& control, const std::string& name, const std::vector<Arg>& args,
                 bool put) {
  platform::DISPID id = 0;
  if (!name.empty() && name.front() == '#') {
    id = static_cast<platform::DISPID>(Whole(name.substr(1)));
  } else {
    const std::u16string wide = Wide(name);
    const char16_t* names[] = {wide.c_str()};
    if (platform::FAILED(control.GetIDsOfNames(platform::GUID_NULL, names, 1, 0, &id))) return;
  }
  const plugins::PageMethod* method = plugins::FindPageMethod(id);
  if (method != nullptr && Refused(method->name)) return;
  // Named arguments first, as a caller lays them out; the positional ones after them, last argument first.
  std::vector<platform::VARIANT> values;
  std::vector<platform::DISPID> names;
  for (const Arg& arg : args) {
    if (arg.named < 0) continue;
    values.push_back(ControlValue(arg));
    names.push_back(arg.named);
  }
  for (size_t i = args.size(); i-- > 0;) {
    if (args[i].named < 0) values.push_back(ControlValue(args[i]));
  }
  if (put && names.empty() && !values.empty()) names.push_back(platform::DISPID_PROPERTYPUT);
  platform::DISPPARAMS params;
  params.rgvarg = values.empty() ? nullptr : values.data();
  params.cArgs = static_cast<uint32_t>(values.size());
  params.rgdispidNamedArgs = names.empty() ? nullptr : names.data();
  params.cNamedArgs = static_cast<uint32_t>(std::min(names.size(), values.size()));
  platform::VARIANT result;
  uint32_t argError = 0;
  const uint16_t flags = put ? platform::DISPATCH_PROPERTYPUT : platform::DISPATCH_METHOD;
  control.Invoke(id, platform::GUID_NULL, 0, flags, &params, &result, nullptr, &argError);
  platform::VariantClear(&result);
  for (platform::VARIANT& value : values) platform::VariantClear(&value);
}

// A container's property bag: answers File, Server and Channel with the arguments given, in that order.
class Bag final : public platform::IPropertyBag {
 public:
  explicit Bag(std::vector<Arg> args) : m_args(std::move(args)) {}
  HRESULT QueryInterface(platform::REFIID, void** object) override {
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Read(const char16_t* name, platform::VARIANT* value, platform::IErrorLog*) override {
    const std::u16string_view asked(name);
    const size_t index = asked == u"File" ? 0 : asked == u"Server" ? 1 : asked == u"Channel" ? 2 : 3;
    if (index >= m_args.size() || m_args[index].kind == '-') return platform::E_INVALIDARG;
    platform::VariantClear(value);
    *value = ControlValue(m_args[index]);
    return platform::S_OK;
  }
  HRESULT Write(const char16_t*, platform::VARIANT*) override { return platform::S_OK; }

 private:
  std::vector<Arg> m_args;
};

void RemovePluginLogs() {
  const std::string folder = DataDirectory();
  for (const std::string& name : platform::FindFilesWithSuffix(folder, ".log")) {
    if (name.rfind("nppomly_", 0) == 0) platform::DeleteFile(folder + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  Host& host = TheHost();
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // A fresh plug-in instance, attached to the engine as its first window record would attach it.
  NPP_t instance{};
  const auto binding = plugins::EngineBinding{[&host](IJEXEngineServer** engine) {
                                                host.server->AddRef();
                                                *engine = host.server;
                                                return platform::S_OK;
                                              },
                                              nullptr, 0};
  auto* plugin = new npapi::CPlugin(&instance, npapi::EmbedParameters{}, binding);
  instance.pdata = plugin;
  plugin->Client().SetSize(320, 200);
  plugin->Client().SetWindow(host.window, 0);
  plugin->Client().SetClosed(false);
  plugin->Client().AttachEngine();
  g_plugin = plugin;
  NPObject* scriptable = plugin->ScriptableObject();
  auto* control = new activex::CQelJEXControl();

  for (size_t calls = 0; !input.empty() && calls < kMaxCalls; ++calls) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.size() < 2 || line[1] != ' ') continue;
    std::string_view rest = line.substr(2);
    if (line[0] == 'b') {
      Bag bag(ReadArgs(rest));
      control->Load(&bag, nullptr);
      continue;
    }
    const size_t space = rest.find(' ');
    const std::string name(rest.substr(0, space));
    const std::vector<Arg> args = ReadArgs(space == std::string_view::npos ? std::string_view() : rest.substr(space + 1));
    if (line[0] == 'n' && scriptable != nullptr) CallScriptable(scriptable, name, args);
    if (line[0] == 'x' || line[0] == 'p') CallControl(*control, name, args, line[0] == 'p');
    PumpMessages();
  }

  control->Release();
  // NPP_Destroy's work: the engine forgets the window (its stations and pipes go with it).
  plugin->Client().ReleaseEngine();
  PumpMessages();
  g_plugin = nullptr;
  plugin->DeleteWhenIdle();
  RemovePluginLogs();
  return 0;
}
