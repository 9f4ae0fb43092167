// What objects and containers pass around besides calls: data formats and media, advise sinks and their
// connections, verbs, connection records, the enumerators over them, and quick activation's records.
#pragma once

#include <cstdint>

#include "platform/com/task_memory.h"
#include "platform/com/unknown.h"
#include "platform/gdi.h"

namespace platform {

class IConnectionPoint;
class IDispatch;

constexpr IID IID_IAdviseSink{0x0000010F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IEnumSTATDATA{0x00000105, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IEnumOLEVERB{0x00000104, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IEnumFORMATETC{0x00000103, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IEnumConnections{0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IEnumConnectionPoints{
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IPropertyNotifySink{0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// Clipboard formats and media kinds.
constexpr uint16_t CF_BITMAP = 2;
constexpr uint32_t TYMED_NULL = 0;
constexpr uint32_t TYMED_GDI = 16;
// Advise flags.
constexpr uint32_t ADVF_NODATA = 1;
constexpr uint32_t ADVF_ONLYONCE = 4;
constexpr HRESULT DV_E_FORMATETC = MakeHresult(0x80040064u);
constexpr HRESULT DV_E_DVASPECT = MakeHresult(0x8004006Bu);
constexpr HRESULT DV_E_TYMED = MakeHresult(0x80040069u);
constexpr HRESULT DV_E_LINDEX = MakeHresult(0x80040068u);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHresult(0x80040003u);
constexpr HRESULT VIEW_E_DRAW = MakeHresult(0x80040140u);
constexpr HRESULT DATA_S_SAMEFORMATETC = MakeHresult(0x00040130u);

struct FORMATETC {
  uint16_t cfFormat = 0;
  void* ptd = nullptr;  // target device: none is the screen
  uint32_t dwAspect = 0;
  int32_t lindex = -1;
  uint32_t tymed = TYMED_NULL;
};

// A medium; hBitmap is meaningful with TYMED_GDI and belongs to the receiver.
struct STGMEDIUM {
  uint32_t tymed = TYMED_NULL;
  HBITMAP hBitmap = 0;
  IUnknown* pUnkForRelease = nullptr;
};

// Told of changes to an object's data and view, its saves and its closing.
class IAdviseSink : public IUnknown {
 public:
  virtual void OnDataChange(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void OnViewChange(uint32_t aspect, int32_t index) = 0;
  virtual void OnRename(void* moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

// One advise connection; the enumerator's receiver releases pAdvSink.
struct STATDATA {
  FORMATETC formatetc;
  uint32_t advf = 0;
  IAdviseSink* pAdvSink = nullptr;
  uint32_t dwConnection = 0;
};

// A verb of an object; the enumerator's receiver frees lpszVerbName with CoTaskMemFree.
struct OLEVERB {
  int32_t lVerb = 0;
  char16_t* lpszVerbName = nullptr;
  uint32_t fuFlags = 0;
  uint32_t grfAttribs = 0;
};
constexpr uint32_t OLEVERBATTRIB_ONCONTAINERMENU = 2;

// One sink on a connection point; the enumerator's receiver releases pUnk.
struct CONNECTDATA {
  IUnknown* pUnk = nullptr;
  uint32_t dwCookie = 0;
};

// The enumerators all have one shape: Next hands out copies (the receiver owns what they hold), Skip, Reset and
// Clone (a second enumerator at the same place).
template <typename T>
class IEnum : public IUnknown {
 public:
  virtual HRESULT Next(uint32_t count, T* items, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnum<T>** copy) = 0;

 protected:
  ~IEnum() = default;
};
using IEnumSTATDATA = IEnum<STATDATA>;
using IEnumOLEVERB = IEnum<OLEVERB>;
using IEnumFORMATETC = IEnum<FORMATETC>;
using IEnumConnections = IEnum<CONNECTDATA>;
using IEnumConnectionPoints = IEnum<IConnectionPoint*>;

// A container's property-change sink.
class IPropertyNotifySink : public IUnknown {
 public:
  virtual HRESULT OnChanged(DISPID dispid) = 0;
  virtual HRESULT OnRequestEdit(DISPID dispid) = 0;

 protected:
  ~IPropertyNotifySink() = default;
};

// Quick activation: what the container hands over at once, and what the control answers.
struct QACONTAINER {
  uint32_t cbSize = 0;
  IUnknown* pClientSite = nullptr;        // the client site (IOleClientSite)
  IAdviseSink* pAdviseSink = nullptr;     // told of view changes, saves and closes
  IPropertyNotifySink* pPropertyNotifySink = nullptr;
  IUnknown* pUnkEventSink = nullptr;      // advised on the default source interface
  uint32_t dwAmbientFlags = 0;
  uint32_t colorFore = 0;
  uint32_t colorBack = 0;
  void* pFont = nullptr;
  void* pUndoMgr = nullptr;
  uint32_t dwAppearance = 0;
  int32_t lcid = 0;
  void* hpal = nullptr;
  void* pBindHost = nullptr;
  void* pOleControlSite = nullptr;
  void* pServiceProvider = nullptr;
};

struct QACONTROL {
  uint32_t cbSize = 0;
  uint32_t dwMiscStatus = 0;
  uint32_t dwViewStatus = 0;
  uint32_t dwEventCookie = 0;
  uint32_t dwPropNotifyCookie = 0;
  uint32_t dwPointerActivationPolicy = 0;
};

// View status bits and hit results.
constexpr uint32_t VIEWSTATUS_OPAQUE = 1;
constexpr uint32_t VIEWSTATUS_SOLIDBKGND = 2;
constexpr uint32_t HITRESULT_OUTSIDE = 0;
constexpr uint32_t HITRESULT_HIT = 3;

}  // namespace platform
