// The control's picture for its container: IViewObjectEx draws it into a given context (the engine's last frame,
// or the white fill and the engine-missing text), IDataObject hands it out as a bitmap, and quick activation sets
// up site, sinks and status in one call.
#include <algorithm>
#include <vector>

#include "platform/gdi.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "plugins/activex/enumerator.h"
#include "plugins/activex/qel_jex_control.h"

namespace activex {

using platform::HRESULT;

namespace {

// The one format offered: the content as a bitmap.
platform::FORMATETC BitmapFormat() {
  // QueryGetData tests a request against these same values field by field, so a format added or
  // changed here has to be changed there too, or the enumerator would list something GetData
  // refuses.
  platform::FORMATETC format;
  format.cfFormat = platform::CF_BITMAP;
  format.dwAspect = platform::DVASPECT_CONTENT;
  format.lindex = -1;
  format.tymed = platform::TYMED_GDI;
  return format;
}

// HIMETRIC (0.01 mm) to pixels at 96 per inch.
int32_t PixelsOf(int32_t himetric) { return static_cast<int32_t>((static_cast<int64_t>(himetric) * 96 + 1270) / 2540); }

// EnumFormatEtc's direction of the formats GetData gives.
constexpr uint32_t kDataDirGet = 1;

// The left and top edges belong to the rectangle, the right and bottom ones do not. In a rectangle
// 0, 0, 100, 50 the point 99, 49 is inside and 100, 49 is not, and an empty rectangle contains no
// point.
bool Contains(const platform::RECT& rect, int32_t x, int32_t y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace

// Draw and GetData both get their picture here. False means the picture could not be made, and
// both callers turn it into VIEW_E_DRAW.
bool CQelJEXControl::CurrentPicture(platform::HDC into, const platform::RECT& bounds) {
  // A host's bounds may span more than the coordinate range holds.
  const int64_t width = static_cast<int64_t>(bounds.right) - bounds.left;
  const int64_t height = static_cast<int64_t>(bounds.bottom) - bounds.top;
  // Empty and inverted bounds are refused. The 64-bit sums matter here: from -2,000,000,000 to
  // 2,000,000,000 the width is 4,000,000,000, which 32 bits would wrap to a negative number and
  // reject.
  if (width <= 0 || height <= 0) return false;
  // The engine's newest frame, from the window it draws into.
  platform::SurfaceReader reader;
  std::vector<uint32_t> pixels;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  // A missing drawing window, a reader that does not open it or a frame without size is no error:
  // control falls through to the white fill below. The view's handle comes from OnMessage, when
  // WM_PARENTNOTIFY reports a created child.
  if (m_engineView != 0 && reader.Open(m_engineView) &&
      reader.ReadFrame(&pixels, &frameWidth, &frameHeight, nullptr) && frameWidth > 0 && frameHeight > 0) {
    const platform::HBITMAP frame = platform::CreateBitmap(frameWidth, frameHeight, pixels.data());
    const platform::HDC memory = platform::CreateCompatibleDC(into);
    const platform::HBITMAP before = platform::SelectObject(memory, frame);
    // The frame is copied unscaled from its top left corner and cut to the bounds: a 640 by 480
    // frame in bounds of 800 by 300 copies 640 by 300 pixels. The smaller value fits 32 bits again
    // because the frame's own size does.
    const bool copied = platform::BitBlt(into, bounds.left, bounds.top,
                                         static_cast<int32_t>(std::min<int64_t>(width, frameWidth)),
                                         static_cast<int32_t>(std::min<int64_t>(height, frameHeight)), memory, 0, 0,
                                         platform::SRCCOPY);
    // The old bitmap goes back in first, because GDI does not delete a bitmap that is still
    // selected into a context, and one would leak with each picture.
    platform::SelectObject(memory, before);
    platform::DeleteObject(frame);
    platform::DeleteDC(memory);
    return copied;
  }
  // Otherwise what the window paints: the white fill, and the text when there is no engine.
  const platform::HBRUSH white = platform::GetStockObject(platform::WHITE_BRUSH);
  if (platform::FillRect(into, &bounds, white) == 0) return false;
  if (m_client.EngineMissing()) {
    // DrawText takes a rectangle it may write to, so it gets a copy of the constant bounds.
    // DT_VCENTER has effect only together with DT_SINGLELINE.
    platform::RECT area = bounds;
    platform::DrawText(into, std::string(plugins::kEngineMissingText), &area,
                       platform::DT_CENTER | platform::DT_VCENTER | platform::DT_SINGLELINE);
  }
  // The fill decides success; the result of the text is not looked at.
  return true;
}

// ---- IViewObjectEx ----

HRESULT CQelJEXControl::Draw(uint32_t aspect, int32_t, void*, void*, platform::HDC, platform::HDC drawDc,
                             const platform::RECT* bounds, const platform::RECT*, void*, uintptr_t) {
  // The target device, the metafile bounds and the continue callback play no part: the content is
  // drawn straight into drawDc at the given bounds.
  if (aspect != platform::DVASPECT_CONTENT) return platform::DV_E_DVASPECT;
  if (drawDc == 0 || bounds == nullptr) return platform::E_INVALIDARG;
  return CurrentPicture(drawDc, *bounds) ? platform::S_OK : platform::VIEW_E_DRAW;
}

HRESULT CQelJEXControl::GetColorSet(uint32_t, int32_t, void*, void*, platform::HDC, void** colorSet) {
  // The pointer is cleared even though the call fails, so a caller that frees what it received
  // finds null.
  if (colorSet != nullptr) *colorSet = nullptr;
  return platform::E_NOTIMPL;
}
HRESULT CQelJEXControl::Freeze(uint32_t, int32_t, void*, uint32_t*) { return platform::E_NOTIMPL; }
HRESULT CQelJEXControl::Unfreeze(uint32_t) { return platform::E_NOTIMPL; }

// There is one view sink at a time: a new one replaces the last, and null removes it.
HRESULT CQelJEXControl::SetAdvise(uint32_t aspects, uint32_t flags, platform::IAdviseSink* sink) {
  // Attach takes over a reference without adding one, so the control's own has to be made first.
  // This also keeps the sink alive when the same one is set again and the old reference is
  // dropped.
  if (sink != nullptr) sink->AddRef();
  m_viewSink = platform::ComPtr<platform::IAdviseSink>::Attach(sink);
  m_viewAspects = aspects;
  m_viewFlags = flags;
  return platform::S_OK;
}

// Each out pointer may be null when the caller does not want that value. A sink handed out carries
// a reference that the caller releases.
HRESULT CQelJEXControl::GetAdvise(uint32_t* aspects, uint32_t* flags, platform::IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = m_viewAspects;
  if (flags != nullptr) *flags = m_viewFlags;
  if (sink != nullptr) {
    *sink = m_viewSink.Get();
    if (*sink != nullptr) (*sink)->AddRef();
  }
  return platform::S_OK;
}

HRESULT CQelJEXControl::GetExtent(uint32_t aspect, int32_t, void*, platform::SIZEL* size) {
  // The answer is the extent last stored through SetExtent, and another aspect gets that
  // overload's E_INVALIDARG.
  return GetExtent(aspect, size);
}
HRESULT CQelJEXControl::GetRect(uint32_t, platform::RECT*) { return platform::E_NOTIMPL; }

// An opaque rectangle with a solid background.
HRESULT CQelJEXControl::GetViewStatus(uint32_t* status) {
  if (status == nullptr) return platform::E_POINTER;
  *status = platform::VIEWSTATUS_OPAQUE | platform::VIEWSTATUS_SOLIDBKGND;
  return platform::S_OK;
}

// The close hint is ignored, so a point just beyond the edge is simply outside.
HRESULT CQelJEXControl::QueryHitPoint(uint32_t aspect, const platform::RECT* bounds, platform::POINT location,
                                      int32_t, uint32_t* hitResult) {
  if (bounds == nullptr || hitResult == nullptr) return platform::E_POINTER;
  if (aspect != platform::DVASPECT_CONTENT) return platform::DV_E_DVASPECT;
  *hitResult = Contains(*bounds, location.x, location.y) ? platform::HITRESULT_HIT : platform::HITRESULT_OUTSIDE;
  return platform::S_OK;
}

HRESULT CQelJEXControl::QueryHitRect(uint32_t aspect, const platform::RECT* bounds, const platform::RECT* location,
                                     int32_t, uint32_t* hitResult) {
  if (bounds == nullptr || location == nullptr || hitResult == nullptr) return platform::E_POINTER;
  if (aspect != platform::DVASPECT_CONTENT) return platform::DV_E_DVASPECT;
  // The comparisons are strict, so rectangles that only share an edge do not overlap. With bounds
  // from 0 to 100, a location from 100 to 120 is outside, while one from 99 to 120 is a hit if the
  // vertical ranges overlap as well.
  const bool overlap = location->left < bounds->right && bounds->left < location->right &&
                       location->top < bounds->bottom && bounds->top < location->bottom;
  *hitResult = overlap ? platform::HITRESULT_HIT : platform::HITRESULT_OUTSIDE;
  return platform::S_OK;
}

// The natural size is a fixed square; neither the current extent nor the size the container
// proposes changes it.
HRESULT CQelJEXControl::GetNaturalExtent(uint32_t aspect, int32_t, void*, platform::HDC, void*,
                                         platform::SIZEL* size) {
  if (size == nullptr) return platform::E_POINTER;
  if (aspect != platform::DVASPECT_CONTENT) return platform::DV_E_DVASPECT;
  *size = platform::SIZEL{kNaturalExtent, kNaturalExtent};
  return platform::S_OK;
}

// ---- IDataObject: the picture as a bitmap ----

HRESULT CQelJEXControl::QueryGetData(const platform::FORMATETC* format) {
  // GetData and DAdvise use this as their gate. The first field that does not match decides the
  // error code, and the target device is not examined.
  if (format == nullptr) return platform::E_POINTER;
  if (format->cfFormat != platform::CF_BITMAP) return platform::DV_E_FORMATETC;
  if (format->dwAspect != platform::DVASPECT_CONTENT) return platform::DV_E_DVASPECT;
  if (format->lindex != -1) return platform::DV_E_LINDEX;
  // The medium field is a set of bits, so a caller that accepts several kinds passes as long as
  // TYMED_GDI is among them.
  if ((format->tymed & platform::TYMED_GDI) == 0) return platform::DV_E_TYMED;
  return platform::S_OK;
}

// The receiver owns the bitmap (DeleteObject). Its size is the window's, or the extent's without a window.
HRESULT CQelJEXControl::GetData(const platform::FORMATETC* format, platform::STGMEDIUM* medium) {
  if (medium == nullptr) return platform::E_POINTER;
  *medium = platform::STGMEDIUM{};
  // The medium is emptied before this check, so after any failure the caller holds a record with
  // nothing in it to free.
  const HRESULT asked = QueryGetData(format);
  if (platform::FAILED(asked)) return asked;
  // The extent is rounded to the nearest pixel: 1000 units give (96000 + 1270) / 2540 = 38, where
  // the exact value is 37.8.
  platform::RECT area{0, 0, PixelsOf(m_extent.cx), PixelsOf(m_extent.cy)};
  // A client rectangle starts at 0, 0, so right and bottom can serve as width and height below.
  if (m_window != 0) platform::GetClientRect(m_window, &area);
  const platform::HDC memory = platform::CreateCompatibleDC(0);
  const platform::HBITMAP bitmap = platform::CreateCompatibleBitmap(memory, area.right, area.bottom);
  if (bitmap == 0) {
    platform::DeleteDC(memory);
    return platform::E_OUTOFMEMORY;
  }
  const platform::HBITMAP before = platform::SelectObject(memory, bitmap);
  const bool drawn = CurrentPicture(memory, area);
  // The bitmap must leave the context before it is handed out or deleted, since GDI neither
  // deletes a selected bitmap nor selects it into a second context.
  platform::SelectObject(memory, before);
  platform::DeleteDC(memory);
  // Until it is stored in the medium the bitmap is still the control's, so a failed drawing has to
  // delete it here.
  if (!drawn) {
    platform::DeleteObject(bitmap);
    return platform::VIEW_E_DRAW;
  }
  medium->tymed = platform::TYMED_GDI;
  medium->hBitmap = bitmap;
  return platform::S_OK;
}

HRESULT CQelJEXControl::GetDataHere(const platform::FORMATETC*, platform::STGMEDIUM*) { return platform::E_NOTIMPL; }
HRESULT CQelJEXControl::GetCanonicalFormatEtc(const platform::FORMATETC*, platform::FORMATETC*) {
  return platform::E_NOTIMPL;
}
HRESULT CQelJEXControl::SetData(const platform::FORMATETC*, platform::STGMEDIUM*, bool) { return platform::E_NOTIMPL; }

HRESULT CQelJEXControl::EnumFormatEtc(uint32_t direction, platform::IEnumFORMATETC** enumerator) {
  if (enumerator == nullptr) return platform::E_POINTER;
  *enumerator = nullptr;
  if (direction != kDataDirGet) return platform::E_NOTIMPL;  // nothing is taken in
  return MakeEnumerator(std::vector<platform::FORMATETC>{BitmapFormat()}, platform::IID_IEnumFORMATETC, enumerator);
}

HRESULT CQelJEXControl::DAdvise(const platform::FORMATETC* format, uint32_t flags, platform::IAdviseSink* sink,
                                uint32_t* connection) {
  // The connection is zeroed before the format is checked, so a refused request leaves no stale
  // number behind.
  if (connection != nullptr) *connection = 0;
  const HRESULT asked = QueryGetData(format);
  if (platform::FAILED(asked)) return asked;
  // QueryGetData has already turned down a null format, so it can be dereferenced here.
  return m_dataAdvise.Advise(sink, connection, *format, flags);
}

HRESULT CQelJEXControl::DUnadvise(uint32_t connection) { return m_dataAdvise.Unadvise(connection); }

HRESULT CQelJEXControl::EnumDAdvise(platform::IEnumSTATDATA** enumerator) {
  return m_dataAdvise.Enumerate(enumerator);
}

// ---- IQuickActivate ----

// The site, the view's advise sink and the event sink from one record; the control's status back. The control
// has no property-notification connection point, so the container's property sink is not connected (cookie 0).
HRESULT CQelJEXControl::QuickActivate(platform::QACONTAINER* container, platform::QACONTROL* control) {
  if (container == nullptr || control == nullptr) return platform::E_POINTER;
  // The caller fills in both sizes beforehand. A record shorter than the known layout is refused
  // before anything is read from it or changed in the control; a longer one is accepted.
  if (container->cbSize < sizeof(platform::QACONTAINER) || control->cbSize < sizeof(platform::QACONTROL)) {
    return platform::E_INVALIDARG;
  }
  if (container->pClientSite != nullptr) {
    platform::IOleClientSite* site = nullptr;
    // The query returns a reference of its own, which held gives back at the end of the block;
    // SetClientSite adds the one the control keeps.
    container->pClientSite->QueryInterface(platform::IID_IOleClientSite, reinterpret_cast<void**>(&site));
    const auto held = platform::ComPtr<platform::IOleClientSite>::Attach(site);
    SetClientSite(held.Get());
  }
  // A record without a view sink leaves the present one in place, unlike a direct SetAdvise call
  // with null.
  if (container->pAdviseSink != nullptr) SetAdvise(platform::DVASPECT_CONTENT, 0, container->pAdviseSink);
  // Advise writes a cookie only when it connects. A refused event sink does not fail the
  // activation, so the container learns of it from a cookie that is still 0.
  control->dwEventCookie = 0;
  if (container->pUnkEventSink != nullptr) {
    m_connectionPoint.Advise(container->pUnkEventSink, &control->dwEventCookie);
  }
  control->dwPropNotifyCookie = 0;
  control->dwMiscStatus = kMiscStatus;
  GetViewStatus(&control->dwViewStatus);
  control->dwPointerActivationPolicy = 0;
  return platform::S_OK;
}

HRESULT CQelJEXControl::SetContentExtent(platform::SIZEL* size) { return SetExtent(platform::DVASPECT_CONTENT, size); }
HRESULT CQelJEXControl::GetContentExtent(platform::SIZEL* size) { return GetExtent(platform::DVASPECT_CONTENT, size); }

}  // namespace activex
