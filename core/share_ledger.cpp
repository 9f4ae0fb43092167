// The per-connection shares, the engine's bound and the floor of ShareLedger.
#include "core/share_ledger.h"

#include <algorithm>
#include <utility>

ShareLedger::Verdict ShareLedger::Judge(const Holder& holder, size_t addCount, size_t addBytes) const {
  const bool ownShare = holder.count + addCount > m_bounds.count || holder.bytes + addBytes > m_bounds.bytes;
  const bool engineFull = m_count + addCount > m_bounds.engineCount || m_bytes + addBytes > m_bounds.engineBytes;
  const bool belowFloor =
      holder.count + addCount <= m_bounds.floorCount && holder.bytes + addBytes <= m_bounds.floorBytes;
  if (ownShare) return Verdict::kOwnShare;
  if (engineFull && !belowFloor) return Verdict::kEngineFull;
  return Verdict::kTaken;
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
  ++holder.count;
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
    --holder.count;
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
