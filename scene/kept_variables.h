// The variables that scene scripts and pages make the engine keep: each page's on a channel and each scene
// instance's within its share (count and bytes of names and values), all of them within the engine's bound. A
// channel's variable counts for the page that set it, a scene's for its page (see KeptVariablesPage): once the
// engine holds its bound, a page within its floor or below its fair part of the bound (the bound divided among the
// pages holding any) still gets its set, however much the others hold, and the biggest pages, past their part, are
// refused: variables stay until their holder goes, so pages that filled the bound must not hold every later one to
// its floor, and a page that makes thousands of channels gets one page's part and one floor, not one for each. At most 256 of a page's channels and scenes hold variables at once.
// With these bounds n pages hold at most 1 + 1/2 + ... + 1/n times 64 MiB and 65,536 names (5.2 times for 100 pages,
// 7.5 for 1,000, 8.9 for 4,096, past which a page's fair part is below its floor), plus a floor of 16 KiB and 16
// names for each. What pages gone set on channels counts for one page (see ChannelRecord), so n counts live pages.
// Pages of one process are judged as one first (see ShareLedger::SetPageProcess): n reads processes, and a process
// opening more pages holds no more past the bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/share_ledger.h"

inline constexpr ShareBounds kKeptVariableBounds{4096, 8u << 20, 65536, 64u << 20, 16, 16u << 10, 256};

// The engine's ledger of kept variables; a holder is keyed by its address while it lives and gives its variables
// back as it goes.
ShareLedger& KeptVariables();
inline uint64_t KeptVariablesHolder(const void* holder) { return reinterpret_cast<uintptr_t>(holder); }
// The holder's variables count for the page from now on (a client connection, or the key of a station's own, see
// KeptVariablesStationPage); it leaves the ledger as it goes, after giving its variables back.
void KeptVariablesPage(const void* holder, uint64_t page);
void KeptVariablesLeave(const void* holder);
// The page (a client connection) is of the client process `process` (its id, above 0): past the bound its process
// is judged first, so that its pages together hold one process's part. Once the page went, what its scenes still
// hold counts for the process until they hold nothing.
void KeptVariablesPageProcess(uint64_t page, int32_t process);
void KeptVariablesPageGone(uint64_t page);
// The page of what no client connection made for the station: the engine's own windows' channels, the scenes its
// command server loads. The key stands apart from connection serials (far below 2^62).
inline uint64_t KeptVariablesStationPage(uint32_t station) { return (uint64_t{1} << 63) | station; }

// For tests: a ledger of other bounds stands in while this lives. Nothing may hold variables when it is made or goes.
class ScopedKeptVariables : public ScopedLedger {
 public:
  explicit ScopedKeptVariables(const ShareBounds& bounds);
};
