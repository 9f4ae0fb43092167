// Window handles unique among the processes of one user session, reserved in blocks from a shared counter.
#pragma once

#include <cstdint>

#include "platform/messages.h"

namespace platform {

// A fresh handle, never given before to this process, in a block no live process of the session records. The
// counter file in the runtime folder says where the search for a block starts, and the first block from there
// that no ledger records is taken (a counter set back by another process never takes this one below what it
// already reserved); past the end of the handle space the search starts again at the bottom. A counter that is
// missing, damaged or cannot be had starts it past every block that live processes record (a damaged one is
// logged). So a claim, damaged or forged, costs only the blocks it names. 0 only when every block is recorded.
HWND AllocateWindowHandle();

// The handles left in the block in hand are not given: the next AllocateWindowHandle reserves a new block and
// writes this process's ledger again. For a window whose handle a server would not take as this process's.
void AbandonHandleBlock();

// Tells that the window of a handle this process was given is gone. A block whose handles are all given and
// whose windows are all gone no longer names a window of this process: it leaves the process's ledger.
void ReleaseWindowHandle(HWND handle);

// True when the handle came from a block this process reserved (whether or not it still names a window).
bool IsHandleOfThisProcess(HWND handle);

// The process that reserved the block holding the handle, as the ledgers of the session's processes record it;
// 0 when no live process records it (never given, dropped, or its process has ended), when two live processes
// both record it (neither is taken at its word), or when the ledgers cannot be read. Cheap: the ledgers are
// searched again only when they changed.
int32_t WindowHandleOwner(HWND handle);

// Tests: the next `count` reads of another process's start time fail, as they do for a process out of
// descriptors. Such a process is neither taken as live nor as ended: its ledger stays and its claims stand.
void FailStartTimeReads(int count);

// How many handles a process takes from the counter at once.
constexpr uint32_t kWindowHandleBlock = 64;

// The folder of the ledgers in the runtime folder: one file per process, "<pid>.<start time>" (the start time
// in clock ticks since boot, so that a reused process id is not taken for the process that ended), written only
// by that process, one block's first handle per line.
constexpr char kWindowOwnersFolder[] = "window_owners";

}  // namespace platform
