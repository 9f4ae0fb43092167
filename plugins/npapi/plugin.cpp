// CPlugin: construction with its log, initialisation on the first window, the window procedure, deferred
// creation, page events as calls of page functions, and destruction that waits for the outermost dispatch.
#include "plugins/npapi/plugin.h"

#include <cstdio>

#include "core/data_directory.h"
#include "core/text_convert.h"
#include "platform/desktop.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "platform/x11/x11_display.h"
#include "plugins/npapi/browser.h"
#include "plugins/npapi/scriptable_object.h"

namespace npapi {

using plugins::PageEventId;

// The position here is the slot number in m_handlers, and Handler turns it into the page
// function's name. An entry too many fails to compile, but one too few would leave a zero-valued
// id at the end, so change kHandlerCount along with the list.
const std::array<PageEventId, kHandlerCount> kHandlerEvents{
    PageEventId::OnPomlyInit,          PageEventId::OnPomlyLMouseDown,     PageEventId::OnPomlyLMouseUp,
    PageEventId::OnPomlyLMouseDbClick, PageEventId::OnPomlyRMouseUp,       PageEventId::OnPomlyRMouseDown,
    PageEventId::OnPomlyRMouseDbClick, PageEventId::OnPomlyMMouseUp,       PageEventId::OnPomlyMMouseDown,
    PageEventId::OnPomlyMMouseDbClick, PageEventId::OnPomlyMouseMove,      PageEventId::OnPomlyMouseWheelUp,
    PageEventId::OnPomlyMouseWheelDown, PageEventId::OnPomlyLoadFinish,    PageEventId::OnPomlyVarChange,
    PageEventId::OnPomlyKeyboard,      PageEventId::OnPomlyUserScript,     PageEventId::OnPomlyConnected,
    PageEventId::OnPomlyDisconnected,  PageEventId::OnPomlyError,          PageEventId::OnPomlyStatus,
    PageEventId::OnPomlyServerCommand, PageEventId::OnPomlyPublish,        PageEventId::OnPomlyTimelineTrigger,
};

namespace {

constexpr const char* kWindowClass = "npPomlyWindow";
// A parent chain that loops must not hang the browser.
constexpr int kMaxAncestorSteps = 64;

// Reads leading digits and stops at the first other character: "12px" gives 12, while "-5" and an
// empty text give 0. A value past 32 bits is held at the maximum, so "4294967296" gives
// 4294967295. The check after each digit also keeps the 64-bit sum from overflowing, however long
// the text is.
uint32_t ReadUnsigned(const char* text) {
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

// Pads to eight digits, so 0x1A2B becomes "00001A2B".
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

NPVariant NullVariant() {
  NPVariant v;
  v.type = NPVariantType_Null;
  v.value.objectValue = nullptr;
  return v;
}

}  // namespace

EmbedParameters ReadEmbedParameters(int16_t argc, char* const* argn, char* const* argv) {
  EmbedParameters parameters;
  for (int16_t i = 0; i < argc; ++i) {
    // An attribute without a name or value is passed over, which leaves the default or an earlier
    // value in place.
    if (argn == nullptr || argv == nullptr || argn[i] == nullptr || argv[i] == nullptr) continue;
    const std::string_view name = argn[i];
    if (name == "file") parameters.file = Utf8CharsToWide(argv[i]);
    else if (name == "server") parameters.server = Utf8CharsToWide(argv[i]);
    else if (name == "channel") parameters.channel = ReadUnsigned(argv[i]);
    else if (name == "width") parameters.width = ReadUnsigned(argv[i]);
    else if (name == "height") parameters.height = ReadUnsigned(argv[i]);
  }
  return parameters;
}

// m_log is declared before m_client and so is built first and destroyed last; the client, which
// receives *this as its host, can reach the log through AttachLog for its whole life. Keep that
// order of the members.
CPlugin::CPlugin(NPP instance, const EmbedParameters& parameters, plugins::EngineBinding binding)
    : m_instance(instance), m_client(*this, plugins::kNetscapeHost, std::move(binding)) {
  m_handlers.fill(NullVariant());
  m_log.Open(InitDataDirectory(), platform::NowUtc());
  m_log.Line("nppomly opened");
  const char* agent = Browser().uagent ? Browser().uagent(instance) : nullptr;
  m_log.Line(agent != nullptr ? agent : "");
  m_client.SetStartFile(parameters.file);
  m_client.SetStartServer(parameters.server);
  m_client.SetChannel(parameters.channel);
  m_client.SetSize(parameters.width, parameters.height);
  // OnCreate goes on only while the client is closed, so this is what lets the first
  // WM_PLUGIN_CREATE through.
  m_client.SetClosed(true);
}

// The scriptable object is released here and not in Shutdown, because a page call may still be
// running after Shutdown; deletion waits for that call to return.
CPlugin::~CPlugin() {
  m_log.Close();
  if (m_scriptable != nullptr && Browser().releaseobject) Browser().releaseobject(m_scriptable);
}

// Takes the window, reads the page's window object, subclasses, fills the handler cache and posts
// the creation message, in that order. A failure to get a window returns false before anything is
// subclassed; a failure to get the window object does not stop it.
bool CPlugin::Init(NPWindow* window) {
  m_log.Line("CPlugin::init(NPWindow* pNPWindow) 14.44");
  if (window == nullptr) {
    m_log.Line("error: pNPWindow == NULL");
    m_log.Close();
    return false;
  }
  platform::HWND hwnd = 0;
  if (window->ws_info != nullptr) {
    // An X11 browser: the plug-in's own window, bound to the browser's X window, shows there with the engine's
    // drawing window inside it.
    platform::WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = &platform::DefWindowProc;
    windowClass.lpszClassName = kWindowClass;
    // The result is not read: if the class cannot be used, CreateWindowEx returns 0 and the check
    // below ends Init.
    platform::RegisterClassEx(windowClass);
    // Shown from the start, as the browser shows its X window: the first paint fills it.
    hwnd = platform::CreateWindowEx(0, kWindowClass, "npPomly", platform::WS_VISIBLE, 0, 0,
                                    static_cast<int>(window->width), static_cast<int>(window->height), 0);
    if (hwnd != 0 &&
        !platform::x11::BindWindow(hwnd, static_cast<platform::x11::NativeWindow>(reinterpret_cast<uintptr_t>(window->window)))) {
      // A window that could not be bound is destroyed at once, since m_ownsWindow stays false and
      // Shutdown would leave it alone.
      platform::DestroyWindow(hwnd);
      hwnd = 0;
    }
    m_ownsWindow = hwnd != 0;
  } else {
    const uintptr_t handle = reinterpret_cast<uintptr_t>(window->window);
    // The range is tested before the cast, so that a value such as 0x100000005 is refused and not
    // cut down to handle 5, which may be another window.
    if (handle <= 0xFFFFFFFFu && platform::IsWindow(static_cast<platform::HWND>(handle))) {
      hwnd = static_cast<platform::HWND>(handle);
    }
  }
  if (hwnd == 0) {
    m_log.Line("error: m_hWnd == NULL");
    m_log.Close();
    return false;
  }
  m_window = window;
  // Must be set before the subclassing below, because WindowProcedure ignores a plug-in whose
  // m_hwnd differs from the window it was called for.
  m_hwnd = hwnd;
  m_log.Line("HWND = " + Hex(hwnd));
  m_log.Line("width = " + std::to_string(window->width));
  m_log.Line("height = " + std::to_string(window->height));

  if (Browser().getvalue == nullptr ||
      Browser().getvalue(m_instance, NPNVWindowNPObject, &m_windowObject) != NPERR_NO_ERROR) {
    // Without the window object Handler returns null for a slot that is not cached, so the engine
    // still runs but page events go nowhere.
    m_windowObject = nullptr;
    platform::MessageBox(0, "initial plugin script error!", "error", platform::MB_OK);
  }

  m_previousProcedure = reinterpret_cast<platform::WNDPROC>(
      platform::SetWindowLongPtr(hwnd, platform::GWLP_WNDPROC, reinterpret_cast<platform::LONG_PTR>(&WindowProcedure)));
  // Until this is stored, WindowProcedure finds no plug-in and passes messages to DefWindowProc.
  platform::SetWindowLongPtr(hwnd, platform::GWLP_USERDATA, reinterpret_cast<platform::LONG_PTR>(this));

  m_initialised = true;
  // Called only to fill the cache; a function the page has not defined yet is looked up again when
  // its event is raised.
  for (size_t slot = 0; slot < kHandlerCount; ++slot) Handler(slot);
  m_log.Line("CPlugin::init() done");
  // Posted and not called directly, so the engine is attached from the message loop, after Init
  // has returned.
  platform::PostMessage(hwnd, WM_PLUGIN_CREATE, 0, 0);
  return true;
}

// Gives a borrowed pointer to the page function for a slot, or null. Only an object is kept: once
// found, a function stays in use even if the page later assigns another to that name, while a
// missing one is asked for on each event.
NPObject* CPlugin::Handler(size_t slot) {
  NPVariant& handler = m_handlers[slot];
  if (handler.type == NPVariantType_Object) return handler.value.objectValue;
  // Whatever non-object value the last lookup left, a string for example, is released before
  // getproperty overwrites it.
  ReleaseVariant(handler);
  if (m_windowObject == nullptr || Browser().getproperty == nullptr || Browser().getstringidentifier == nullptr) {
    return nullptr;
  }
  const std::string name(plugins::PageEventName(kHandlerEvents[slot]));
  const NPIdentifier id = Browser().getstringidentifier(name.c_str());
  if (!Browser().getproperty(m_instance, m_windowObject, id, &handler)) {
    handler = NullVariant();
    return nullptr;
  }
  return handler.type == NPVariantType_Object ? handler.value.objectValue : nullptr;
}

NPObject* CPlugin::ScriptableObject() {
  if (m_scriptable == nullptr && Browser().createobject != nullptr) {
    m_scriptable = Browser().createobject(m_instance, ScriptableClass());
  }
  return m_scriptable;
}

void CPlugin::AttachLog(std::string_view line, bool endLine) {
  if (endLine) {
    m_log.Line(line);
  } else {
    m_log.Text(line);
  }
}

// Calls the page function for an event with the scriptable object as first argument and the
// event's data after it. The function runs inside this call and may shut the plug-in down, so
// after the call only the local handler and result are used.
void CPlugin::RaiseEvent(const plugins::PageEvent& event) {
  size_t slot = kHandlerCount;
  for (size_t i = 0; i < kHandlerCount; ++i) {
    if (kHandlerEvents[i] == event.id) slot = i;
  }
  if (slot == kHandlerCount || Browser().invokeDefault == nullptr) return;
  NPObject* handler = Handler(slot);
  if (handler == nullptr) return;
  // The handler is held for the call: a page that removes the plug-in releases the cache meanwhile.
  if (Browser().retainobject) Browser().retainobject(handler);

  std::vector<NPVariant> args;
  std::vector<std::string> texts;  // the UTF-8 fields, alive for the call
  NPVariant self;
  self.type = NPVariantType_Object;
  self.value.objectValue = ScriptableObject();
  // Null takes the object's place so that the later arguments keep their positions.
  if (self.value.objectValue == nullptr) self = NullVariant();
  args.push_back(self);
  switch (event.kind) {
    case plugins::PageEventKind::Pointer:
      // A pointer event at (10, 20) reaches the page as three arguments: the plug-in object, 10
      // and 20.
      for (int32_t v : {event.x, event.y}) {
        NPVariant n;
        n.type = NPVariantType_Int32;
        n.value.intValue = v;
        args.push_back(n);
      }
      break;
    case plugins::PageEventKind::Number: {
      NPVariant n;
      if (event.id == PageEventId::OnPomlyKeyboard) {
        n.type = NPVariantType_Int32;
        n.value.intValue = static_cast<int32_t>(event.number);
      } else {
        n.type = NPVariantType_Double;  // a station id is unsigned: past 2^31 it is no 32-bit integer
        // 3000000000 arrives as that number; as an Int32 the page would see -1294967296.
        n.value.doubleValue = static_cast<double>(event.number);
      }
      args.push_back(n);
      break;
    }
    case plugins::PageEventKind::Fields: {
      // This host passes the error's code and text only.
      const size_t count = event.id == PageEventId::OnPomlyError ? 2 : event.fields.size();
      texts.reserve(count);
      for (size_t i = 0; i < count && i < event.fields.size(); ++i) texts.push_back(WideToUtf8(event.fields[i]));
      // The pointers are taken only after texts is complete: growth of the vector moves its
      // strings, and a short string keeps its characters inside itself, so an earlier c_str()
      // could be left dangling.
      for (const std::string& text : texts) {
        NPVariant s;
        s.type = NPVariantType_String;
        s.value.stringValue.UTF8Characters = text.c_str();
        s.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
        args.push_back(s);
      }
      break;
    }
    case plugins::PageEventKind::None: break;
  }
  NPVariant result;
  result.type = NPVariantType_Void;
  // The page function's return value is not used, but it is released because it may hold a string
  // or an object. After a failed call there is no result to release.
  if (Browser().invokeDefault(m_instance, handler, args.data(), static_cast<uint32_t>(args.size()), &result)) {
    ReleaseVariant(result);
  }
  if (Browser().releaseobject) Browser().releaseobject(handler);
}

// Enter and Leave bracket the handling so that a page handler can end the plug-in without freeing
// it underfoot. Leave may delete the plug-in, so the result is kept in a local and nothing touches
// plugin afterwards.
platform::LRESULT CPlugin::WindowProcedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                           platform::LPARAM lParam) {
  auto* plugin = reinterpret_cast<CPlugin*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
  if (plugin == nullptr || plugin->m_hwnd != hwnd) return platform::DefWindowProc(hwnd, message, wParam, lParam);
  plugin->Enter();
  const platform::LRESULT result = plugin->HandleMessage(message, wParam, lParam);
  plugin->Leave();
  return result;
}

platform::LRESULT CPlugin::HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
  // Copied because a handler may run Shutdown, which sets m_hwnd to 0 before DefWindowProc is
  // reached below.
  const platform::HWND hwnd = m_hwnd;
  switch (message) {
    case platform::WM_SIZE:
      // Width is in the low 16 bits and height in the high 16: 0x012C0190 means 400 by 300.
      m_client.OnSize(static_cast<uint32_t>(lParam) & 0xFFFFu, (static_cast<uint32_t>(lParam) >> 16) & 0xFFFFu);
      return 0;
    case platform::WM_PAINT:
      m_client.OnPaint();
      m_client.WatchWindowRect();
      return platform::DefWindowProc(hwnd, message, wParam, lParam);
    // A nonzero answer says the background is done, so it is not filled before the engine's
    // picture is drawn.
    case platform::WM_ERASEBKGND: return 1;
    case platform::WM_CHAR: m_client.OnChar(wParam, lParam); return 0;
    case platform::WM_MOUSEWHEEL: m_client.OnMouseWheel(wParam, lParam); return 0;
    case WM_PLUGIN_CREATE: OnCreate(); return 0;
    case WM_PLUGIN_RELEASE:
      if (m_client.Ready()) m_client.ReleaseEngine();
      return 0;
    default: break;
  }
  // The decoder-metadata message raises no page event here, but it is fetched and unlocked like the others:
  // without the unlock the engine holds back every later event of every window.
  if (m_client.HandleEngineMessage(message, wParam, lParam)) return 0;
  // The engine message may have run a page handler that ended the plug-in; with deletion pending
  // the client is no longer asked to follow the window.
  if (!m_deletePending) m_client.WatchWindowRect();
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

void CPlugin::OnCreate() {
  m_log.Line("CPlugin::OnCreate() Call");
  // A second creation message finds the client open and changes nothing.
  if (!m_client.Closed() || m_hwnd == 0) {
    m_log.Line("CPlugin::OnCreate() End");
    return;
  }
  const platform::HWND parent = platform::GetParent(m_hwnd);
  m_client.SetWindow(m_hwnd, parent);
  m_client.SetClosed(false);
  platform::HWND ancestor = parent;
  m_log.Line("m_htmlHwnd = " + Hex(ancestor));
  m_log.Line(std::string("m_htmlHwnd is ") + (platform::IsWindow(ancestor) ? "window." : "not window."));
  // Only writes the parent chain to the log. At least three rounds run even when the chain has
  // ended: with no parent at all, 00000000 is logged three more times.
  for (int steps = 0; steps < kMaxAncestorSteps && (ancestor != 0 || steps < 3); ++steps) {
    m_log.Line("GetParent() again.");
    ancestor = ancestor != 0 ? platform::GetParent(ancestor) : 0;
    m_log.Line("m_htmlHwnd = " + Hex(ancestor));
    m_log.Line(std::string("m_htmlHwnd is ") + (platform::IsWindow(ancestor) ? "window." : "not window."));
  }
  m_client.AttachEngine();
  // Raised after AttachEngine, so a page function that calls back into the plug-in finds the
  // client already open and the attach done.
  if (m_client.WantsInitEvent()) {
    plugins::PageEvent init;
    init.id = PageEventId::OnPomlyInit;
    RaiseEvent(init);
  }
  m_log.Line("CPlugin::OnCreate() End");
}

void CPlugin::ReleaseBrowserObjects() {
  for (NPVariant& handler : m_handlers) ReleaseVariant(handler);
  if (m_windowObject != nullptr && Browser().releaseobject) Browser().releaseobject(m_windowObject);
  // Cleared so that Handler cannot ask a released object for a function during a later event.
  m_windowObject = nullptr;
}

// Releases the engine while its window still exists, then gives back the window, then the
// browser's objects. A second call skips the window part because m_hwnd is 0 by then.
void CPlugin::Shutdown() {
  m_client.ReleaseEngine();
  if (m_hwnd != 0) {
    // The old procedure is restored only if the window still points to this plug-in; otherwise
    // someone else has taken the slot and it is left alone.
    if (platform::GetWindowLongPtr(m_hwnd, platform::GWLP_USERDATA) == reinterpret_cast<platform::LONG_PTR>(this)) {
      platform::SetWindowLongPtr(m_hwnd, platform::GWLP_USERDATA, 0);
      if (m_previousProcedure != nullptr) {
        platform::SetWindowLongPtr(m_hwnd, platform::GWLP_WNDPROC,
                                   reinterpret_cast<platform::LONG_PTR>(m_previousProcedure));
      }
    }
    // Comes after the procedure is restored, so the messages sent during destruction do not reach
    // this plug-in.
    if (m_ownsWindow) platform::DestroyWindow(m_hwnd);
  }
  m_hwnd = 0;
  m_window = nullptr;
  m_initialised = false;
  ReleaseBrowserObjects();
  m_log.Line("nppomly closed");
  m_log.Close();
}

// The caller must not use the plug-in after this returns, as it may already be gone.
void CPlugin::DeleteWhenIdle() {
  if (m_busy > 0 || m_client.DispatchDepth() > 0) {
    m_deletePending = true;
    return;
  }
  delete this;
}

// If a window message (m_busy 1) leads to a page call into the plug-in (2) that ends it, the inner
// Leave brings the count to 1 and keeps the object, and the outer one reaches 0 and deletes it.
// Each Enter needs exactly one Leave, and a caller must not touch the object after it.
void CPlugin::Leave() {
  if (--m_busy == 0 && m_deletePending && m_client.DispatchDepth() == 0) delete this;
}

}  // namespace npapi
