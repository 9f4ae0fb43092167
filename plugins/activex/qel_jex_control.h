// CQelJEXControl: the windowed control that puts the engine into a page. It owns an EngineClient, answers the
// page's calls through IQelJEXControl (by vtable or by DISPID), takes its start parameters from the page's
// property bag and raises the engine's events on its connection point.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "interfaces/ole_control.h"
#include "plugins/activex/advise_holder.h"
#include "plugins/activex/event_connection_point.h"
#include "plugins/activex/qel_jex_control_interface.h"
#include "plugins/common/engine_client.h"
#include "plugins/common/page_methods.h"

namespace activex {
struct ControlProperties;
}

namespace activex {

// Natural extent: 2 × 2 inches in HIMETRIC.
constexpr int32_t kNaturalExtent = 5080;
// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT | CANTLINKINSIDE | RECOMPOSEONRESIZE.
constexpr uint32_t kMiscStatus = 131473;
// The class of the control's window.
inline constexpr const char* kControlWindowClass = "QelJEXControlWindow";

// Live control objects of the module (DllCanUnloadNow reads it).
uint32_t LiveControlCount();

// How the control binds the engine; tests of the library replace it before creating controls.
void SetControlEngineBinding(plugins::EngineBinding binding);

#define QEL_JEX_PAGE_ARG(dir, type, name) ::activex::Page##dir<::platform::WireType::type>{name}
#define QEL_JEX_IMPLEMENT_ROW(dispid, name, ...)                                                       \
  ::platform::HRESULT name(QEL_JEX_PARAMS_DECL(__VA_ARGS__)) override {                                \
    return CallPageMethod(dispid __VA_OPT__(, COM_FOR_EACH(QEL_JEX_PAGE_ARG, __VA_ARGS__)));           \
  }

template <platform::WireType W>
struct PageIn {
  typename platform::WireTraits<W>::Value value;
};
template <platform::WireType W>
struct PageOut {
  typename platform::WireTraits<W>::Value* out;
};

class CQelJEXControl final : public IQelJEXControl,
                             public platform::IPersistPropertyBag,
                             public platform::IPersistStreamInit,
                             public platform::IPersistStorage,
                             public platform::IOleControl,
                             public platform::IOleObject,
                             public platform::IOleInPlaceObjectWindowless,
                             public platform::IOleInPlaceActiveObject,
                             public platform::IViewObjectEx,
                             public platform::IDataObject,
                             public platform::IQuickActivate,
                             public platform::ISpecifyPropertyPages,
                             public platform::IConnectionPointContainer,
                             public platform::IProvideClassInfo2,
                             public platform::ISupportErrorInfo,
                             private plugins::EngineClientHost {
 public:
  CQelJEXControl();
  CQelJEXControl(const CQelJEXControl&) = delete;
  CQelJEXControl& operator=(const CQelJEXControl&) = delete;

  // ---- IUnknown ----
  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // ---- IDispatch: the page-method table by DISPID and by name (without case), and the two properties ----
  platform::HRESULT GetTypeInfoCount(uint32_t* count) override;
  platform::HRESULT GetTypeInfo(uint32_t index, platform::LCID lcid, platform::ITypeInfo** info) override;
  platform::HRESULT GetIDsOfNames(platform::REFIID iid, const char16_t* const* names, uint32_t count,
                                  platform::LCID lcid, platform::DISPID* ids) override;
  platform::HRESULT Invoke(platform::DISPID id, platform::REFIID iid, platform::LCID lcid, uint16_t flags,
                           platform::DISPPARAMS* params, platform::VARIANT* result, void* exceptionInfo,
                           uint32_t* argError) override;

  // ---- IQelJEXControl ----
  QEL_JEX_CONTROL_METHODS(QEL_JEX_IMPLEMENT_ROW)
  platform::HRESULT get_filename(platform::BSTR* value) override;
  platform::HRESULT put_filename(platform::BSTR value) override;
  platform::HRESULT get_ServerURL(platform::BSTR* value) override;
  platform::HRESULT put_ServerURL(platform::BSTR value) override;

  // ---- Persistence ----
  platform::HRESULT GetClassID(platform::CLSID* clsid) override;
  platform::HRESULT InitNew() override;
  platform::HRESULT Load(platform::IPropertyBag* bag, platform::IErrorLog* errorLog) override;
  platform::HRESULT Save(platform::IPropertyBag* bag, bool clearDirty, bool saveAllProperties) override;
  platform::HRESULT IsDirty() override;
  platform::HRESULT Load(platform::IStream* stream) override;
  platform::HRESULT Save(platform::IStream* stream, bool clearDirty) override;
  platform::HRESULT GetSizeMax(uint64_t* size) override;
  platform::HRESULT InitNew(platform::IStorage* storage) override;
  platform::HRESULT Load(platform::IStorage* storage) override;
  platform::HRESULT Save(platform::IStorage* storage, bool sameAsLoad) override;
  platform::HRESULT SaveCompleted(platform::IStorage* storage) override;
  platform::HRESULT HandsOffStorage() override;

  // ---- IOleControl ----
  platform::HRESULT GetControlInfo(void* info) override;
  platform::HRESULT OnMnemonic(platform::MSG* msg) override;
  platform::HRESULT OnAmbientPropertyChange(platform::DISPID dispid) override;
  platform::HRESULT FreezeEvents(bool freeze) override;

  // ---- IOleObject ----
  platform::HRESULT SetClientSite(platform::IOleClientSite* site) override;
  platform::HRESULT GetClientSite(platform::IOleClientSite** site) override;
  platform::HRESULT SetHostNames(const char16_t* containerApp, const char16_t* containerObject) override;
  platform::HRESULT Close(uint32_t saveOption) override;
  platform::HRESULT SetMoniker(uint32_t which, void* moniker) override;
  platform::HRESULT GetMoniker(uint32_t assign, uint32_t which, void** moniker) override;
  platform::HRESULT InitFromData(void* dataObject, bool creation, uint32_t reserved) override;
  platform::HRESULT GetClipboardData(uint32_t reserved, void** dataObject) override;
  platform::HRESULT DoVerb(int32_t verb, const platform::MSG* msg, platform::IOleClientSite* site, int32_t index,
                           platform::HWND parent, const platform::RECT* pos) override;
  platform::HRESULT EnumVerbs(platform::IEnumOLEVERB** enumerator) override;
  platform::HRESULT Update() override;
  platform::HRESULT IsUpToDate() override;
  platform::HRESULT GetUserClassID(platform::CLSID* clsid) override;
  platform::HRESULT GetUserType(uint32_t form, char16_t** userType) override;
  platform::HRESULT SetExtent(uint32_t drawAspect, platform::SIZEL* size) override;
  platform::HRESULT GetExtent(uint32_t drawAspect, platform::SIZEL* size) override;
  platform::HRESULT Advise(platform::IAdviseSink* adviseSink, uint32_t* connection) override;
  platform::HRESULT Unadvise(uint32_t connection) override;
  platform::HRESULT EnumAdvise(platform::IEnumSTATDATA** enumerator) override;
  platform::HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) override;
  platform::HRESULT SetColorScheme(void* palette) override;

