// The engine's ledger of kept variables.
#include "scene/kept_variables.h"

#include <atomic>

namespace {

ShareLedger& DefaultLedger() {
  static ShareLedger ledger(kKeptVariableBounds, ShareLedger::PastTwice::kFairPart);
  return ledger;
}

std::atomic<ShareLedger*> g_standIn{nullptr};

}  // namespace

ShareLedger& KeptVariables() {
  ShareLedger* standIn = g_standIn.load();
  return standIn != nullptr ? *standIn : DefaultLedger();
}

void KeptVariablesPage(const void* holder, uint64_t page) { KeptVariables().Assign(KeptVariablesHolder(holder), page); }

void KeptVariablesLeave(const void* holder) { KeptVariables().Leave(KeptVariablesHolder(holder)); }

ScopedKeptVariables::ScopedKeptVariables(const ShareBounds& bounds)
    : m_ledger(bounds, ShareLedger::PastTwice::kFairPart), m_previous(g_standIn.exchange(&m_ledger)) {}

ScopedKeptVariables::~ScopedKeptVariables() { g_standIn.store(m_previous); }
