// The test container: loads libPomlyX.so through its registration, hands the control a property bag, activates
// it in a window of its own, advises an event sink, calls it by DISPID and by name and pumps messages, as a page's
// host does.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/ole_control.h"
#include "platform/shared_library.h"
#include "plugins/activex/qel_jex_control_interface.h"

namespace activex_test {

// libPomlyX.so of this build.
std::string ControlLibraryPath();

// The library opened by path for its four exports.
class ControlLibrary {
 public:
  bool Open();
  platform::HRESULT Register();
  platform::HRESULT Unregister();
  platform::HRESULT CanUnloadNow();

 private:
  platform::SharedLibrary m_library;
};

// The object's interface of that IID, held; empty when it has none.
template <typename T>
platform::ComPtr<T> Ask(platform::IUnknown* object, const platform::IID& iid) {
  T* answer = nullptr;
  object->QueryInterface(iid, reinterpret_cast<void**>(&answer));
  return platform::ComPtr<T>::Attach(answer);
}

// A VARIANT of each kind the tests send.
platform::VARIANT U4(uint32_t value);
platform::VARIANT I2(int16_t value);
platform::VARIANT I4(int32_t value);
platform::VARIANT R4(float value);
platform::VARIANT R8(double value);
platform::VARIANT Str(const std::string& utf8);
// A variant shown as text: numbers in decimal, strings quoted ('text'), a null string as <null>.
std::string Show(const platform::VARIANT& value);

// The page's param tags. Read answers the requested kind: text as it stands, or an unsigned number parsed from
// the text; a missing name is E_INVALIDARG.
class PropertyBag final : public platform::IPropertyBag {
 public:
  explicit PropertyBag(std::map<std::string, std::string> params) : m_params(std::move(params)) {}
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  platform::HRESULT Read(const char16_t* name, platform::VARIANT* value, platform::IErrorLog* log) override;
  platform::HRESULT Write(const char16_t* name, platform::VARIANT* value) override;

  std::map<std::string, std::string> written;

 private:
  std::map<std::string, std::string> m_params;
};

// An in-memory stream as a container hands one to an object that saves itself; it lives on the test's stack.
class MemoryStream final : public platform::IStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  platform::HRESULT Read(void* buffer, uint32_t size, uint32_t* done) override;
  platform::HRESULT Write(const void* buffer, uint32_t size, uint32_t* done) override;
  platform::HRESULT Seek(int64_t move, uint32_t origin, uint64_t* position) override;
  platform::HRESULT SetSize(uint64_t size) override;
  platform::HRESULT CopyTo(platform::IStream*, uint64_t, uint64_t*, uint64_t*) override { return platform::E_NOTIMPL; }
  platform::HRESULT Commit(uint32_t) override { return platform::S_OK; }
  platform::HRESULT Revert() override { return platform::S_OK; }
  platform::HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return platform::E_NOTIMPL; }
  platform::HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return platform::E_NOTIMPL; }
  platform::HRESULT Stat(void*, uint32_t) override { return platform::E_NOTIMPL; }
  platform::HRESULT Clone(platform::IStream**) override { return platform::E_NOTIMPL; }

  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// An in-memory storage of named streams (no sub-storages), on the test's stack.
class MemoryStorage final : public platform::IStorage {
 public:
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // STGM_CREATE replaces a stream of the name; without it an existing name is refused.
  platform::HRESULT CreateStream(const char16_t* name, uint32_t mode, uint32_t, uint32_t,
                                 platform::IStream** stream) override;
  // The stream from its start; STG_E_FILENOTFOUND for a name it does not hold.
  platform::HRESULT OpenStream(const char16_t* name, void*, uint32_t, uint32_t, platform::IStream** stream) override;
  platform::HRESULT CreateStorage(const char16_t*, uint32_t, uint32_t, uint32_t, platform::IStorage**) override {
    return platform::E_NOTIMPL;
  }
  platform::HRESULT OpenStorage(const char16_t*, platform::IStorage*, uint32_t, void*, uint32_t,
                                platform::IStorage**) override {
    return platform::E_NOTIMPL;
  }
  platform::HRESULT CopyTo(uint32_t, const platform::IID*, void*, platform::IStorage*) override {
    return platform::E_NOTIMPL;
  }
  platform::HRESULT MoveElementTo(const char16_t*, platform::IStorage*, const char16_t*, uint32_t) override {
    return platform::E_NOTIMPL;
  }
  platform::HRESULT Commit(uint32_t) override { return platform::S_OK; }
  platform::HRESULT Revert() override { return platform::S_OK; }
  platform::HRESULT EnumElements(uint32_t, void*, uint32_t, void**) override { return platform::E_NOTIMPL; }
  platform::HRESULT DestroyElement(const char16_t* name) override;
  platform::HRESULT RenameElement(const char16_t*, const char16_t*) override { return platform::E_NOTIMPL; }
  platform::HRESULT SetElementTimes(const char16_t*, const void*, const void*, const void*) override {
    return platform::S_OK;
  }
  platform::HRESULT SetClass(platform::REFIID) override { return platform::S_OK; }
  platform::HRESULT SetStateBits(uint32_t, uint32_t) override { return platform::S_OK; }
  platform::HRESULT Stat(void*, uint32_t) override { return platform::E_NOTIMPL; }

  std::map<std::u16string, std::unique_ptr<MemoryStream>> streams;
};

