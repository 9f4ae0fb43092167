// The updater's windows: the progress dialog's control texts, its progress bar and button, and message boxes
// answered by an injected responder (without one and without a display: written to standard error, default
// button). On a display an opened window shows every change and boxes are real ones. Other threads post their
// updates; the UI thread applies them when it pumps.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialog_window.h"

namespace update {

// Dialog controls and answers.
enum UpdaterControl : int {
  kCtlStatus = 1002,
  kCtlProgress = 1003,
  kCtlTitle = 1004,
  kCtlFinal = 1005,
  kCtlButton = 1006,
  kCtlBanner = 1007,
  kCtlCounter = 1008,
};
enum BoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdInstallAfterReboot = 1010, kIdInstallNow = 1011 };
// What Pump answers when the window was closed from the desktop.
constexpr int kMainWindowClosed = platform::kDialogClosed;

struct BoxRequest {
  std::string text;
  std::string title;
  bool okCancel = false;   // OK and Cancel buttons, else OK only
  bool errorIcon = false;
  bool rebootDialog = false;  // the two buttons "Install Now" (default) and "Install after reboot"
};

class UpdaterUi {
 public:
  using Responder = std::function<int(const BoxRequest&)>;

  // On a display (a dialog shell installed): opens the window, which shows every change from now on; boxes become
  // real ones. False, nothing changed, without a shell.
  bool OpenWindow(const platform::DialogTemplate& window);
  bool WindowOpen() const;
  // The picture control shows the file, else the fallback; false when the file was not used (or no window).
  bool ShowPicture(int control, const std::string& file, const platform::DialogPicture& fallback);
  // Answers boxes from now on; empty restores the default answers.
  void SetResponder(Responder responder);
  // Shows a box and waits for its answer: the responder's, else the default button (OK, "Install Now").
  int ShowBox(const BoxRequest& box);

  void SetText(int control, const std::string& text);
  std::string Text(int control) const;
  void Enable(int control, bool enabled);
  bool Enabled(int control) const;
  void SetProgressRange(int low, int high);
  void SetProgress(int position);
  int Progress() const;
  int ProgressHigh() const;
  void SetMainWindowVisible(bool visible);
  bool MainWindowVisible() const;
  void Redraw();
  // Removes the dialog's controls (the exit sequence).
  void DestroyControls();

  // Every box shown so far, in order.
  std::vector<BoxRequest> Boxes() const;

  // Any thread: runs the action on the UI thread's next Pump.
  void Post(std::function<void()> action);
  // A click of the dialog button, as a user gives it; handled by the updater when it pumps.
  void Click(int control);
  // The window's close, as a user asks for it: Pump answers kMainWindowClosed. Any thread.
  void RequestClose();
  // Called by RequestClose on the thread that asks, at once: the UI thread may be busy in a state's work (a
  // download) and pump only after it. Empty for none.
  void SetCloseHook(std::function<void()> hook);
  // The UI thread: runs posted actions in order; the clicks since the last call.
  std::vector<int> Pump();

 private:
  mutable std::mutex m_lock;
  Responder m_responder;
  std::map<int, std::string> m_texts;
  std::map<int, bool> m_enabled;
  int m_progressLow = 0;
  int m_progressHigh = 100;
  int m_progress = 0;
  bool m_mainVisible = false;
  int m_redraws = 0;
  std::vector<BoxRequest> m_boxes;
  std::vector<std::function<void()>> m_posted;
  std::vector<int> m_clicks;
  std::function<void()> m_closeHook;
  platform::DialogShell* m_shell = nullptr;
  platform::DialogId m_window = 0;
};

}  // namespace update