  // ---- IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject ----
  platform::HRESULT GetWindow(platform::HWND* hwnd) override;
  platform::HRESULT ContextSensitiveHelp(bool enterMode) override;
  platform::HRESULT InPlaceDeactivate() override;
  platform::HRESULT UIDeactivate() override;
  platform::HRESULT SetObjectRects(const platform::RECT* pos, const platform::RECT* clip) override;
  platform::HRESULT ReactivateAndUndo() override;
  platform::HRESULT OnWindowMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                    platform::LRESULT* result) override;
  platform::HRESULT GetDropTarget(void** dropTarget) override;
  platform::HRESULT TranslateAccelerator(platform::MSG* msg) override;
  platform::HRESULT OnFrameWindowActivate(bool activate) override;
  platform::HRESULT OnDocWindowActivate(bool activate) override;
  platform::HRESULT ResizeBorder(const platform::RECT* border, void* frame, bool frameWindow) override;
  platform::HRESULT EnableModeless(bool enable) override;

  // ---- IViewObjectEx: the control's picture drawn into a container's context ----
  platform::HRESULT Draw(uint32_t aspect, int32_t index, void* aspectInfo, void* targetDevice,
                         platform::HDC targetDc, platform::HDC drawDc, const platform::RECT* bounds,
                         const platform::RECT* wBounds, void* continueFn, uintptr_t continueArg) override;
  platform::HRESULT GetColorSet(uint32_t aspect, int32_t index, void* aspectInfo, void* targetDevice,
                                platform::HDC targetDc, void** colorSet) override;
  platform::HRESULT Freeze(uint32_t aspect, int32_t index, void* aspectInfo, uint32_t* freeze) override;
  platform::HRESULT Unfreeze(uint32_t freeze) override;
  platform::HRESULT SetAdvise(uint32_t aspects, uint32_t flags, platform::IAdviseSink* sink) override;
  platform::HRESULT GetAdvise(uint32_t* aspects, uint32_t* flags, platform::IAdviseSink** sink) override;
  platform::HRESULT GetExtent(uint32_t aspect, int32_t index, void* targetDevice, platform::SIZEL* size) override;
  platform::HRESULT GetRect(uint32_t aspect, platform::RECT* rect) override;
  platform::HRESULT GetViewStatus(uint32_t* status) override;
  platform::HRESULT QueryHitPoint(uint32_t aspect, const platform::RECT* bounds, platform::POINT location,
                                  int32_t closeHint, uint32_t* hitResult) override;
  platform::HRESULT QueryHitRect(uint32_t aspect, const platform::RECT* bounds, const platform::RECT* location,
                                 int32_t closeHint, uint32_t* hitResult) override;
  platform::HRESULT GetNaturalExtent(uint32_t aspect, int32_t index, void* targetDevice, platform::HDC targetDc,
                                     void* extentInfo, platform::SIZEL* size) override;

  // ---- IDataObject ----
  platform::HRESULT GetData(const platform::FORMATETC* format, platform::STGMEDIUM* medium) override;
  platform::HRESULT GetDataHere(const platform::FORMATETC* format, platform::STGMEDIUM* medium) override;
  platform::HRESULT QueryGetData(const platform::FORMATETC* format) override;
  platform::HRESULT GetCanonicalFormatEtc(const platform::FORMATETC* formatIn,
                                          platform::FORMATETC* formatOut) override;
  platform::HRESULT SetData(const platform::FORMATETC* format, platform::STGMEDIUM* medium, bool release) override;
  platform::HRESULT EnumFormatEtc(uint32_t direction, platform::IEnumFORMATETC** enumerator) override;
  platform::HRESULT DAdvise(const platform::FORMATETC* format, uint32_t flags, platform::IAdviseSink* sink,
                            uint32_t* connection) override;
  platform::HRESULT DUnadvise(uint32_t connection) override;
  platform::HRESULT EnumDAdvise(platform::IEnumSTATDATA** enumerator) override;

  // ---- IQuickActivate, ISpecifyPropertyPages ----
  platform::HRESULT QuickActivate(platform::QACONTAINER* container, platform::QACONTROL* control) override;
  platform::HRESULT SetContentExtent(platform::SIZEL* size) override;
  platform::HRESULT GetContentExtent(platform::SIZEL* size) override;
  platform::HRESULT GetPages(platform::CAUUID* pages) override;

  // ---- IConnectionPointContainer, IProvideClassInfo2, ISupportErrorInfo ----
  platform::HRESULT EnumConnectionPoints(platform::IEnumConnectionPoints** enumerator) override;
  platform::HRESULT FindConnectionPoint(platform::REFIID iid, platform::IConnectionPoint** point) override;
  platform::HRESULT GetClassInfo(platform::ITypeInfo** typeInfo) override;
  platform::HRESULT GetGUID(uint32_t kind, platform::GUID* guid) override;
  platform::HRESULT InterfaceSupportsErrorInfo(platform::REFIID iid) override;

  // The window procedure of every control window.
  static platform::LRESULT WindowProcedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                           platform::LPARAM lParam);

 private:
  ~CQelJEXControl();

  // One page method through the shared table: the in values packed, the call made, the result written to the
  // out value (always written: a text result as a new string, numbers by value).
  template <typename... A>
  platform::HRESULT CallPageMethod(platform::DISPID dispid, A... args);
  platform::HRESULT CallPageTable(platform::DISPID dispid, const plugins::PageValue* args, uint32_t count,
                                   plugins::PageValue& result);

  // The properties the stream and the storage keep, and taking them from a loaded record.
  ControlProperties SavedProperties() const;
  void TakeProperties(const ControlProperties& properties);
  // The control's picture now, at its client size: the engine's last frame, or the fill and the text.
  bool CurrentPicture(platform::HDC into, const platform::RECT& bounds);

  // EngineClientHost: an event of the engine client goes to the sinks, or is held while the container has
  // frozen events.
  void RaiseEvent(const plugins::PageEvent& event) override;
  void FireEvent(const plugins::PageEvent& event);
  // Fires the held events in order while events are not frozen.
  void FireHeldEvents();

  // The window's message map.
  platform::LRESULT OnMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam);
  void OnCreate(platform::HWND hwnd);
  // Creates (or shows and places) the window in the site's window.
  platform::HRESULT ActivateInPlace(platform::IOleClientSite* site);
  // Destroys the window now, or after the outermost engine-event dispatch when one is running.
  void DestroyControlWindow();

  platform::RefCount m_refs;
  plugins::EngineClient m_client;
  EventConnectionPoint m_connectionPoint;
  platform::ComPtr<platform::IOleClientSite> m_site;
  platform::ComPtr<platform::IOleInPlaceSite> m_inPlaceSite;
  platform::HWND m_window = 0;
  platform::SIZEL m_extent{kNaturalExtent, kNaturalExtent};
  uint32_t m_channel = 0;  // as loaded from the property bag, for saving it back
  // Persistence: a property changed since the last load or save; the storage of InitNew, Load or SaveCompleted.
  bool m_dirty = false;
  bool m_handsOff = false;
  platform::ComPtr<platform::IStorage> m_storage;
  // The container's sinks: on the object (saves, closes), on its data, on its view.
  AdviseHolder m_advise;
  AdviseHolder m_dataAdvise;
  platform::ComPtr<platform::IAdviseSink> m_viewSink;
  uint32_t m_viewAspects = 0;
  uint32_t m_viewFlags = 0;
  // The engine's drawing window inside the control's window, as its creation was told (0 before).
  platform::HWND m_engineView = 0;
  // WM_CREATE has bound the engine once; later windows of this control bind nothing.
  bool m_attached = false;
  bool m_destroyPending = false;
  bool m_dying = false;
  uint32_t m_windowDepth = 0;
  // FreezeEvents: how many freezes are open, the events held meanwhile (at most kMaxHeldEvents; later ones are
  // dropped), and whether the held ones are being fired.
  static constexpr size_t kMaxHeldEvents = 1024;
  uint32_t m_eventFreezes = 0;
  std::deque<plugins::PageEvent> m_heldEvents;
  bool m_firingHeld = false;
};