// An advise sink counting what it is told, in order ("save", "close", "view").
class AdviseSink final : public platform::IAdviseSink {
 public:
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override { return m_refs.Drop(); }
  void OnDataChange(const platform::FORMATETC*, platform::STGMEDIUM*) override { told.push_back("data"); }
  void OnViewChange(uint32_t, int32_t) override { told.push_back("view"); }
  void OnRename(void*) override { told.push_back("rename"); }
  void OnSave() override { told.push_back("save"); }
  void OnClose() override { told.push_back("close"); }

  std::vector<std::string> told;
  // References others hold (the sink itself holds one).
  uint32_t Held() const { return m_refs.Value() - 1; }

 private:
  platform::RefCount m_refs;
};

struct FiredEvent {
  platform::DISPID dispid;
  std::vector<std::string> args;  // first argument first, each as Show gives it
  uint16_t flags;
  platform::LCID lcid;
};

// An event sink recording what it is told; onEvent runs inside the event (a page handler).
class EventSink final : public platform::IDispatch {
 public:
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override;
  platform::HRESULT GetTypeInfoCount(uint32_t* count) override;
  platform::HRESULT GetTypeInfo(uint32_t, platform::LCID, platform::ITypeInfo**) override {
    return platform::DISP_E_BADINDEX;
  }
  platform::HRESULT GetIDsOfNames(platform::REFIID, const char16_t* const*, uint32_t, platform::LCID,
                                  platform::DISPID*) override;
  platform::HRESULT Invoke(platform::DISPID id, platform::REFIID iid, platform::LCID lcid, uint16_t flags,
                           platform::DISPPARAMS* params, platform::VARIANT* result, void* exceptionInfo,
                           uint32_t* argError) override;

  std::vector<FiredEvent> events;
  std::function<void(const FiredEvent&)> onEvent;
  // The events of one DISPID, each as its arguments joined with ",".
  std::vector<std::string> Of(platform::DISPID dispid) const;

 private:
  platform::RefCount m_refs;
};

class Container final : public platform::IOleClientSite, public platform::IOleInPlaceSite {
 public:
  Container();
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // X window mode: the container's window takes the X window's size and is bound to it, so what the page shows
  // (the control and whatever draws inside it) appears there and the X window's input reaches the page. False
  // when the display path cannot bind it.
  bool ShowIn(unsigned long xWindow, int width, int height);
  // The control from its registered ProgID, in process.
  platform::HRESULT Create();
  platform::HRESULT LoadBag(PropertyBag& bag);
  // Activates in place at pos inside the container's window (the control's window is made then).
  platform::HRESULT Activate(const platform::RECT& pos);
  // A new sink advised on the control's connection point; its cookie kept.
  platform::HRESULT Advise(EventSink& sink, uint32_t* cookie = nullptr);
  platform::HRESULT Unadvise(uint32_t cookie);
  // Late-bound calls; args first argument first. The result, when one is asked for, is cleared by the caller.
  platform::HRESULT CallById(platform::DISPID dispid, std::vector<platform::VARIANT> args,
                             platform::VARIANT* result = nullptr, uint32_t* argError = nullptr);
  platform::HRESULT CallByName(const std::u16string& name, std::vector<platform::VARIANT> args,
                               platform::VARIANT* result = nullptr);
  // The control's vtable interface.
  IQelJEXControl* Control() const { return m_control; }
  platform::IUnknown* Object() const { return m_control; }
  platform::HWND ControlWindow() const;
  platform::HWND SiteWindow() const { return m_window; }
  // Dispatches this thread's messages until done() holds or limit passes; answers done().
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Pump(std::chrono::milliseconds forHow);
  // Closes the control and lets it go (the page unloading).
  void Close();

  // IOleClientSite
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  platform::HRESULT SaveObject() override {
    ++saveRequests;
    return platform::S_OK;
  }
  platform::HRESULT GetMoniker(uint32_t, uint32_t, void**) override { return platform::E_NOTIMPL; }
  platform::HRESULT GetContainer(void**) override { return platform::E_NOTIMPL; }
  platform::HRESULT ShowObject() override { return platform::S_OK; }
  platform::HRESULT OnShowWindow(bool) override { return platform::S_OK; }
  platform::HRESULT RequestNewObjectLayout() override { return platform::E_NOTIMPL; }
  // IOleInPlaceSite
  platform::HRESULT GetWindow(platform::HWND* hwnd) override;
  platform::HRESULT ContextSensitiveHelp(bool) override { return platform::E_NOTIMPL; }
  platform::HRESULT CanInPlaceActivate() override { return platform::S_OK; }
  platform::HRESULT OnInPlaceActivate() override;
  platform::HRESULT OnUIActivate() override { return platform::S_OK; }
  platform::HRESULT GetWindowContext(void** frame, void** document, platform::RECT* pos, platform::RECT* clip,
                                     void* frameInfo) override;
  platform::HRESULT Scroll(platform::SIZEL) override { return platform::E_NOTIMPL; }
  platform::HRESULT OnUIDeactivate(bool) override { return platform::S_OK; }
  platform::HRESULT OnInPlaceDeactivate() override;
  platform::HRESULT DiscardUndoState() override { return platform::S_OK; }
  platform::HRESULT DeactivateAndUndo() override { return platform::S_OK; }
  platform::HRESULT OnPosRectChange(const platform::RECT*) override { return platform::S_OK; }

  int inPlaceActivations = 0;
  int saveRequests = 0;
  int inPlaceDeactivations = 0;

 private:
  platform::HWND m_window = 0;
  platform::RECT m_pos;
  IQelJEXControl* m_control = nullptr;
};

}  // namespace activex_test
