// The control in its container: client site, in-place activation as a child of the site's window, extent,
// closing, and the control window's message map.
#include <algorithm>
#include <cstdint>

#include "interfaces/engine_messages.h"
#include "plugins/activex/enumerator.h"
#include "plugins/activex/qel_jex_control.h"
#include "platform/window.h"

namespace activex {

using platform::HRESULT;

namespace {

// The extent from one edge of a host's rectangle to the other, held in the 32-bit range (the window layer takes
// a negative one as 0).
int Span(int32_t from, int32_t to) {
  return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(to) - from, INT32_MIN, INT32_MAX));
}

bool EnsureWindowClass() {
  platform::WNDCLASSEX windowClass;
  if (platform::GetClassInfoEx(kControlWindowClass, &windowClass)) return true;
  windowClass.lpfnWndProc = &CQelJEXControl::WindowProcedure;
  windowClass.lpszClassName = kControlWindowClass;
  return platform::RegisterClassEx(windowClass) != 0 || platform::GetClassInfoEx(kControlWindowClass, &windowClass);
}

// The control of each control window, in the window's user data (answered until WM_NCDESTROY, where it is
// cleared).
CQelJEXControl* ControlOf(platform::HWND hwnd) {
  return reinterpret_cast<CQelJEXControl*>(platform::GetWindowLongPtr(hwnd, platform::GWLP_USERDATA));
}

void SetControlOf(platform::HWND hwnd, CQelJEXControl* control) {
  platform::SetWindowLongPtr(hwnd, platform::GWLP_USERDATA, reinterpret_cast<platform::LONG_PTR>(control));
}

bool IsEngineMessage(platform::UINT message) {
  return (message >= platform::WM_USER + 102 && message <= platform::WM_USER + 112) ||
         (message >= platform::WM_USER + 150 && message <= platform::WM_USER + 158) ||
         message == platform::WM_USER + 170;
}

}  // namespace

// ---- IOleObject ----

HRESULT CQelJEXControl::SetClientSite(platform::IOleClientSite* site) {
  if (site != nullptr) site->AddRef();
  m_site = platform::ComPtr<platform::IOleClientSite>::Attach(site);
  return platform::S_OK;
}

HRESULT CQelJEXControl::GetClientSite(platform::IOleClientSite** site) {
  if (site == nullptr) return platform::E_POINTER;
  *site = m_site.Get();
  if (*site != nullptr) (*site)->AddRef();
  return platform::S_OK;
}

HRESULT CQelJEXControl::SetHostNames(const char16_t*, const char16_t*) { return platform::S_OK; }

// A control with unsaved changes asks its site to save it first (unless told not to), and every advise sink hears of
// the save and of the close.
HRESULT CQelJEXControl::Close(uint32_t saveOption) {
  AddRef();
  const auto self = platform::ComPtr<IQelJEXControl>::Attach(this);
  if (saveOption != platform::OLECLOSE_NOSAVE && m_dirty && m_site) {
    m_site->SaveObject();
    m_advise.SendOnSave();
  }
  InPlaceDeactivate();
  m_advise.SendOnClose();
  return platform::S_OK;
}

HRESULT CQelJEXControl::SetMoniker(uint32_t, void*) { return platform::E_NOTIMPL; }
HRESULT CQelJEXControl::GetMoniker(uint32_t, uint32_t, void** moniker) {
  if (moniker != nullptr) *moniker = nullptr;
  return platform::E_NOTIMPL;
}
HRESULT CQelJEXControl::InitFromData(void*, bool, uint32_t) { return platform::E_NOTIMPL; }
HRESULT CQelJEXControl::GetClipboardData(uint32_t, void** dataObject) {
  if (dataObject != nullptr) *dataObject = nullptr;
  return platform::E_NOTIMPL;
}

