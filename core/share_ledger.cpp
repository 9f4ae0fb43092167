// The per-connection shares, the engine's bound and the floor of ShareLedger.
#include "core/share_ledger.h"

#include <algorithm>
#include <utility>

ShareLedger::Verdict ShareLedger::Judge(const Holder& holder, size_t addCount, size_t addBytes) const {
  const size_t count = holder.count + addCount;
  const size_t bytes = holder.bytes + addBytes;
  if (count > m_bounds.count || bytes > m_bounds.bytes) return Verdict::kOwnShare;
  const size_t totalCount = m_count + addCount;
  const size_t totalBytes = m_bytes + addBytes;
  if (totalCount <= m_bounds.engineCount && totalBytes <= m_bounds.engineBytes) return Verdict::kTaken;
  if (count <= m_bounds.floorCount && bytes <= m_bounds.floorBytes) return Verdict::kTaken;
  // Past the bound, a holder is still served up to its fair part of it (the bound divided among those holding any):
  // those past their part, the biggest, are refused, however many of them fill the bound together. With kFloorOnly
  // that holds only while all together stay within twice the bound.
  const size_t holders = m_holding + (holder.count == 0 ? 1 : 0);
  const bool withinFairPart = count <= m_bounds.engineCount / holders && bytes <= m_bounds.engineBytes / holders;
  if (!withinFairPart) return Verdict::kEngineFull;
  if (m_pastTwice == PastTwice::kFairPart) return Verdict::kTaken;
  const bool withinTwice = totalCount / 2 <= m_bounds.engineCount && totalBytes / 2 <= m_bounds.engineBytes;
  return withinTwice ? Verdict::kTaken : Verdict::kEngineFull;
}

ShareLedger::Taking ShareLedger::Take(uint64_t connection, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = m_holders[connection];
  Taking taking;
  taking.verdict = Judge(holder, 1, bytes);
  if (taking.verdict != Verdict::kTaken) {
    taking.burstBegins = holder.refused++ == 0;
    return taking;
  }
  if (holder.count++ == 0) ++m_holding;
  holder.bytes += bytes;
  ++m_count;
  m_bytes += bytes;
  taking.burstEnded = std::exchange(holder.refused, 0);
  return taking;
}

ShareLedger::Taking ShareLedger::Resize(uint64_t connection, size_t oldBytes, size_t newBytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = m_holders[connection];
  Taking taking;
  const size_t held = std::min(holder.bytes, oldBytes);
  if (newBytes > held) taking.verdict = Judge(holder, 0, newBytes - held);
  if (taking.verdict != Verdict::kTaken) {
    taking.burstBegins = holder.refused++ == 0;
    return taking;
  }
  holder.bytes = holder.bytes - held + newBytes;
  m_bytes = m_bytes - held + newBytes;
  taking.burstEnded = std::exchange(holder.refused, 0);
  if (holder.count == 0 && holder.bytes == 0) m_holders.erase(connection);
  return taking;
}

ShareLedger::Taking ShareLedger::Check(uint64_t connection, const size_t* replaced, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = m_holders[connection];
  Taking taking;
  if (replaced == nullptr) {
    taking.verdict = Judge(holder, 1, bytes);
  } else {
    const size_t held = std::min(holder.bytes, *replaced);
    if (bytes > held) taking.verdict = Judge(holder, 0, bytes - held);
  }
  if (taking.verdict != Verdict::kTaken) {
    taking.burstBegins = holder.refused++ == 0;
  } else if (holder.count == 0 && holder.refused == 0) {
    m_holders.erase(connection);
  }
  return taking;
}

void ShareLedger::GiveBack(uint64_t connection, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(connection);
  if (found == m_holders.end()) return;
  Holder& holder = found->second;
  if (holder.count != 0) {
    if (--holder.count == 0) --m_holding;
    --m_count;
  }
  const size_t given = std::min(holder.bytes, bytes);
  holder.bytes -= given;
  m_bytes -= given;
  if (holder.count == 0 && holder.refused == 0) m_holders.erase(found);
}

void ShareLedger::Forget(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(connection);
  if (found == m_holders.end()) return;
  // Items still held go back later, each on its own; the entry goes with the last of them.
  if (found->second.count == 0) {
    m_holders.erase(found);
  } else {
    found->second.refused = 0;
  }
}

void ShareLedger::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_holders.clear();
  m_holding = 0;
  m_count = 0;
  m_bytes = 0;
}

size_t ShareLedger::HeldBy(uint64_t connection) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(connection);
  return found == m_holders.end() ? 0 : found->second.count;
}

size_t ShareLedger::BytesHeldBy(uint64_t connection) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(connection);
  return found == m_holders.end() ? 0 : found->second.bytes;
}

size_t ShareLedger::Total() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_count;
}

size_t ShareLedger::TotalBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}
