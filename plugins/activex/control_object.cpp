// The control object: identity and interfaces, its engine client's events fired on the connection point, class
// information, and the interfaces whose work the container's framework does.
#include <atomic>
#include <mutex>

#include "plugins/activex/control_type_library.h"
#include "plugins/activex/enumerator.h"
#include "plugins/activex/qel_jex_control.h"

namespace activex {

using platform::HRESULT;

namespace {

// Goes up in the constructor and down in the destructor, so it covers each control from
// construction until its teardown. It is atomic because it is read and changed without a lock.
std::atomic<uint32_t> g_liveControls{0};

// A local static is built on first use, so the mutex is ready even if a control is made during
// another file's static initialization.
std::mutex& BindingMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns the shared binding by reference, so callers must hold BindingMutex for as long as they
// use it.
plugins::EngineBinding& Binding() {
  static plugins::EngineBinding binding = plugins::DefaultEngineBinding();
  return binding;
}

// Copies the binding under the lock, so the caller can go on using it after the lock is released.
plugins::EngineBinding CurrentBinding() {
  std::lock_guard<std::mutex> hold(BindingMutex());
  return Binding();
}

// How each fetched event's fields reach the sinks: 'n' an unsigned number read from the field, 't' the text.
struct EventFieldKinds {
  // One letter for each argument; a letter's position is also the index of the field it is read
  // from.
  plugins::PageEventId id;
  const char* kinds;
};
// An event of kind Fields that has no row here is fired without arguments. A row such as "ntt"
// gives one number followed by two texts.
constexpr EventFieldKinds kFieldKinds[] = {
    {plugins::PageEventId::OnPomlyVarChange, "nntt"},
    {plugins::PageEventId::OnPomlyUserScript, "tt"},
    {plugins::PageEventId::OnPomlyError, "ntt"},
    {plugins::PageEventId::OnPomlyStatus, "nt"},
    {plugins::PageEventId::OnPomlyServerCommand, "nnt"},
    {plugins::PageEventId::OnPomlyPublish, "nnntt"},
    {plugins::PageEventId::OnPomlyVideoDecoderMetadata, "nntt"},
    {plugins::PageEventId::OnPomlyTimelineTrigger, "nttt"},
};

platform::VARIANT Unsigned(uint32_t value) {
  platform::VARIANT v;
  v.vt = platform::VT_UI4;
  v.ulVal = value;
  return v;
}

// The VARIANT owns the new BSTR, so whoever receives it must call VariantClear. Passing the length
// keeps null characters inside the text.
platform::VARIANT Text(const std::u16string& text) {
  platform::VARIANT v;
  v.vt = platform::VT_BSTR;
  v.bstrVal = platform::SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
  return v;
}

// T comes from the cast at the call site, so the pointer stored is that of the requested
// interface's own base. Storing a plain this would hand out the wrong method table for most
// interfaces.
template <typename T>
HRESULT Hand(T* self, void** object) {
  *object = self;
  self->AddRef();
  return platform::S_OK;
}

}  // namespace

uint32_t LiveControlCount() { return g_liveControls.load(); }

// Affects controls built afterwards; those that exist already were given their copy in the
// constructor.
void SetControlEngineBinding(plugins::EngineBinding binding) {
  std::lock_guard<std::mutex> hold(BindingMutex());
  Binding() = std::move(binding);
}

CQelJEXControl::CQelJEXControl()
    : m_client(*this, plugins::kActiveXHost, CurrentBinding()), m_connectionPoint(*this, DIID__IQelJEXControlEvents) {
  g_liveControls.fetch_add(1);
}

CQelJEXControl::~CQelJEXControl() {
  // A container that releases without closing leaves the window behind; it goes with the object.
  m_dying = true;
  // Both window fields are reset first, so DestroyControlWindow finds neither a pending destroy
  // nor an outstanding depth.
  if (m_window != 0) {
    m_destroyPending = false;
    m_windowDepth = 0;
    DestroyControlWindow();
  }
  g_liveControls.fetch_sub(1);
}

// The result is nulled before the checks, so a caller that gets E_NOINTERFACE is left with null
// rather than a stale pointer.
HRESULT CQelJEXControl::QueryInterface(platform::REFIID iid, void** object) {
  if (object == nullptr) return platform::E_POINTER;
  *object = nullptr;
  // IUnknown must give the same pointer every time, as COM compares it to tell objects apart.
  // Several bases derive from IUnknown, so this one branch fixes which of them stands for the
  // object.
  if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID_IQelJEXControl) {
    return Hand(static_cast<IQelJEXControl*>(this), object);
  }
  if (iid == platform::IID_IPersist || iid == platform::IID_IPersistPropertyBag) {
    return Hand(static_cast<platform::IPersistPropertyBag*>(this), object);
  }
  if (iid == platform::IID_IPersistStreamInit) return Hand(static_cast<platform::IPersistStreamInit*>(this), object);
  if (iid == platform::IID_IPersistStorage) return Hand(static_cast<platform::IPersistStorage*>(this), object);
  if (iid == platform::IID_IOleControl) return Hand(static_cast<platform::IOleControl*>(this), object);
  if (iid == platform::IID_IOleObject) return Hand(static_cast<platform::IOleObject*>(this), object);
  // A base interface is answered with the most derived one, whose method table begins with the
  // base's methods.
  if (iid == platform::IID_IOleWindow || iid == platform::IID_IOleInPlaceObject ||
      iid == platform::IID_IOleInPlaceObjectWindowless) {
    return Hand(static_cast<platform::IOleInPlaceObjectWindowless*>(this), object);
  }
  if (iid == platform::IID_IOleInPlaceActiveObject) {
    return Hand(static_cast<platform::IOleInPlaceActiveObject*>(this), object);
  }
  if (iid == platform::IID_IViewObject || iid == platform::IID_IViewObject2 || iid == platform::IID_IViewObjectEx) {
    return Hand(static_cast<platform::IViewObjectEx*>(this), object);
  }
  if (iid == platform::IID_IDataObject) return Hand(static_cast<platform::IDataObject*>(this), object);
  if (iid == platform::IID_IQuickActivate) return Hand(static_cast<platform::IQuickActivate*>(this), object);
  if (iid == platform::IID_ISpecifyPropertyPages) {
    return Hand(static_cast<platform::ISpecifyPropertyPages*>(this), object);
  }
  if (iid == platform::IID_IConnectionPointContainer) {
    return Hand(static_cast<platform::IConnectionPointContainer*>(this), object);
  }
  if (iid == platform::IID_IProvideClassInfo || iid == platform::IID_IProvideClassInfo2) {
    return Hand(static_cast<platform::IProvideClassInfo2*>(this), object);
  }
  if (iid == platform::IID_ISupportErrorInfo) return Hand(static_cast<platform::ISupportErrorInfo*>(this), object);
  return platform::E_NOINTERFACE;
}

