// The OLE interfaces a control and its container speak: persistence, in-place activation, connection points,
// class information and the rest a container asks a control for. Declared from what the control and our test
// container use; structures neither side reads travel as opaque pointers.
#pragma once

#include <cstdint>

#include "interfaces/ole_data.h"
#include "interfaces/ole_storage.h"
#include "platform/com/type_info.h"
#include "platform/com/unknown.h"
#include "platform/messages.h"

namespace platform {

// The interfaces' identifiers, as every container knows them.
constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// QueryInterface compares an identifier as a whole, so one wrong digit still compiles and merely
// makes a container fail to find the interface.
constexpr IID IID_IPersistStorage{0x0000010A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IPersistStreamInit{0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
constexpr IID IID_IPersistPropertyBag{0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr IID IID_IPropertyBag{0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IOleWindow{0x00000114, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IOleInPlaceObject{0x00000113, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IOleInPlaceActiveObject{
    0x00000117, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IOleInPlaceSite{0x00000119, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IOleInPlaceObjectWindowless{
    0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
constexpr IID IID_IOleControl{0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IViewObject{0x0000010D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IViewObject2{0x00000127, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IViewObjectEx{0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IQuickActivate{0xCF51ED10, 0x62FE, 0x11CF, {0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0x36}};
constexpr IID IID_ISpecifyPropertyPages{0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IConnectionPointContainer{
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IProvideClassInfo2{0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// The top bit of an HRESULT marks failure, so the 0x8004.... values here fail a SUCCEEDED test,
// while a value starting 0x0004 passes it.
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHresult(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHresult(0x80040202u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHresult(0x80040201u);
// Belongs to the advise cookies of IOleObject and IDataObject; connection points report an unknown
// cookie with CONNECT_E_NOCONNECTION instead.
constexpr HRESULT OLE_E_NOCONNECTION = MakeHresult(0x80040004u);
// A success code: the top bit is clear, so callers that test only for failure go on. It says that
// the verb number was not recognised and the default action was taken.
constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeHresult(0x00040180u);
// Differs from OLEOBJ_S_INVALIDVERB in the top bit alone (0x80040180 against 0x00040180), so the
// two must not be swapped: this one is a failure.
constexpr HRESULT OLEOBJ_E_NOVERBS = MakeHresult(0x80040180u);
constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = MakeHresult(0x80040010u);
constexpr HRESULT E_NOTOOLSPACE = MakeHresult(0x800401A1u);

// Verbs of IOleObject::DoVerb.
constexpr int32_t OLEIVERB_PRIMARY = 0;
// Negative verbs are predefined by OLE; an object's own verbs are numbered from zero up, and
// EnumVerbs lists them.
constexpr int32_t OLEIVERB_SHOW = -1;
constexpr int32_t OLEIVERB_OPEN = -2;
constexpr int32_t OLEIVERB_HIDE = -3;
constexpr int32_t OLEIVERB_UIACTIVATE = -4;
// Activates the object in its site without taking the user interface; OLEIVERB_UIACTIVATE goes one
// step further and takes focus and tools as well.
constexpr int32_t OLEIVERB_INPLACEACTIVATE = -5;
// Options of IOleObject::Close.
constexpr uint32_t OLECLOSE_SAVEIFDIRTY = 0;
constexpr uint32_t OLECLOSE_NOSAVE = 1;
// Forms of IOleObject::GetUserType.
constexpr uint32_t USERCLASSTYPE_FULL = 1;
constexpr uint32_t USERCLASSTYPE_SHORT = 2;
constexpr uint32_t USERCLASSTYPE_APPNAME = 3;
// The content aspect of extents and status.
constexpr uint32_t DVASPECT_CONTENT = 1;
// OLEMISC bits the control reports.
constexpr uint32_t OLEMISC_RECOMPOSEONRESIZE = 0x1;
// The OLEMISC values are single bits to be joined with OR: 0x1, 0x10, 0x80, 0x100 and 0x20000
// together give 0x20191.
constexpr uint32_t OLEMISC_CANTLINKINSIDE = 0x10;
constexpr uint32_t OLEMISC_INSIDEOUT = 0x80;
constexpr uint32_t OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
// Asks the container to call SetClientSite before it loads or initialises the control, so that the
// site's ambient properties can be read during loading.
constexpr uint32_t OLEMISC_SETCLIENTSITEFIRST = 0x20000;
// IProvideClassInfo2::GetGUID's kind.
constexpr uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
// The named argument of a property put.
constexpr DISPID DISPID_PROPERTYPUT = -3;
// Invoke flags are bits, so a call may carry both put forms (4 | 8 = 12); test them with AND, not
// by equality. PROPERTYPUTREF assigns an object reference rather than a value.
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;
// The user-default locale, with which controls fire their events.
constexpr LCID LOCALE_USER_DEFAULT = 0x400;

// Sizes in HIMETRIC units (0.01 mm).
struct SIZEL {
  // An inch is 2540 units, so pixels convert as pixels * 2540 / dpi: 100 pixels at 96 dpi are
  // 2645.8, about 2646 units. Passing pixels here unconverted makes the object far too small.
  int32_t cx = 0;
  int32_t cy = 0;
};

// A counted array of GUIDs (the property pages' list); the callee allocates pElems, null when cElems is 0.
struct CAUUID {
  // Counts elements, not bytes: with 16-byte GUIDs, two pages need 32 bytes in pElems. The caller
  // frees that block with CoTaskMemFree.
  uint32_t cElems = 0;
  GUID* pElems = nullptr;
};

// Callers reach these methods by their place in the virtual table, so the declaration order and
// the base class are part of the binary contract. Reordering or inserting a method would make an
// existing container call the wrong one.
class IPersist : public IUnknown {
 public:
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  // Protected, so that deleting through an interface pointer does not compile and lifetime stays
  // with AddRef and Release. It is not virtual because a virtual destructor would take table slots
  // and shift the methods of derived interfaces.
  ~IPersist() = default;
};

// Receives property errors during a load: the caller of IPersistPropertyBag::Load supplies it, and
// the control can hand it on to IPropertyBag::Read.
class IErrorLog : public IUnknown {
 public:
  virtual HRESULT AddError(const char16_t* propertyName, void* exceptionInfo) = 0;

 protected:
  ~IErrorLog() = default;
};

// The container's named values (the page's param tags). Read converts to value->vt when the caller set one.
class IPropertyBag : public IUnknown {
 public:
  // value is both input and output, so it must be initialised first: a leftover vt would be taken
  // as a request for conversion. The caller clears the returned value, which may own a string or
  // an object.
  virtual HRESULT Read(const char16_t* propertyName, VARIANT* value, IErrorLog* errorLog) = 0;
  virtual HRESULT Write(const char16_t* propertyName, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};

// A fresh control gets either InitNew or Load, not both: InitNew sets defaults where there are no
// saved properties to read.
class IPersistPropertyBag : public IPersist {
 public:
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog) = 0;
  // clearDirty is false when the container writes a copy, so the control must then stay dirty.
  // With saveAllProperties false, values equal to their defaults may be left out.
  virtual HRESULT Save(IPropertyBag* bag, bool clearDirty, bool saveAllProperties) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};

// Stream and storage persistence.
class IPersistStreamInit : public IPersist {
 public:
  // Answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so compare with
  // S_OK instead of using SUCCEEDED.
  virtual HRESULT IsDirty() = 0;
  // Reading starts at the stream's current position, since the container may keep other data in
  // the same stream; Load has to consume just what Save wrote.
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, bool clearDirty) = 0;
  // An upper bound in bytes for what Save will write, which a container may use to reserve a fixed
  // block; too small an answer can make the later Save fail.
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// Unlike stream persistence, the object may keep its storage between calls. InitNew or Load hands
// it over, Save starts a period in which the object must not write to it, and SaveCompleted ends
// that period.
class IPersistStorage : public IPersist {
 public:
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  // sameAsLoad tells whether storage is the one the object was loaded from or a different one, as
  // in a save under another name.
  virtual HRESULT Save(IStorage* storage, bool sameAsLoad) = 0;
  // A null storage means the object goes on with the one it holds; a non-null one replaces it, and
  // is required after HandsOffStorage.
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  // The object must release its storage and any streams opened in it, or the container cannot
  // replace the underlying file.
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

class IOleWindow : public IUnknown {
 public:
  virtual HRESULT GetWindow(HWND* hwnd) = 0;
  virtual HRESULT ContextSensitiveHelp(bool enterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

class IOleClientSite : public IUnknown {
 public:
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(uint32_t assign, uint32_t which, void** moniker) = 0;
  // The container comes back as an untyped pointer but still carries a reference, which the
  // receiver must release.
  virtual HRESULT GetContainer(void** container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(bool show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

// The site's side of in-place activation: its window and where the object goes in it.
class IOleInPlaceSite : public IOleWindow {
 public:
  // S_OK permits activation and S_FALSE refuses it, both being success codes. The object then
  // calls OnInPlaceActivate, GetWindowContext and, when it takes the user interface, OnUIActivate;
  // leaving runs OnUIDeactivate before OnInPlaceDeactivate.
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // frame and document windows are opaque; pos is the object's rectangle in the site's window.
  virtual HRESULT GetWindowContext(void** frame, void** document, RECT* pos, RECT* clip, void* frameInfo) = 0;
  virtual HRESULT Scroll(SIZEL extent) = 0;
  virtual HRESULT OnUIDeactivate(bool undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  // A request, not a notice of a finished move: the site decides and answers through
  // IOleInPlaceObject::SetObjectRects, so the object should not move its window beforehand.
  virtual HRESULT OnPosRectChange(const RECT* pos) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

class IOleObject : public IUnknown {
 public:
  // The object holds a reference to the site and releases the previous one; null detaches it.
  // Without that detaching call, site and object can keep each other alive.
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(const char16_t* containerApp, const char16_t* containerObject) = 0;
  virtual HRESULT Close(uint32_t saveOption) = 0;
  virtual HRESULT SetMoniker(uint32_t which, void* moniker) = 0;
  virtual HRESULT GetMoniker(uint32_t assign, uint32_t which, void** moniker) = 0;
  virtual HRESULT InitFromData(void* dataObject, bool creation, uint32_t reserved) = 0;
  virtual HRESULT GetClipboardData(uint32_t reserved, void** dataObject) = 0;
  // Activating verbs use site, parent and pos: the object's window is created under parent at pos,
  // in the parent's client coordinates. msg is the message that caused the verb, or null if there
  // was none.
  virtual HRESULT DoVerb(int32_t verb, const MSG* msg, IOleClientSite* site, int32_t index, HWND parent,
                         const RECT* pos) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** enumerator) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  // The callee allocates the text, and the receiver frees it with CoTaskMemFree.
  virtual HRESULT GetUserType(uint32_t form, char16_t** userType) = 0;
  virtual HRESULT SetExtent(uint32_t drawAspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(uint32_t drawAspect, SIZEL* size) = 0;
  // The object keeps a reference to the sink until Unadvise gets the number returned in
  // connection. These numbers are separate from connection point cookies.
  virtual HRESULT Advise(IAdviseSink* adviseSink, uint32_t* connection) = 0;
  virtual HRESULT Unadvise(uint32_t connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** enumerator) = 0;
  virtual HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) = 0;
  virtual HRESULT SetColorScheme(void* palette) = 0;

 protected:
  ~IOleObject() = default;
};

class IOleInPlaceObject : public IOleWindow {
 public:
  // Must also undo UI activation if it is still in force, so a container may call this without
  // UIDeactivate first.
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // pos: where the object's window goes in the site's window; clip is accepted and not used.
  virtual HRESULT SetObjectRects(const RECT* pos, const RECT* clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IOleInPlaceObjectWindowless : public IOleInPlaceObject {
 public:
  // Without a window of its own, the object gets its messages from the site here. S_FALSE means
  // not handled, so the site does the default processing; result counts only when the message was
  // handled.
  virtual HRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  virtual HRESULT GetDropTarget(void** dropTarget) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

class IOleInPlaceActiveObject : public IOleWindow {
 public:
  // S_OK means the key was consumed and S_FALSE lets the container go on translating it. Returning
  // S_OK for unused keys would disable the container's shortcuts.
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
  virtual HRESULT OnFrameWindowActivate(bool activate) = 0;
  virtual HRESULT OnDocWindowActivate(bool activate) = 0;
  virtual HRESULT ResizeBorder(const RECT* border, void* frame, bool frameWindow) = 0;
  virtual HRESULT EnableModeless(bool enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

class IOleControl : public IUnknown {
 public:
  virtual HRESULT GetControlInfo(void* info) = 0;
  virtual HRESULT OnMnemonic(MSG* msg) = 0;
  // dispid names the changed ambient property; DISPID_UNKNOWN (-1) means several may have changed,
  // so the control should read again those it uses.
  virtual HRESULT OnAmbientPropertyChange(DISPID dispid) = 0;
  // Calls come in pairs and may nest, so a control has to count them: after true, true, false its
  // events are still frozen.
  virtual HRESULT FreezeEvents(bool freeze) = 0;

 protected:
  ~IOleControl() = default;
};

// Drawing into a container's context; target devices and colour sets are opaque.
class IViewObject : public IUnknown {
 public:
  // bounds places the picture in drawDc, which may be a shared context with other content around
  // it, so the object must restore the state it changes. continueFn, if given, is called with
  // continueArg during long drawing and can stop it.
  virtual HRESULT Draw(uint32_t aspect, int32_t index, void* aspectInfo, void* targetDevice, HDC targetDc,
                       HDC drawDc, const RECT* bounds, const RECT* wBounds, void* continueFn,
                       uintptr_t continueArg) = 0;
  virtual HRESULT GetColorSet(uint32_t aspect, int32_t index, void* aspectInfo, void* targetDevice, HDC targetDc,
                              void** colorSet) = 0;
  virtual HRESULT Freeze(uint32_t aspect, int32_t index, void* aspectInfo, uint32_t* freeze) = 0;
  virtual HRESULT Unfreeze(uint32_t freeze) = 0;
  // Holds one sink, unlike IOleObject::Advise: a new sink replaces the old one and null removes
  // it. With ADVF_ONLYONCE in flags, the sink is dropped after its first notice.
  virtual HRESULT SetAdvise(uint32_t aspects, uint32_t flags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(uint32_t* aspects, uint32_t* flags, IAdviseSink** sink) = 0;

 protected:
  ~IViewObject() = default;
};

class IViewObject2 : public IViewObject {
 public:
  // Separate from IOleObject::GetExtent, with its own parameters; a control with both interfaces
  // should report the same size in both, or layout and drawing will disagree.
  virtual HRESULT GetExtent(uint32_t aspect, int32_t index, void* targetDevice, SIZEL* size) = 0;

 protected:
  ~IViewObject2() = default;
};

class IViewObjectEx : public IViewObject2 {
 public:
  virtual HRESULT GetRect(uint32_t aspect, RECT* rect) = 0;
  virtual HRESULT GetViewStatus(uint32_t* status) = 0;
  // The answer is in hitResult, not in the return value: a miss is a successful call that stores
  // HITRESULT_OUTSIDE.
  virtual HRESULT QueryHitPoint(uint32_t aspect, const RECT* bounds, POINT location, int32_t closeHint,
                                uint32_t* hitResult) = 0;
  virtual HRESULT QueryHitRect(uint32_t aspect, const RECT* bounds, const RECT* location, int32_t closeHint,
                               uint32_t* hitResult) = 0;
  virtual HRESULT GetNaturalExtent(uint32_t aspect, int32_t index, void* targetDevice, HDC targetDc,
                                   void* extentInfo, SIZEL* size) = 0;

 protected:
  ~IViewObjectEx() = default;
};

// Data transfer.
class IDataObject : public IUnknown {
 public:
  virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  // Here the caller supplies the medium to fill, whereas GetData has the callee create it and the
  // receiver release it.
  virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* formatIn, FORMATETC* formatOut) = 0;
  // With release true, a successful call passes the medium to the object, which then frees it;
  // with false, the caller keeps it and the object must copy what it needs.
  virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, bool release) = 0;
  virtual HRESULT EnumFormatEtc(uint32_t direction, IEnumFORMATETC** enumerator) = 0;
  virtual HRESULT DAdvise(const FORMATETC* format, uint32_t flags, IAdviseSink* sink, uint32_t* connection) = 0;
  virtual HRESULT DUnadvise(uint32_t connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** enumerator) = 0;

 protected:
  ~IDataObject() = default;
};

class IQuickActivate : public IUnknown {
 public:
  // Does the work of SetClientSite and several advise calls in one step. The caller fills in
  // cbSize of both records first, and keeps the cookies returned in control to undo the
  // connections later.
  virtual HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
  virtual HRESULT SetContentExtent(SIZEL* size) = 0;
  virtual HRESULT GetContentExtent(SIZEL* size) = 0;

 protected:
  ~IQuickActivate() = default;
};

class ISpecifyPropertyPages : public IUnknown {
 public:
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// Declared ahead because the connection point and its container refer to each other.
class IConnectionPointContainer;

// One outgoing interface of an object: sinks advise and unadvise by cookie.
class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The sink is asked for the connection's interface and refused with CONNECT_E_CANNOTCONNECT if
  // it lacks it. A successful call holds a reference until Unadvise, so a sink that also owns the
  // object must unadvise to break the cycle.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** enumerator) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) = 0;
  // Matches outgoing interfaces, not those QueryInterface offers; one the object does not fire
  // yields CONNECT_E_NOCONNECTION. The returned point carries a reference for the caller to
  // release.
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class IProvideClassInfo : public IUnknown {
 public:
  // The type information of the object's class (its coclass).
  virtual HRESULT GetClassInfo(ITypeInfo** typeInfo) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  // With GUIDKIND_DEFAULT_SOURCE_DISP_IID it gives the default event interface, which a container
  // can pass to FindConnectionPoint without reading the type information.
  virtual HRESULT GetGUID(uint32_t kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  // S_OK for yes and S_FALSE for no, so SUCCEEDED cannot tell them apart; callers ask this before
  // they trust the thread's error object.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

}  // namespace platform
