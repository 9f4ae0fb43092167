// The engine's ledger of kept variables.
#include "scene/kept_variables.h"

namespace {

LedgerSlot& Slot() {
  static LedgerSlot slot(kKeptVariableBounds, ShareLedger::PastTwice::kFairPart);
  return slot;
}

}  // namespace

ShareLedger& KeptVariables() { return Slot().Get(); }

void KeptVariablesPage(const void* holder, uint64_t page) { KeptVariables().Assign(KeptVariablesHolder(holder), page); }

void KeptVariablesLeave(const void* holder) { KeptVariables().Leave(KeptVariablesHolder(holder)); }

ScopedKeptVariables::ScopedKeptVariables(const ShareBounds& bounds) : ScopedLedger(Slot(), bounds) {}