HRESULT CQelJEXControl::DoVerb(int32_t verb, const platform::MSG*, platform::IOleClientSite* site, int32_t,
                               platform::HWND, const platform::RECT*) {
  switch (verb) {
    case platform::OLEIVERB_PRIMARY:
    case platform::OLEIVERB_SHOW:
    case platform::OLEIVERB_UIACTIVATE:
    case platform::OLEIVERB_INPLACEACTIVATE:
      return ActivateInPlace(site != nullptr ? site : m_site.Get());
    case platform::OLEIVERB_HIDE:
      if (m_window != 0) platform::ShowWindow(m_window, platform::SW_HIDE);
      return platform::S_OK;
    default:
      break;
  }
  // A positive verb the control does not list is carried out as the primary one, and the caller is told so.
  if (verb > 0) {
    const HRESULT done = ActivateInPlace(site != nullptr ? site : m_site.Get());
    return platform::FAILED(done) ? done : platform::OLEOBJ_S_INVALIDVERB;
  }
  return platform::E_NOTIMPL;
}

// The verbs DoVerb carries out; only the primary one belongs on a container's menu.
HRESULT CQelJEXControl::EnumVerbs(platform::IEnumOLEVERB** enumerator) {
  static char16_t activate[] = u"&Activate";
  std::vector<platform::OLEVERB> verbs = {
      {platform::OLEIVERB_PRIMARY, activate, 0, platform::OLEVERBATTRIB_ONCONTAINERMENU},
      {platform::OLEIVERB_SHOW, nullptr, 0, 0},
      {platform::OLEIVERB_INPLACEACTIVATE, nullptr, 0, 0},
      {platform::OLEIVERB_UIACTIVATE, nullptr, 0, 0},
      {platform::OLEIVERB_HIDE, nullptr, 0, 0},
  };
  return MakeEnumerator(std::move(verbs), platform::IID_IEnumOLEVERB, enumerator);
}
HRESULT CQelJEXControl::Update() { return platform::S_OK; }
HRESULT CQelJEXControl::IsUpToDate() { return platform::S_OK; }

HRESULT CQelJEXControl::GetUserClassID(platform::CLSID* clsid) { return GetClassID(clsid); }

// The class's display name in every form: no shorter names are registered.
HRESULT CQelJEXControl::GetUserType(uint32_t form, char16_t** userType) {
  if (userType == nullptr) return platform::E_POINTER;
  *userType = nullptr;
  if (form < platform::USERCLASSTYPE_FULL || form > platform::USERCLASSTYPE_APPNAME) return platform::E_INVALIDARG;
  *userType = platform::CoTaskMemString(u"PomlyControl Class");
  return *userType != nullptr ? platform::S_OK : platform::E_OUTOFMEMORY;
}

HRESULT CQelJEXControl::SetExtent(uint32_t drawAspect, platform::SIZEL* size) {
  if (size == nullptr) return platform::E_POINTER;
  if (drawAspect != platform::DVASPECT_CONTENT) return platform::E_INVALIDARG;
  m_extent = *size;
  return platform::S_OK;
}

HRESULT CQelJEXControl::GetExtent(uint32_t drawAspect, platform::SIZEL* size) {
  if (size == nullptr) return platform::E_POINTER;
  if (drawAspect != platform::DVASPECT_CONTENT) return platform::E_INVALIDARG;
  *size = m_extent;
  return platform::S_OK;
}

HRESULT CQelJEXControl::Advise(platform::IAdviseSink* adviseSink, uint32_t* connection) {
  return m_advise.Advise(adviseSink, connection);
}
HRESULT CQelJEXControl::Unadvise(uint32_t connection) { return m_advise.Unadvise(connection); }
HRESULT CQelJEXControl::EnumAdvise(platform::IEnumSTATDATA** enumerator) { return m_advise.Enumerate(enumerator); }

HRESULT CQelJEXControl::GetMiscStatus(uint32_t, uint32_t* status) {
  if (status == nullptr) return platform::E_POINTER;
  *status = kMiscStatus;
  return platform::S_OK;
}

HRESULT CQelJEXControl::SetColorScheme(void*) { return platform::E_NOTIMPL; }

// ---- IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject ----

HRESULT CQelJEXControl::GetWindow(platform::HWND* hwnd) {
  if (hwnd == nullptr) return platform::E_POINTER;
  *hwnd = m_window;
  return m_window != 0 ? platform::S_OK : platform::E_FAIL;
}

