// The updater's windows: state under one lock, shown through the dialog shell when a window is open; boxes answered
// by the responder, a real box, or the default button.
#include "update/updater/updater_ui.h"

#include <cstdio>

#include "platform/desktop.h"
#include "update/updater/updater_windows.h"

namespace update {

// A box already waiting in ShowBox keeps the responder it copied; the new one answers from the
// next box on.
void UpdaterUi::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_responder = std::move(responder);
}

int UpdaterUi::ShowBox(const BoxRequest& box) {
  Responder responder;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Recorded before any answer is sought, so Boxes() also lists a box that is still waiting.
    m_boxes.push_back(box);
    responder = m_responder;
  }
  // The responder runs without the lock: it may look at the dialog or post.
  if (responder) return responder(box);
  if (platform::CurrentDesktopShell() != nullptr) {
    platform::DialogShell* shell = platform::CurrentDialogShell();
    if (box.rebootDialog && shell != nullptr) {
      // The dialog offers no close; one that a window manager forces all the same installs nothing now. A display
      // that goes away answers as no display does.
      const int chosen = shell->RunModal(RebootDialog());
      if (chosen == kIdInstallAfterReboot || chosen == platform::kDialogClosed) return kIdInstallAfterReboot;
      return kIdInstallNow;
    }
    const platform::UINT type = (box.okCancel ? platform::MB_OKCANCEL : platform::MB_OK) |
                                (box.errorIcon ? platform::MB_ICONERROR : 0);
    // Only IDCANCEL counts as Cancel; every other result is taken as OK. The lock is free while
    // the box is up, so other threads can go on changing texts and progress.
    return platform::MessageBox(0, box.text, box.title, type) == platform::IDCANCEL ? kIdCancel : kIdOk;
  }
  // With neither responder nor desktop an OK/Cancel box answers kIdOk too, so a question put that
  // way counts as agreed.
  const int answer = box.rebootDialog ? kIdInstallNow : kIdOk;
  std::fprintf(stderr, "[%s] %s -> %s\n", box.title.c_str(), box.text.c_str(),
               box.rebootDialog ? "Install Now" : "OK");
  return answer;
}

bool UpdaterUi::OpenWindow(const platform::DialogTemplate& window) {
  platform::DialogShell* shell = platform::CurrentDialogShell();
  if (shell == nullptr) return false;
  // The callback keeps a bare `this`, so this object must outlive the dialog. It takes m_lock
  // itself through RequestClose or Click, which is why the lock is not held while the dialog is
  // made: std::mutex cannot be locked twice by one thread.
  const platform::DialogId made = shell->CreateDialog(window, [this](int event) {
    if (event == platform::kDialogClosed) {
      RequestClose();
    } else {
      Click(event);
    }
  });
  if (made == 0) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  // Texts and enabled states set before this point are not sent to the new window; it starts with
  // what its template holds.
  m_shell = shell;
  m_window = made;
  return true;
}

bool UpdaterUi::WindowOpen() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_shell != nullptr;
}

bool UpdaterUi::ShowPicture(int control, const std::string& file, const platform::DialogPicture& fallback) {
  platform::DialogShell* shell = nullptr;
  platform::DialogId window = 0;
  {
    // Shell and window are copied together so that they match, and the picture is then set without
    // making other callers wait for the lock.
    std::lock_guard<std::mutex> hold(m_lock);
    shell = m_shell;
    window = m_window;
  }
  return shell != nullptr && shell->SetPicture(window, control, file, fallback);
}

void UpdaterUi::SetText(int control, const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Kept even without a window, so Text() answers the same with or without a display.
  m_texts[control] = text;
  if (m_shell != nullptr) m_shell->SetControlText(m_window, control, text);
}

std::string UpdaterUi::Text(int control) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_texts.find(control);
  return found == m_texts.end() ? std::string() : found->second;
}

void UpdaterUi::Enable(int control, bool enabled) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_enabled[control] = enabled;
  if (m_shell != nullptr) m_shell->EnableControl(m_window, control, enabled);
}

bool UpdaterUi::Enabled(int control) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_enabled.find(control);
  // A control never passed to Enable counts as disabled, whatever its template shows.
  return found != m_enabled.end() && found->second;
}

void UpdaterUi::SetProgressRange(int low, int high) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_progressLow = low;
  m_progressHigh = high;
  // The position is neither reset nor clamped: at 50, a change from 0..100 to 0..200 sends 50
  // again with the new range.
  if (m_shell != nullptr) m_shell->SetProgress(m_window, kCtlProgress, m_progressLow, m_progressHigh, m_progress);
}

void UpdaterUi::SetProgress(int position) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_progress = position;
  if (m_shell != nullptr) m_shell->SetProgress(m_window, kCtlProgress, m_progressLow, m_progressHigh, m_progress);
}

int UpdaterUi::Progress() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_progress;
}

int UpdaterUi::ProgressHigh() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_progressHigh;
}

void UpdaterUi::SetMainWindowVisible(bool visible) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_mainVisible = visible;
  if (m_shell != nullptr) m_shell->ShowDialog(m_window, visible);
}

bool UpdaterUi::MainWindowVisible() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_mainVisible;
}

void UpdaterUi::Redraw() {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_redraws;
}

void UpdaterUi::DestroyControls() {
  std::lock_guard<std::mutex> hold(m_lock);
  // With no control enabled, later clicks are dropped. Texts and progress stay readable, and later
  // changes to them are only stored.
  m_enabled.clear();
  if (m_shell != nullptr) m_shell->DestroyDialog(m_window);
  m_shell = nullptr;
  m_window = 0;
}

std::vector<BoxRequest> UpdaterUi::Boxes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_boxes;
}

void UpdaterUi::Post(std::function<void()> action) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_posted.push_back(std::move(action));
}

void UpdaterUi::Click(int control) {
  std::lock_guard<std::mutex> hold(m_lock);
  // count comes first because operator[] would add an entry for an unknown control. A click on a
  // disabled control is lost, not kept for later.
  if (m_enabled.count(control) && m_enabled[control]) m_clicks.push_back(control);
}

void UpdaterUi::RequestClose() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Queued before the hook runs, so a Pump that the hook brings about already finds the close.
    // Unlike a click, it needs no enabled control.
    m_clicks.push_back(kMainWindowClosed);
    hook = m_closeHook;
  }
  // Called on a copy after unlocking, so the hook may itself use this object.
  if (hook) hook();
}

void UpdaterUi::SetCloseHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_closeHook = std::move(hook);
}

std::vector<int> UpdaterUi::Pump() {
  std::vector<std::function<void()>> posted;
  std::vector<int> clicks;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Swapping empties both queues in one step. If A and B are queued and A posts C, this call
    // runs A and B, and C waits for the next Pump.
    posted.swap(m_posted);
    clicks.swap(m_clicks);
  }
  // Runs unlocked, so actions may call SetText or Post. The clicks were taken beforehand: one made
  // by an action is returned by the next call.
  for (auto& action : posted) action();
  return clicks;
}

}  // namespace update
