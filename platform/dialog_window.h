// Dialog windows laid out from a template (static texts, buttons, a progress bar, a picture, a two-column list),
// shown by the desktop's shell on a display. Headless there is no shell: nothing is made and every call answers
// "no window", so callers keep their own record of what the dialog holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// Panel: a plain area of the dialog colour behind the controls placed after it.
enum class DialogControlKind { Static, CentredStatic, Button, DefaultButton, Progress, Picture, List, Panel };

// Positions and sizes in pixels of the dialog's client area at the base text size (96 dots per inch); a shell lays
// them out at the desktop's text size and grows them where a text needs more, the window with them.
struct DialogControl {
  int id = 0;
  DialogControlKind kind = DialogControlKind::Static;
  std::string text;  // a list's column titles are "Time\tLog"-style, a tab between them
  int x = 0, y = 0, width = 0, height = 0;
};

struct DialogTemplate {
  std::string title;
  int width = 0, height = 0;  // client area
  // The first DefaultButton takes the keyboard focus whenever it is enabled, so that Return presses it.
  std::vector<DialogControl> controls;
  std::string iconFile;     // PNG; "" for none
  uint32_t background = 0;  // 0xRRGGBB, used when solidBackground is set
  bool solidBackground = false;
  bool closable = true;  // the title bar offers to close it
  bool visible = true;    // shown restored and raised when made; else made hidden
  // Placed at (x, y) when positioned, else centred on the screen.
  int x = 0, y = 0;
  bool positioned = false;
  HWND window = 0;  // the platform window it shows, so that boxes owned by that window sit on it
};

// A 32-bit BGRA picture, rows top-down, stride width * 4.
struct DialogPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Events of a dialog, called on the shell's UI thread: a button's id when it is pressed, kDialogClosed when the
// window's close was asked for from the desktop (a window manager may ask so even where the title bar offers no
// close). kDialogUnanswered: the desktop went away before anything was chosen.
constexpr int kDialogClosed = -1;
constexpr int kDialogUnanswered = -2;
using DialogEvents = std::function<void(int event)>;
using DialogId = uint32_t;

class DialogShell {
 public:
  virtual ~DialogShell() = default;
  virtual DialogId CreateDialog(const DialogTemplate& dialog, DialogEvents events) = 0;
  virtual void DestroyDialog(DialogId dialog) = 0;
  virtual void ShowDialog(DialogId dialog, bool shown) = 0;
  virtual void SetControlText(DialogId dialog, int control, const std::string& text) = 0;
  virtual void EnableControl(DialogId dialog, int control, bool enabled) = 0;
  virtual void SetProgress(DialogId dialog, int control, int low, int high, int position) = 0;
  // The picture from the file (any format the shell reads), else the fallback. False when the file was not used.
  virtual bool SetPicture(DialogId dialog, int control, const std::string& file, const DialogPicture& fallback) = 0;
  // A list's rows: each row's cells separated by tabs. A list's picture (SetPicture) is its tiled background.
  virtual void SetListRows(DialogId dialog, int control, const std::vector<std::string>& rows) = 0;
  // A modal dialog without owner; waits for a button: its id, kDialogClosed or kDialogUnanswered.
  virtual int RunModal(const DialogTemplate& dialog) = 0;
};

void SetDialogShell(DialogShell* shell);
DialogShell* CurrentDialogShell();

}  // namespace platform
