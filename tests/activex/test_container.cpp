// The test container's site, property bag, event sink, message pump, and its in-memory streams and storages.
#include "tests/activex/test_container.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/gcc_false_positive.h"
#include "core/text_convert.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "platform/x11/x11_display.h"

namespace activex_test {

namespace {

// Plays the host of an ActiveX control for tests. Container creates the control from its ProgID,
// loads a PropertyBag into it, activates it in a window and later closes it; Create must succeed
// before the other steps that use the control. Calls go out through Invoke, and events come back
// through EventSink, which stores them as text made by Show. The bag, streams, storage and site
// report constant reference counts, so the test that declares them decides how long they live and
// must keep them alive while the control uses them.
platform::LRESULT SiteProcedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                platform::LPARAM lParam) {
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

std::string ControlLibraryPath() {
  const char* tools = std::getenv("POMLY_TOOLS_DIR");
  // Without the variable the path is relative to the current directory: ./../plugins/libPomlyX.so.
  return std::string(tools != nullptr ? tools : ".") + "/../plugins/libPomlyX.so";
}

bool ControlLibrary::Open() { return m_library.Open(ControlLibraryPath()); }

platform::HRESULT ControlLibrary::Register() {
  auto fn = m_library.Function<platform::DllRegisterServerFn>("DllRegisterServer");
  // A library without this export answers E_FAIL, which a test cannot tell from the export itself
  // returning E_FAIL.
  return fn != nullptr ? fn() : platform::E_FAIL;
}

platform::HRESULT ControlLibrary::Unregister() {
  auto fn = m_library.Function<platform::DllUnregisterServerFn>("DllUnregisterServer");
  return fn != nullptr ? fn() : platform::E_FAIL;
}

platform::HRESULT ControlLibrary::CanUnloadNow() {
  auto fn = m_library.Function<platform::DllCanUnloadNowFn>("DllCanUnloadNow");
  return fn != nullptr ? fn() : platform::E_FAIL;
}

platform::VARIANT U4(uint32_t value) {
  platform::VARIANT v;
  v.vt = platform::VT_UI4;
  v.ulVal = value;
  return v;
}

platform::VARIANT I2(int16_t value) {
  platform::VARIANT v;
  v.vt = platform::VT_I2;
  v.iVal = value;
  return v;
}

platform::VARIANT I4(int32_t value) {
  platform::VARIANT v;
  v.vt = platform::VT_I4;
  v.lVal = value;
  return v;
}

platform::VARIANT R4(float value) {
  platform::VARIANT v;
  v.vt = platform::VT_R4;
  v.fltVal = value;
  return v;
}

platform::VARIANT R8(double value) {
  platform::VARIANT v;
  v.vt = platform::VT_R8;
  v.dblVal = value;
  return v;
}

platform::VARIANT Str(const std::string& utf8) {
  platform::VARIANT v;
  v.vt = platform::VT_BSTR;
  // The variant carries a newly made BSTR, so it has to be cleared by whoever ends up with it;
  // CallById does that for its arguments.
  v.bstrVal = Utf8ToBstr(utf8);
  return v;
}

// Tests compare against this exact text. Floating values go through std::to_string and so have six
// decimals: 1.5 becomes 1.500000. The quotes keep the string '5' apart from the number 5, and no
// kind yields an empty text, which EventSink::Of relies on.
std::string Show(const platform::VARIANT& value) {
  // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
  // temporary string (GCC bug 105329); the two never overlap.
  POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
  switch (value.vt) {
    case platform::VT_EMPTY: return "<empty>";
    case platform::VT_I4: return std::to_string(value.lVal);
    case platform::VT_UI4: return std::to_string(value.ulVal);
    case platform::VT_UI1: return std::to_string(value.bVal);
    case platform::VT_I8: return std::to_string(value.llVal);
    case platform::VT_R4: return std::to_string(value.fltVal);
    case platform::VT_R8: return std::to_string(value.dblVal);
    case platform::VT_BOOL: return value.boolVal ? "true" : "false";
    case platform::VT_BSTR: return value.bstrVal == nullptr ? "<null>" : "'" + BstrToUtf8(value.bstrVal) + "'";
    // A kind without a case above shows its type number, so an unexpected variant is visible in a
    // failed comparison instead of being lost.
    default: return "<vt " + std::to_string(value.vt) + ">";
  }
  POMLY_GCC_FALSE_POSITIVE_END
}

// ---- PropertyBag ----

platform::HRESULT PropertyBag::QueryInterface(platform::REFIID iid, void** object) {
  if (iid == platform::IID_IUnknown || iid == platform::IID_IPropertyBag) {
    *object = static_cast<platform::IPropertyBag*>(this);
    // No AddRef is needed here, as this object's count is a constant and never frees it.
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

platform::HRESULT PropertyBag::Read(const char16_t* name, platform::VARIANT* value, platform::IErrorLog*) {
  if (name == nullptr || value == nullptr) return platform::E_POINTER;
  auto found = m_params.find(WideToUtf8(name));
  if (found == m_params.end()) return platform::E_INVALIDARG;
  // The incoming vt is the caller's request and must be read before *value is overwritten. Only
  // VT_UI4 is treated specially; any other request gets the text as a string.
  const platform::VARTYPE wanted = value->vt;
  if (wanted == platform::VT_UI4) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(found->second.c_str(), &end, 10);
    // The whole text must be a number: "12" gives 12, while "12px" stops at the p and is a type
    // mismatch, as is an empty text.
    if (found->second.empty() || *end != '\0') return platform::DISP_E_TYPEMISMATCH;
    *value = U4(static_cast<uint32_t>(number));
    return platform::S_OK;
  }
  *value = Str(found->second);
  return platform::S_OK;
}

platform::HRESULT PropertyBag::Write(const char16_t* name, platform::VARIANT* value) {
  if (name == nullptr || value == nullptr) return platform::E_POINTER;
  // Stored apart from m_params, so a written value is not seen by a later Read; writing a name
  // again replaces its text.
  written[WideToUtf8(name)] = Show(*value);
  return platform::S_OK;
}

// ---- EventSink ----

platform::HRESULT EventSink::QueryInterface(platform::REFIID iid, void** object) {
  if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == DIID__IQelJEXControlEvents) {
    *object = static_cast<platform::IDispatch*>(this);
    // Unlike the bag and the streams, this sink really counts, so a test can detect a reference
    // that is never given back.
    AddRef();
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

// Sinks live on the test's stack; the count only shows that references are balanced.
uint32_t EventSink::Release() { return m_refs.Drop(); }

platform::HRESULT EventSink::GetTypeInfoCount(uint32_t* count) {
  *count = 0;
  return platform::S_OK;
}

platform::HRESULT EventSink::GetIDsOfNames(platform::REFIID, const char16_t* const*, uint32_t, platform::LCID,
                                           platform::DISPID*) {
  // Events reach the sink by DISPID alone, so it offers no lookup of names.
  return platform::E_NOTIMPL;
}

platform::HRESULT EventSink::Invoke(platform::DISPID id, platform::REFIID, platform::LCID lcid, uint16_t flags,
                                    platform::DISPPARAMS* params, platform::VARIANT*, void*, uint32_t*) {
  FiredEvent event{id, {}, flags, lcid};
  // COM passes arguments last first, so walking down from cArgs restores the declared order. The
  // index is i - 1 because the unsigned counter has to stop at 0.
  for (uint32_t i = params->cArgs; i > 0; --i) event.args.push_back(Show(params->rgvarg[i - 1]));
  events.push_back(event);
  // Runs after the event is stored, so a handler already finds it in events. It gets the local
  // copy, which stays valid even if the handler causes further events and the vector reallocates.
  if (onEvent) onEvent(event);
  return platform::S_OK;
}

std::vector<std::string> EventSink::Of(platform::DISPID dispid) const {
  std::vector<std::string> found;
  for (const FiredEvent& event : events) {
    if (event.dispid != dispid) continue;
    std::string joined;
    // An empty joined text means this is the first argument, because Show never returns an empty
    // string. The arguments 1 and "a" become 1,'a'. An event without arguments adds an empty
    // string, so the size of the result is still the number of events.
    for (const std::string& arg : event.args) joined += (joined.empty() ? "" : ",") + arg;
    found.push_back(joined);
  }
  return found;
}

// ---- Container ----

Container::Container() {
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = SiteProcedure;
  windowClass.lpszClassName = "ActiveXTestSite";
  platform::RegisterClassEx(windowClass);
  m_window = platform::CreateWindowEx(0, "ActiveXTestSite", "page", platform::WS_VISIBLE, 0, 0, 800, 600, 0);
  // The position GetWindowContext reports until Activate sets another.
  m_pos = platform::RECT{0, 0, 300, 200};
}

Container::~Container() {
  // The control goes first, since Activate gave it m_window as its parent window.
  Close();
  if (m_window != 0) platform::DestroyWindow(m_window);
}

bool Container::ShowIn(unsigned long xWindow, int width, int height) {
  // The window takes the X window's size before the two are bound.
  platform::MoveWindow(m_window, 0, 0, width, height, true);
  return platform::x11::BindWindow(m_window, xWindow);
}

// On success m_control owns one reference, which Close releases. Call it only while no control is
// held, because the pointer is simply overwritten.
platform::HRESULT Container::Create() {
  platform::CLSID clsid;
  platform::HRESULT hr = platform::CLSIDFromProgID(u"QelJEXX.QelJEXControl", &clsid);
  if (platform::FAILED(hr)) return hr;
  return platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, IID_IQelJEXControl,
                                    reinterpret_cast<void**>(&m_control));
}

platform::HRESULT Container::LoadBag(PropertyBag& bag) {
  platform::IPersistPropertyBag* persist = nullptr;
  platform::HRESULT hr = m_control->QueryInterface(platform::IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist));
  if (platform::FAILED(hr)) return hr;
  // The control is put into its initial state before the bag is loaded; only the result of Load is
  // reported.
  persist->InitNew();
  hr = persist->Load(&bag, nullptr);
  persist->Release();
  return hr;
}

platform::HRESULT Container::Activate(const platform::RECT& pos) {
  // Stored before DoVerb because the control may ask for it through GetWindowContext while it
  // activates.
  m_pos = pos;
  platform::IOleObject* object = nullptr;
  platform::HRESULT hr = m_control->QueryInterface(platform::IID_IOleObject, reinterpret_cast<void**>(&object));
  if (platform::FAILED(hr)) return hr;
  // The site must be set before the verb, as in-place activation works through the site's
  // interfaces. If it is refused, the verb is skipped and that result is returned.
  hr = object->SetClientSite(this);
  if (platform::SUCCEEDED(hr)) {
    hr = object->DoVerb(platform::OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, m_window, &m_pos);
  }
  object->Release();
  return hr;
}

platform::HRESULT Container::Advise(EventSink& sink, uint32_t* cookie) {
  platform::IConnectionPointContainer* points = nullptr;
  platform::HRESULT hr =
      m_control->QueryInterface(platform::IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
  if (platform::FAILED(hr)) return hr;
  platform::IConnectionPoint* point = nullptr;
  hr = points->FindConnectionPoint(DIID__IQelJEXControlEvents, &point);
  // The container is needed only to find the point, so it is released before the result is
  // checked, which covers both outcomes.
  points->Release();
  if (platform::FAILED(hr)) return hr;
  uint32_t given = 0;
  hr = point->Advise(&sink, &given);
  point->Release();
  // Also written when the point refuses the sink, in which case it is 0 unless the point set it.
  // If an earlier step fails, the caller's cookie is left untouched.
  if (cookie != nullptr) *cookie = given;
  return hr;
}

platform::HRESULT Container::Unadvise(uint32_t cookie) {
  platform::IConnectionPointContainer* points = nullptr;
  platform::HRESULT hr =
      m_control->QueryInterface(platform::IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
  if (platform::FAILED(hr)) return hr;
  platform::IConnectionPoint* point = nullptr;
  hr = points->FindConnectionPoint(DIID__IQelJEXControlEvents, &point);
  points->Release();
  if (platform::FAILED(hr)) return hr;
  // Takes the cookie that Advise gave out for this same event interface.
  hr = point->Unadvise(cookie);
  point->Release();
  return hr;
}

platform::HRESULT Container::CallById(platform::DISPID dispid, std::vector<platform::VARIANT> args,
                                      platform::VARIANT* result, uint32_t* argError) {
  // Invoke expects the last argument first: a call with (1, 2, 3) puts 3 in rgvarg[0]. An argument
  // index reported through argError therefore counts in this reversed order.
  std::vector<platform::VARIANT> reversed(args.rbegin(), args.rend());
  platform::DISPPARAMS params;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<uint32_t>(reversed.size());
  const platform::HRESULT hr = m_control->Invoke(dispid, platform::GUID_NULL, platform::LOCALE_USER_DEFAULT,
                                                 platform::DISPATCH_METHOD, &params, result, nullptr, argError);
  // The arguments are cleared here whether or not the call succeeded, and only after Invoke has
  // finished reading them. The result is left to the caller.
  for (platform::VARIANT& arg : args) platform::VariantClear(&arg);
  return hr;
}

platform::HRESULT Container::CallByName(const std::u16string& name, std::vector<platform::VARIANT> args,
                                        platform::VARIANT* result) {
  const char16_t* names[] = {name.c_str()};
  platform::DISPID dispid = 0;
  const platform::HRESULT hr = m_control->GetIDsOfNames(platform::GUID_NULL, names, 1, 0, &dispid);
  if (platform::FAILED(hr)) {
    // CallById is not reached on this path, so its clearing of the arguments has to be done here.
    for (platform::VARIANT& arg : args) platform::VariantClear(&arg);
    return hr;
  }
  return CallById(dispid, std::move(args), result);
}

platform::HWND Container::ControlWindow() const {
  if (m_control == nullptr) return 0;
  platform::IOleInPlaceObject* inPlace = nullptr;
  if (platform::FAILED(m_control->QueryInterface(platform::IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    return 0;
  }
  // Stays 0 if GetWindow fails without writing, so callers get 0 whenever there is no window to
  // report.
  platform::HWND hwnd = 0;
  inPlace->GetWindow(&hwnd);
  inPlace->Release();
  return hwnd;
}

// Drains the queue, tests done, then tests the time, in that order. Even a limit of zero therefore
// dispatches waiting messages and checks done once, and a condition met by the last messages still
// counts as success. The steady clock keeps the limit independent of changes to the system time.
bool Container::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, 0, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&msg);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // A short pause keeps the wait from using a full processor while other threads or processes
    // work.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Container::Pump(std::chrono::milliseconds forHow) {
  // A condition that never holds makes the loop run for the whole time.
  PumpUntil([] { return false; }, forHow);
}

void Container::Close() {
  // Makes a second call harmless, such as the destructor's after a test has closed the control
  // itself.
  if (m_control == nullptr) return;
  platform::IOleObject* object = nullptr;
  if (platform::SUCCEEDED(m_control->QueryInterface(platform::IID_IOleObject, reinterpret_cast<void**>(&object)))) {
    object->Close(platform::OLECLOSE_NOSAVE);
    // The site is taken away only after Close, so the control can still report its deactivation to
    // it.
    object->SetClientSite(nullptr);
    object->Release();
  }
  // m_control is already null when the release runs, so code reentered from it finds no control
  // instead of one being destroyed.
  std::exchange(m_control, nullptr)->Release();
}

platform::HRESULT Container::QueryInterface(platform::REFIID iid, void** object) {
  // Both base interfaces derive from IUnknown, so the cast must name one. IUnknown is always
  // answered through IOleClientSite, which gives the object a single identity as COM requires.
  if (iid == platform::IID_IUnknown || iid == platform::IID_IOleClientSite) {
    *object = static_cast<platform::IOleClientSite*>(this);
    return platform::S_OK;
  }
  // IOleInPlaceSite extends IOleWindow, so one pointer serves both.
  if (iid == platform::IID_IOleWindow || iid == platform::IID_IOleInPlaceSite) {
    *object = static_cast<platform::IOleInPlaceSite*>(this);
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

platform::HRESULT Container::GetWindow(platform::HWND* hwnd) {
  *hwnd = m_window;
  return platform::S_OK;
}

platform::HRESULT Container::OnInPlaceActivate() {
  // Counted so that a test can match activations with deactivations.
  ++inPlaceActivations;
  return platform::S_OK;
}

platform::HRESULT Container::OnInPlaceDeactivate() {
  ++inPlaceDeactivations;
  return platform::S_OK;
}

// Reports no frame or document window, and a clip equal to the position, so the control's whole
// rectangle is visible.
platform::HRESULT Container::GetWindowContext(void** frame, void** document, platform::RECT* pos,
                                              platform::RECT* clip, void*) {
  *frame = nullptr;
  *document = nullptr;
  *pos = m_pos;
  *clip = m_pos;
  return platform::S_OK;
}

// ---- In-memory stream and storage ----

platform::HRESULT MemoryStream::QueryInterface(platform::REFIID iid, void** object) {
  if (iid == platform::IID_IUnknown || iid == platform::IID_ISequentialStream || iid == platform::IID_IStream) {
    *object = static_cast<platform::IStream*>(this);
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

platform::HRESULT MemoryStream::Read(void* buffer, uint32_t size, uint32_t* done) {
  // Seek may leave the position beyond the end; the check keeps the unsigned subtraction from
  // wrapping, and nothing is left to read.
  const size_t left = position < bytes.size() ? bytes.size() - position : 0;
  // A short read still succeeds: with 10 bytes and position 8, a request for 4 copies 2 and
  // reports 2 through done.
  const size_t count = std::min<size_t>(size, left);
  if (count != 0) std::memcpy(buffer, bytes.data() + position, count);
  position += count;
  if (done != nullptr) *done = static_cast<uint32_t>(count);
  return platform::S_OK;
}

platform::HRESULT MemoryStream::Write(const void* buffer, uint32_t size, uint32_t* done) {
  // Grows only as far as needed: writing 4 bytes at position 8 of 10 makes 12. Bytes before the
  // end are overwritten, and a gap left by seeking past the end is filled with zeros.
  if (position + size > bytes.size()) bytes.resize(position + size);
  if (size != 0) std::memcpy(bytes.data() + position, buffer, size);
  position += size;
  if (done != nullptr) *done = size;
  return platform::S_OK;
}

platform::HRESULT MemoryStream::Seek(int64_t move, uint32_t origin, uint64_t* at) {
  const int64_t base = origin == platform::STREAM_SEEK_SET   ? 0
                       : origin == platform::STREAM_SEEK_CUR ? static_cast<int64_t>(position)
                                                             : static_cast<int64_t>(bytes.size());
  // A target before the start is refused and the position stays as it was. A target past the end
  // is accepted and does not change the size.
  if (base + move < 0) return platform::STG_E_INVALIDPOINTER;
  position = static_cast<size_t>(base + move);
  if (at != nullptr) *at = position;
  return platform::S_OK;
}

platform::HRESULT MemoryStream::SetSize(uint64_t size) {
  // The position is not moved, so after shrinking it can lie past the end, which Read and Write
  // both handle.
  bytes.resize(size);
  return platform::S_OK;
}

platform::HRESULT MemoryStorage::QueryInterface(platform::REFIID iid, void** object) {
  if (iid == platform::IID_IUnknown || iid == platform::IID_IStorage) {
    *object = static_cast<platform::IStorage*>(this);
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

platform::HRESULT MemoryStorage::CreateStream(const char16_t* name, uint32_t mode, uint32_t, uint32_t,
                                              platform::IStream** stream) {
  *stream = nullptr;
  auto& slot = streams[name];
  // A name seen for the first time has just received an empty slot from the lookup, so it passes
  // this check and is filled below.
  if (slot && (mode & platform::STGM_CREATE) == 0) return platform::STG_E_FILEALREADYEXISTS;
  // Replacing a stream destroys the old one, so pointers handed out for that name earlier become
  // invalid. The storage owns its streams; a caller's Release does not free them.
  slot = std::make_unique<MemoryStream>();
  *stream = slot.get();
  return platform::S_OK;
}

platform::HRESULT MemoryStorage::OpenStream(const char16_t* name, void*, uint32_t, uint32_t,
                                            platform::IStream** stream) {
  *stream = nullptr;
  const auto found = streams.find(name);
  if (found == streams.end()) return platform::STG_E_FILENOTFOUND;
  // Every opening shares the one stream object and its position, so opening a name again also
  // rewinds it for whoever already holds it.
  found->second->position = 0;
  *stream = found->second.get();
  return platform::S_OK;
}

platform::HRESULT MemoryStorage::DestroyElement(const char16_t* name) {
  // Erasing the entry destroys the stream, so no pointer to it may be used afterwards.
  return streams.erase(name) != 0 ? platform::S_OK : platform::STG_E_FILENOTFOUND;
}

platform::HRESULT AdviseSink::QueryInterface(platform::REFIID iid, void** object) {
  if (iid == platform::IID_IUnknown || iid == platform::IID_IAdviseSink) {
    *object = static_cast<platform::IAdviseSink*>(this);
    // References are counted here so that Held can show whether the control still keeps the sink;
    // reaching zero frees nothing.
    AddRef();
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

}  // namespace activex_test
