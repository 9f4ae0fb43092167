// Window handles unique among the processes of one user session, reserved in blocks from a shared counter.
#pragma once

#include <cstdint>

#include "platform/messages.h"

namespace platform {

// A fresh handle, never given before to any process of the session (the counter file in the runtime folder only
// grows; a counter set back by another process never takes this one below what it already reserved). 0 when none
// can be had: the counter file is unreadable, damaged or exhausted.
HWND AllocateWindowHandle();

// True when the handle came from a block this process reserved (whether or not it still names a window).
bool IsHandleOfThisProcess(HWND handle);

// The process that reserved the block holding the handle, as the session's ledger of blocks records it; 0 when no
// live process of the session did (never given, or its process has ended and the ledger was pruned since) or the
// ledger cannot be read.
int32_t WindowHandleOwner(HWND handle);

// How many handles a process takes from the counter at once.
constexpr uint32_t kWindowHandleBlock = 64;

}  // namespace platform