HRESULT CQelJEXControl::ContextSensitiveHelp(bool) { return platform::E_NOTIMPL; }

HRESULT CQelJEXControl::InPlaceDeactivate() {
  if (m_window == 0) return platform::S_OK;
  DestroyControlWindow();
  if (m_inPlaceSite) {
    const platform::ComPtr<platform::IOleInPlaceSite> site = m_inPlaceSite;
    m_inPlaceSite.Reset();
    site->OnInPlaceDeactivate();
  }
  return platform::S_OK;
}

HRESULT CQelJEXControl::UIDeactivate() { return platform::S_OK; }

HRESULT CQelJEXControl::SetObjectRects(const platform::RECT* pos, const platform::RECT*) {
  if (pos == nullptr) return platform::E_POINTER;
  if (m_window != 0) {
    platform::MoveWindow(m_window, pos->left, pos->top, Span(pos->left, pos->right), Span(pos->top, pos->bottom), true);
  }
  return platform::S_OK;
}

HRESULT CQelJEXControl::ReactivateAndUndo() { return platform::E_NOTIMPL; }

// Always activated with a window of its own: the windowless calls do not apply.
HRESULT CQelJEXControl::OnWindowMessage(platform::UINT, platform::WPARAM, platform::LPARAM, platform::LRESULT*) {
  return platform::E_NOTIMPL;
}
HRESULT CQelJEXControl::GetDropTarget(void** dropTarget) {
  if (dropTarget != nullptr) *dropTarget = nullptr;
  return platform::E_NOTIMPL;
}

HRESULT CQelJEXControl::TranslateAccelerator(platform::MSG*) { return platform::S_FALSE; }
HRESULT CQelJEXControl::OnFrameWindowActivate(bool) { return platform::S_OK; }
HRESULT CQelJEXControl::OnDocWindowActivate(bool) { return platform::S_OK; }
HRESULT CQelJEXControl::ResizeBorder(const platform::RECT*, void*, bool) { return platform::S_OK; }
HRESULT CQelJEXControl::EnableModeless(bool) { return platform::S_OK; }

HRESULT CQelJEXControl::ActivateInPlace(platform::IOleClientSite* site) {
  if (site == nullptr) return platform::E_UNEXPECTED;
  platform::ComPtr<platform::IOleInPlaceSite> inPlace;
  if (platform::FAILED(site->QueryInterface(platform::IID_IOleInPlaceSite, inPlace.PutVoid())) || !inPlace) {
    return platform::E_NOINTERFACE;
  }
  platform::HWND parent = 0;
  platform::RECT pos;
  platform::RECT clip;
  void* frame = nullptr;
  void* document = nullptr;
  if (m_window == 0) {
    if (inPlace->CanInPlaceActivate() != platform::S_OK) return platform::E_FAIL;
    inPlace->OnInPlaceActivate();
  }
  if (platform::FAILED(inPlace->GetWindow(&parent)) || parent == 0) return platform::E_FAIL;
  const HRESULT context = inPlace->GetWindowContext(&frame, &document, &pos, &clip, nullptr);
  // The frame and document windows are not used; the references the site handed out go back.
  if (frame != nullptr) static_cast<platform::IUnknown*>(frame)->Release();
  if (document != nullptr) static_cast<platform::IUnknown*>(document)->Release();
  if (platform::FAILED(context)) return context;
  if (m_window != 0) {
    platform::ShowWindow(m_window, platform::SW_SHOW);
    return SetObjectRects(&pos, &clip);
  }
  if (!EnsureWindowClass()) return platform::E_FAIL;
  m_inPlaceSite = inPlace;
  const platform::HWND window = platform::CreateWindowEx(
      0, kControlWindowClass, "", platform::WS_CHILD | platform::WS_VISIBLE | platform::WS_CLIPCHILDREN |
                                      platform::WS_CLIPSIBLINGS,
      pos.left, pos.top, Span(pos.left, pos.right), Span(pos.top, pos.bottom), parent, 0, this);
  if (window == 0) {
    m_inPlaceSite.Reset();
    inPlace->OnInPlaceDeactivate();
    return platform::E_FAIL;
  }
  return platform::S_OK;
}