// ---- The vtable methods' packing into page values ----

inline void PackPageArg(const PageIn<platform::WireType::ULONG>& a, plugins::PageValue& v) {
  v.type = plugins::PageType::U32;
  v.u32 = a.value;
}
inline void PackPageArg(const PageIn<platform::WireType::LONG>& a, plugins::PageValue& v) {
  v.type = plugins::PageType::I32;
  v.i32 = a.value;
}
inline void PackPageArg(const PageIn<platform::WireType::FLOAT>& a, plugins::PageValue& v) {
  v.type = plugins::PageType::F32;
  v.f32 = a.value;
}
inline void PackPageArg(const PageIn<platform::WireType::LONGLONG>& a, plugins::PageValue& v) {
  v.type = plugins::PageType::I64;
  v.i64 = a.value;
}
inline void PackPageArg(const PageIn<platform::WireType::BYTE>& a, plugins::PageValue& v) {
  v.type = plugins::PageType::U8;
  v.u8 = a.value;
}
// A null string is the empty text.
inline void PackPageArg(const PageIn<platform::WireType::BSTR>& a, plugins::PageValue& v) {
  v.type = plugins::PageType::Text;
  v.text.assign(a.value != nullptr ? a.value : u"", platform::SysStringLen(a.value));
}

// Out values of the control's interface from a page value. The 64-bit video positions reach the page as their
// low 32 bits, as the interface declares them unsigned 32-bit.
inline void UnpackPageResult(const PageOut<platform::WireType::ULONG>& a, const plugins::PageValue& v) {
  *a.out = v.type == plugins::PageType::I64 ? static_cast<uint32_t>(static_cast<uint64_t>(v.i64)) : v.u32;
}
inline void UnpackPageResult(const PageOut<platform::WireType::LONG>& a, const plugins::PageValue& v) {
  *a.out = v.i32;
}
inline void UnpackPageResult(const PageOut<platform::WireType::FLOAT>& a, const plugins::PageValue& v) {
  *a.out = v.f32;
}
inline void UnpackPageResult(const PageOut<platform::WireType::BSTR>& a, const plugins::PageValue& v) {
  *a.out = platform::SysAllocStringLen(v.text.data(), static_cast<uint32_t>(v.text.size()));
}

template <platform::WireType W>
void PackPageArg(const PageOut<W>&, plugins::PageValue&) {}
template <platform::WireType W>
void UnpackPageResult(const PageIn<W>&, const plugins::PageValue&) {}
template <platform::WireType W>
bool NullOut(const PageIn<W>&) { return false; }
template <platform::WireType W>
bool NullOut(const PageOut<W>& a) { return a.out == nullptr; }
template <platform::WireType W>
constexpr uint32_t InCount(const PageIn<W>&) { return 1; }
template <platform::WireType W>
constexpr uint32_t InCount(const PageOut<W>&) { return 0; }

template <typename... A>
platform::HRESULT CQelJEXControl::CallPageMethod(platform::DISPID dispid, A... args) {
  if ((NullOut(args) || ...)) return platform::E_POINTER;
  plugins::PageValue in[sizeof...(A) + 1];
  uint32_t count = 0;
  ((PackPageArg(args, in[count]), count += InCount(args)), ...);
  plugins::PageValue result;
  const platform::HRESULT hr = CallPageTable(dispid, in, count, result);
  (UnpackPageResult(args, result), ...);
  return hr;
}

}  // namespace activex
