// Window handles unique among the processes of one user session, reserved in blocks from a shared counter.
#pragma once

#include <cstdint>

#include "platform/messages.h"

namespace platform {

// A fresh handle, never given before to any process of the session while it lives (the counter file in the
// runtime folder only grows; a counter set back by another process never takes this one below what it already
// reserved, nor below a block that a live process records). A counter that is damaged or cannot be had is logged
// and the block is taken above every block that live processes record. 0 when the handles are used up.
HWND AllocateWindowHandle();

// Tells that the window of a handle this process was given is gone. A block whose handles are all given and
// whose windows are all gone no longer names a window of this process: it leaves the process's ledger.
void ReleaseWindowHandle(HWND handle);

// True when the handle came from a block this process reserved (whether or not it still names a window).
bool IsHandleOfThisProcess(HWND handle);

// The process that reserved the block holding the handle, as the ledgers of the session's processes record it;
// 0 when no live process records it (never given, dropped, or its process has ended), when two live processes
// both record it (neither is taken at its word), or when the ledgers cannot be read. Cheap: the ledgers are
// read again only when they changed.
int32_t WindowHandleOwner(HWND handle);

// How many handles a process takes from the counter at once.
constexpr uint32_t kWindowHandleBlock = 64;

// The folder of the ledgers in the runtime folder: one file per process, "<pid>.<start time>" (the start time
// in clock ticks since boot, so that a reused process id is not taken for the process that ended), written only
// by that process, one block's first handle per line.
constexpr char kWindowOwnersFolder[] = "window_owners";

}  // namespace platform