void CQelJEXControl::DestroyControlWindow() {
  if (m_window == 0) return;
  if (m_windowDepth != 0) {
    // A page handler closed the control from inside one of its events: the window goes once that returns.
    m_destroyPending = true;
    return;
  }
  const platform::HWND window = m_window;
  platform::DestroyWindow(window);
}

// ---- The window ----

platform::LRESULT CQelJEXControl::WindowProcedure(platform::HWND hwnd, platform::UINT message,
                                                  platform::WPARAM wParam, platform::LPARAM lParam) {
  CQelJEXControl* self = ControlOf(hwnd);
  if (self == nullptr && message == platform::WM_CREATE && lParam != 0) {
    self = static_cast<CQelJEXControl*>(reinterpret_cast<platform::CREATESTRUCT*>(lParam)->lpCreateParams);
    SetControlOf(hwnd, self);
  }
  if (self == nullptr) return platform::DefWindowProc(hwnd, message, wParam, lParam);
  // The control outlives the message: a page handler may release it from inside an event. (Not while the
  // object itself is going: its destructor destroys the window.)
  platform::ComPtr<IQelJEXControl> hold;
  if (!self->m_dying) {
    self->AddRef();
    hold = platform::ComPtr<IQelJEXControl>::Attach(self);
  }
  ++self->m_windowDepth;
  const platform::LRESULT result = self->OnMessage(hwnd, message, wParam, lParam);
  if (--self->m_windowDepth == 0 && self->m_destroyPending) {
    self->m_destroyPending = false;
    self->DestroyControlWindow();
  }
  return result;
}

void CQelJEXControl::OnCreate(platform::HWND hwnd) {
  if (!m_client.Closed()) return;
  m_window = hwnd;
  platform::RECT client;
  platform::GetClientRect(hwnd, &client);
  m_client.SetSize(static_cast<uint32_t>(client.right - client.left), static_cast<uint32_t>(client.bottom - client.top));
  m_client.SetWindow(hwnd, platform::GetParent(hwnd));
  m_client.SetClosed(false);
  // Registration and the start happen once per control: a window made again after the first was destroyed
  // stays without the engine (binding again would hold a reference that nothing registered uses).
  if (m_attached) return;
  m_attached = true;
  m_client.AttachEngine();
  if (m_client.WantsInitEvent()) {
    RaiseEvent(plugins::PageEvent{});
  }
}

platform::LRESULT CQelJEXControl::OnMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                            platform::LPARAM lParam) {
  if (message == platform::WM_CREATE) {
    OnCreate(hwnd);
    return 0;
  }
  if (IsEngineMessage(message) && m_client.HandleEngineMessage(message, wParam, lParam)) return 0;
  switch (message) {
    case platform::WM_PAINT:
      m_client.OnPaint();
      return 0;
    case platform::WM_SIZE:
      m_client.OnSize(platform::LOWORD(static_cast<uintptr_t>(lParam)), platform::HIWORD(static_cast<uintptr_t>(lParam)));
      return 0;
    case platform::WM_MOUSEWHEEL:
      m_client.OnMouseWheel(wParam, lParam);
      return 0;
    case platform::WM_DESTROY:
      m_client.ReleaseEngine();
      return 0;
    case platform::WM_NCDESTROY:
      SetControlOf(hwnd, nullptr);
      if (m_window == hwnd) m_window = 0;
      return 0;
    case platform::WM_CHAR:
      m_client.OnChar(wParam, lParam);
      return 0;
    case platform::WM_PARENTNOTIFY:
      // The engine made its drawing window in ours: Draw copies its frames from there.
      if (platform::LOWORD(wParam) == platform::WM_CREATE) m_engineView = static_cast<platform::HWND>(lParam);
      break;
    default:
      break;
  }
  m_client.WatchWindowRect();
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace activex