uint32_t CQelJEXControl::AddRef() { return m_refs.Add(); }

uint32_t CQelJEXControl::Release() {
  // The count is kept in a local because m_refs no longer exists after the delete.
  const uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

void CQelJEXControl::RaiseEvent(const plugins::PageEvent& event) {
  // While frozen, and while held events are still being fired, a new event waits its turn behind them.
  if (m_eventFreezes > 0 || !m_heldEvents.empty()) {
    // Once kMaxHeldEvents are waiting, a new event is dropped and the older ones keep their
    // places.
    if (m_heldEvents.size() < kMaxHeldEvents) m_heldEvents.push_back(event);
    // Reached unfrozen only when events are still queued; if a round is already running, the call
    // returns at once and that round takes the new event.
    if (m_eventFreezes == 0) FireHeldEvents();
    return;
  }
  FireEvent(event);
}

void CQelJEXControl::FireHeldEvents() {
  if (m_firingHeld) return;  // the outer round goes on with them
  // A sink may release the last outside reference during an event. Attach takes over the reference
  // added here and gives it back on return, after m_firingHeld has been reset.
  AddRef();
  const auto self = platform::ComPtr<IQelJEXControl>::Attach(this);
  m_firingHeld = true;
  // Both conditions are tested again after each event, because a handler may freeze the control.
  // What is left then stays queued for the next unfreeze.
  while (m_eventFreezes == 0 && !m_heldEvents.empty()) {
    // Taken off the queue before firing, so a nested call that adds events cannot disturb the one
    // in hand.
    const plugins::PageEvent next = std::move(m_heldEvents.front());
    m_heldEvents.pop_front();
    FireEvent(next);
  }
  m_firingHeld = false;
}

void CQelJEXControl::FireEvent(const plugins::PageEvent& event) {
  std::vector<platform::VARIANT> args;
  switch (event.kind) {
    case plugins::PageEventKind::None: break;
    case plugins::PageEventKind::Pointer:
      // Declared unsigned: the engine's signed coordinates keep their bits.
      args.push_back(Unsigned(static_cast<uint32_t>(event.x)));
      // For example, a y of -1 reaches the sinks as 4294967295.
      args.push_back(Unsigned(static_cast<uint32_t>(event.y)));
      break;
    case plugins::PageEventKind::Number: args.push_back(Unsigned(event.number)); break;
    case plugins::PageEventKind::Fields: {
      const char* kinds = "";
      for (const EventFieldKinds& row : kFieldKinds) {
        if (row.id == event.id) kinds = row.kinds;
      }
      for (size_t i = 0; kinds[i] != '\0'; ++i) {
        // The row decides the number of arguments: missing fields are filled in as empty text and
        // surplus ones are ignored. With "nntt" and three fields, the fourth argument is an empty
        // text.
        const std::u16string field = i < event.fields.size() ? event.fields[i] : std::u16string();
        args.push_back(kinds[i] == 'n' ? Unsigned(plugins::FieldNumber(field)) : Text(field));
      }
      break;
    }
  }
  // Keeps the control alive while sinks run, since one of them may drop the last outside
  // reference.
  AddRef();
  const auto self = platform::ComPtr<IQelJEXControl>::Attach(this);
  // The event's id serves directly as the DISPID, so the PageEventId values must match those in
  // the event interface.
  m_connectionPoint.Fire(static_cast<platform::DISPID>(event.id), args);
  // Frees the BSTRs made by Text, which stay owned by this call.
  for (platform::VARIANT& arg : args) platform::VariantClear(&arg);
}

// ---- IOleControl ----

HRESULT CQelJEXControl::GetControlInfo(void*) { return platform::E_NOTIMPL; }
HRESULT CQelJEXControl::OnMnemonic(platform::MSG*) { return platform::E_NOTIMPL; }
HRESULT CQelJEXControl::OnAmbientPropertyChange(platform::DISPID) { return platform::S_OK; }
// Freezes nest; the events held meanwhile are fired when the last one is undone.
HRESULT CQelJEXControl::FreezeEvents(bool freeze) {
  // Two freezes followed by one unfreeze leave the count at 1 and fire nothing. An unfreeze
  // without a matching freeze is ignored, so the count cannot drop below zero.
  if (freeze) {
    ++m_eventFreezes;
  } else if (m_eventFreezes > 0 && --m_eventFreezes == 0) {
    FireHeldEvents();
  }
  return platform::S_OK;
}

// ---- ISpecifyPropertyPages ----

HRESULT CQelJEXControl::GetPages(platform::CAUUID* pages) {
  if (pages == nullptr) return platform::E_POINTER;
  pages->cElems = 0;  // the control has no property pages
  pages->pElems = nullptr;
  return platform::S_OK;
}

// ---- IConnectionPointContainer, IProvideClassInfo2, ISupportErrorInfo ----

HRESULT CQelJEXControl::EnumConnectionPoints(platform::IEnumConnectionPoints** enumerator) {
  return MakeEnumerator(std::vector<platform::IConnectionPoint*>{&m_connectionPoint},
                        platform::IID_IEnumConnectionPoints, enumerator);
}

HRESULT CQelJEXControl::FindConnectionPoint(platform::REFIID iid, platform::IConnectionPoint** point) {
  if (point == nullptr) return platform::E_POINTER;
  *point = nullptr;
  if (iid != DIID__IQelJEXControlEvents) return platform::CONNECT_E_NOCONNECTION;
  *point = &m_connectionPoint;
  // This reference belongs to the caller, who must release it.
  m_connectionPoint.AddRef();
  return platform::S_OK;
}

// Hands out the coclass rather than the dispatch interface, so a container can find the default
// event interface from it.
HRESULT CQelJEXControl::GetClassInfo(platform::ITypeInfo** typeInfo) {
  if (typeInfo == nullptr) return platform::E_POINTER;
  return ControlTypeInfo(kTypeControlClass, typeInfo);
}

HRESULT CQelJEXControl::GetGUID(uint32_t kind, platform::GUID* guid) {
  if (guid == nullptr) return platform::E_POINTER;
  if (kind != platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = platform::GUID_NULL;
    return platform::E_INVALIDARG;
  }
  *guid = DIID__IQelJEXControlEvents;
  return platform::S_OK;
}

// S_FALSE is a success code, so callers must compare with S_OK instead of testing SUCCEEDED.
HRESULT CQelJEXControl::InterfaceSupportsErrorInfo(platform::REFIID iid) {
  return iid == IID_IQelJEXControl ? platform::S_OK : platform::S_FALSE;
}

}  // namespace activex
