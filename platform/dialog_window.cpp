// The process's dialog shell: none until a program on a display installs one.
#include "platform/dialog_window.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<DialogShell*> g_dialogShell{nullptr};

}  // namespace

void SetDialogShell(DialogShell* shell) { g_dialogShell.store(shell); }

DialogShell* CurrentDialogShell() { return g_dialogShell.load(); }

}  // namespace platform
