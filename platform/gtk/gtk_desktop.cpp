// The shells that send the desktop layer's calls to the GTK thread and wait there for what a user answers.
#include "platform/gtk/gtk_desktop.h"

#include <atomic>
#include <memory>

#include "platform/desktop.h"
#include "platform/dialog_window.h"
#include "platform/gtk/gtk_boxes.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_notify_icon.h"
#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

namespace {

// Carries desktop calls over to the GTK thread: changes without a result are posted, results are
// read back through RunOnUi, and boxes, menus and modal dialogs wait in AwaitAnswer. One shell
// object serves both interfaces; StartDesktop installs it once the UI thread runs, and StopDesktop
// removes it before that thread ends. The fallback answer for a box is No for Yes/No and OK for
// the rest, OK/Cancel included.
int HeadlessAnswer(UINT type) { return (type & 0xF) == MB_YESNO ? IDNO : IDOK; }

class GtkShell final : public DesktopShell, public DialogShell {
 public:
  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
    return AwaitAnswer(
        [=](std::shared_ptr<UiAnswer> answer) {
          // The owner is looked up here, on the UI thread, because the search walks the open
          // dialogs kept there; an owner without a dialog gives a box without a parent.
          OpenMessageBox(WindowShowing(owner), text, caption, type, std::move(answer));
        },
        HeadlessAnswer(type));
  }
  UINT ShowPopupMenu(const std::vector<MenuEntry>& menu, int x, int y) override {
    return static_cast<UINT>(AwaitAnswer(
        [=](std::shared_ptr<UiAnswer> answer) { OpenPopupMenu(menu, x, y, std::move(answer)); }, 0));
  }
  void NotifyIconChanged(UINT message, const NOTIFYICONDATA& icon) override {
    // Captured by value, as in the other posted calls: the caller's arguments may be gone when
    // this runs.
    PostToUi([message, icon] { ChangeNotifyIcon(message, icon); });
  }
  void NotifyIconMenu(HWND hwnd, UINT id, const std::vector<MenuEntry>& menu) override {
    PostToUi([hwnd, id, menu] { SetNotifyIconEntries(hwnd, id, menu); });
  }

  DialogId CreateDialog(const DialogTemplate& dialog, DialogEvents events) override {
    DialogId made = 0;
    RunOnUi([&] { made = OpenDialog(dialog, std::move(events)); });
    return made;
  }
  void DestroyDialog(DialogId dialog) override {
    PostToUi([dialog] { CloseDialog(dialog); });
  }
  void ShowDialog(DialogId dialog, bool shown) override {
    PostToUi([dialog, shown] { ShowDialogWindow(dialog, shown); });
  }
  void SetControlText(DialogId dialog, int control, const std::string& text) override {
    PostToUi([dialog, control, text] { SetDialogText(dialog, control, text); });
  }
  void EnableControl(DialogId dialog, int control, bool enabled) override {
    PostToUi([dialog, control, enabled] { EnableDialogControl(dialog, control, enabled); });
  }
  void SetProgress(DialogId dialog, int control, int low, int high, int position) override {
    PostToUi([=] { SetDialogProgress(dialog, control, low, high, position); });
  }
  bool SetPicture(DialogId dialog, int control, const std::string& file, const DialogPicture& fallback) override {
    bool used = false;
    // False also when the fallback was drawn; true means the file itself was used.
    RunOnUi([&] { used = SetDialogPicture(dialog, control, file, fallback); });
    return used;
  }
  void SetListRows(DialogId dialog, int control, const std::vector<std::string>& rows) override {
    PostToUi([dialog, control, rows] { SetDialogRows(dialog, control, rows); });
  }
  int RunModal(const DialogTemplate& dialog) override {
    return AwaitAnswer(
        [dialog](std::shared_ptr<UiAnswer> answer) {
          // The event handler is built before OpenDialog returns the id, so both share this slot,
          // filled in afterwards. Any event answers and closes the dialog; closing it inside the
          // handler would destroy the very function that is running.
          auto made = std::make_shared<DialogId>(0);
          *made = OpenDialog(dialog, [answer, made](int event) {
            answer->Give(event);
            const DialogId id = *made;
            // Closed after the event's handler has returned.
            g_idle_add(
                [](gpointer data) -> gboolean {
                  CloseDialog(GPOINTER_TO_UINT(data));
                  return G_SOURCE_REMOVE;
                },
                GUINT_TO_POINTER(id));
          });
          if (GtkWindow* window = DialogWindow(*made)) gtk_window_set_modal(window, TRUE);
        },
        kDialogUnanswered);
  }
};

GtkShell& TheShell() {
  static GtkShell shell;
  return shell;
}

std::atomic<bool> g_shown{false};

// Also the display-lost hook, so it can run without StopDesktop.
void TakeShellsOut() {
  SetDesktopShell(nullptr);
  SetDialogShell(nullptr);
  g_shown = false;
}

}  // namespace

bool StartDesktop() {
  if (g_shown) return true;
  if (!StartUiThread()) return false;
  SetDisplayLostHook(TakeShellsOut);
  RunOnUi(StartNotifyIcons);
  // Installed only after the icons are started, so that no icon call comes through the shell
  // before that.
  SetDesktopShell(&TheShell());
  SetDialogShell(&TheShell());
  g_shown = true;
  return true;
}

void StopDesktop() {
  if (g_shown) {
    TakeShellsOut();
    RunOnUi(StopNotifyIcons);
  }
  // Also after the display went away: that thread ended by itself and is still to be joined.
  StopUiThread();
}

bool DesktopShown() { return g_shown; }

size_t TrayIconsDocked() {
  size_t docked = 0;
  RunOnUi([&] { docked = DockedTrayIcons(); });
  return docked;
}

}  // namespace platform::gtk
