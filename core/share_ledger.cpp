// The per-connection shares, the engine's bound and the floor of ShareLedger, and the pages holders count for.
#include "core/share_ledger.h"

#include <algorithm>
#include <utility>

// Keeps four levels of totals in step: holder, group (a page or a lone holder), process and
// engine. A request enters its holder, is judged against these totals, and is then either booked
// by Hold or counted as a refusal. Every change of a group's totals is passed on to its process
// through ShiftProcess, and the Tidy functions drop entries that have become empty. Public methods
// lock the mutex, which is not recursive, so the private helpers expect it held and must not call
// public ones.
ShareLedger::Holder& ShareLedger::Enter(uint64_t key) {
  const auto [entry, made] = m_holders.try_emplace(key);
  if (made) {
    entry->second.group = {false, key};
    ++m_groups[entry->second.group].members;
  }
  return entry->second;
}

// A group with refusals outstanding stays even without members, so its burst survives the removal
// of the holder's entry. The key must not refer into the erased group, because it is read again
// after the erase.
void ShareLedger::TidyGroup(const GroupKey& key) {
  const auto found = m_groups.find(key);
  if (found != m_groups.end() && found->second.members == 0 && found->second.count == 0 &&
      found->second.refused == 0) {
    m_groups.erase(found);
    if (key.first) {
      const auto page = m_pageProcess.find(key.second);
      if (page != m_pageProcess.end() && page->second.gone) {
        // Copied before the erase, which destroys the entry it is read from.
        const ProcessKey process{2, page->second.process};
        m_pageProcess.erase(page);
        ForgetPageOf(process);
      }
    }
  }
}

void ShareLedger::Tidy(uint64_t key) {
  const auto found = m_holders.find(key);
  if (found == m_holders.end()) return;
  const Holder& holder = found->second;
  if (holder.count != 0 || holder.bytes != 0 || holder.assigned) return;
  // Copied because the erase below frees the holder, while its group key is still needed to lower
  // the member count.
  const GroupKey group = holder.group;
  m_holders.erase(found);
  --m_groups[group].members;
  TidyGroup(group);
}

// Falls back step by step: a page with a known process gives kind 2, a page without one kind 1,
// and a lone holder kind 0. The kind keeps equal numbers of different sorts apart in m_processes.
ShareLedger::ProcessKey ShareLedger::ProcessOf(const GroupKey& group) const {
  if (group.first) {
    const auto found = m_pageProcess.find(group.second);
    if (found != m_pageProcess.end()) return {2, found->second.process};
    return {1, group.second};
  }
  return {0, group.second};
}

void ShareLedger::ShiftProcess(const ProcessKey& key, size_t countBefore, size_t countAfter, size_t bytesBefore,
                               size_t bytesAfter) {
  if (countBefore == countAfter && bytesBefore == bytesAfter) return;
  Process& process = m_processes[key];
  // Only crossings of zero alter the number of holding pages: a page going from 0 to 2 items adds
  // one, from 2 to 3 adds none.
  if (countBefore == 0 && countAfter != 0) ++process.holding;
  if (countBefore != 0 && countAfter == 0) --process.holding;
  // Read before the totals change, so that the two tests below can tell whether the process as a
  // whole started or stopped holding items.
  const bool held = process.count != 0;
  process.count = process.count - countBefore + countAfter;
  process.bytes = process.bytes - bytesBefore + bytesAfter;
  if (!held && process.count != 0) ++m_processesHolding;
  if (held && process.count == 0) --m_processesHolding;
  TidyProcess(m_processes.find(key));
}

ShareLedger::Verdict ShareLedger::Judge(const Holder& holder, const Group& group, size_t addCount,
                                        size_t addBytes) const {
  const size_t count = holder.count + addCount;
  const size_t bytes = holder.bytes + addBytes;
  // The holder's own share applies first, even while the engine has plenty of room.
  if (count > m_bounds.count || bytes > m_bounds.bytes) return Verdict::kOwnShare;
  // Only a holder's first item is tested against this limit. With a limit of 8 and eight holders
  // busy, a ninth is refused while the eight may go on taking.
  if (m_bounds.pageHolders != 0 && holder.count == 0 && addCount != 0 && group.holding >= m_bounds.pageHolders) {
    return Verdict::kOwnShare;
  }
  const size_t totalCount = m_count + addCount;
  const size_t totalBytes = m_bytes + addBytes;
  if (totalCount <= m_bounds.engineCount && totalBytes <= m_bounds.engineBytes) return Verdict::kTaken;
  // Past the bound the process's pages count together, and the page's holders: the floor, the fair part.
  const auto processFound = m_processes.find(ProcessOf(holder.group));
  const Process process = processFound == m_processes.end() ? Process{} : processFound->second;
  const size_t processCount = process.count + addCount;
  const size_t processBytes = process.bytes + addBytes;
  if (processCount <= m_bounds.floorCount && processBytes <= m_bounds.floorBytes) return Verdict::kTaken;
  // Past the bound, a process is still served up to its fair part of it (the bound divided among those holding
  // any): those past their part, the biggest, are refused, however many of them (or of their pages) fill the bound
  // together. With kFloorOnly that holds only while all together stay within twice the bound.
  const size_t processes = m_processesHolding + (process.count == 0 ? 1 : 0);
  const size_t partCount = m_bounds.engineCount / processes;
  const size_t partBytes = m_bounds.engineBytes / processes;
  if (processCount > partCount || processBytes > partBytes) return Verdict::kEngineFull;
  // Within its process's part, a page within its floor, or its fair part of the process's part.
  const size_t pageCount = group.count + addCount;
  const size_t pageBytes = group.bytes + addBytes;
  if (pageCount <= m_bounds.floorCount && pageBytes <= m_bounds.floorBytes) return Verdict::kTaken;
  // Same rule one level down: a process part of 25 with one page holding items and a new page
  // asking leaves 25 / 2 = 12 for each. The divisor is again at least 1.
  const size_t pages = process.holding + (group.count == 0 ? 1 : 0);
  if (pageCount > partCount / pages || pageBytes > partBytes / pages) return Verdict::kEngineFull;
  if (m_pastTwice == PastTwice::kFairPart) return Verdict::kTaken;
  // Halves the totals instead of doubling the bounds, which could overflow for very large bounds.
  // The division rounds down, so with a bound of 100 a total of 201 still passes and 202 does not.
  const bool withinTwice = totalCount / 2 <= m_bounds.engineCount && totalBytes / 2 <= m_bounds.engineBytes;
  return withinTwice ? Verdict::kTaken : Verdict::kEngineFull;
}

// Changes only the burst counters, never what is held. The counter is tested before it is raised,
// so the first refusal alone reports a beginning.
ShareLedger::Taking ShareLedger::Refuse(const Holder& holder, Group& group, Verdict verdict) {
  Taking taking;
  taking.verdict = verdict;
  taking.burstBegins = group.refused++ == 0;
  // The pages of a process refused one after another make one burst of the process's: one line for a browser.
  const ProcessKey key = ProcessOf(holder.group);
  // For a page of a known process the process's counter replaces the group's answer, so a second
  // page refused during the same burst reports no new beginning.
  if (key.kind == 2) taking.burstBegins = m_processes[key].refused++ == 0;
  return taking;
}

void ShareLedger::EndProcessBurst(const Holder& holder) {
  const ProcessKey key = ProcessOf(holder.group);
  if (key.kind != 2) return;
  const auto found = m_processes.find(key);
  if (found == m_processes.end()) return;
  found->second.refused = 0;
  TidyProcess(found);
}

void ShareLedger::TidyProcess(std::map<ProcessKey, Process>::iterator process) {
  if (process == m_processes.end()) return;
  const Process& held = process->second;
  // The page count keeps an idle process in the map, since ForgetPageOf later lowers that count.
  if (held.count == 0 && held.bytes == 0 && held.refused == 0 && held.pages == 0) m_processes.erase(process);
}

// Books an accepted change at all four levels. The old group totals are saved first because
// ShiftProcess needs both the before and the after values.
void ShareLedger::Hold(Holder& holder, Group& group, size_t addCount, size_t oldBytes, size_t newBytes) {
  const size_t countBefore = group.count;
  const size_t bytesBefore = group.bytes;
  if (addCount != 0) {
    // Tested before the count rises, as only a holder's first item makes it one of the group's
    // holding members.
    if (holder.count == 0) ++group.holding;
    holder.count += addCount;
    group.count += addCount;
    m_count += addCount;
  }
  holder.bytes = holder.bytes - oldBytes + newBytes;
  group.bytes = group.bytes - oldBytes + newBytes;
  m_bytes = m_bytes - oldBytes + newBytes;
  ShiftProcess(ProcessOf(holder.group), countBefore, group.count, bytesBefore, group.bytes);
}

ShareLedger::Taking ShareLedger::Take(uint64_t connection, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = Enter(connection);
  Group& group = GroupOf(holder);
  const Verdict verdict = Judge(holder, group, 1, bytes);
  if (verdict != Verdict::kTaken) {
    const Taking taking = Refuse(holder, group, verdict);
    // May erase the entries that holder and group refer to, so neither may be used after this
    // call.
    Tidy(connection);
    return taking;
  }
  Hold(holder, group, 1, 0, bytes);
  Taking taking;
  // Reports the group's refusals and resets them in one step: after three refusals, the next
  // accepted item answers 3 and the one after it 0.
  taking.burstEnded = std::exchange(group.refused, 0);
  EndProcessBurst(holder);
  return taking;
}

ShareLedger::Taking ShareLedger::Resize(uint64_t connection, size_t oldBytes, size_t newBytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = Enter(connection);
  Group& group = GroupOf(holder);
  // Limits the old size to what is booked, so the subtraction in Hold cannot go below zero. With
  // 10 bytes booked, an oldBytes of 12 and a newBytes of 20, growth is judged as 10 bytes.
  const size_t held = std::min(holder.bytes, oldBytes);
  const Verdict verdict = newBytes > held ? Judge(holder, group, 0, newBytes - held) : Verdict::kTaken;
  Taking taking;
  if (verdict != Verdict::kTaken) {
    taking = Refuse(holder, group, verdict);
  } else {
    Hold(holder, group, 0, held, newBytes);
    taking.burstEnded = std::exchange(group.refused, 0);
    EndProcessBurst(holder);
  }
  // Enter may have just created an empty entry for this connection, which must not stay behind.
  Tidy(connection);
  return taking;
}

ShareLedger::Taking ShareLedger::Check(uint64_t connection, const size_t* replaced, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = Enter(connection);
  Group& group = GroupOf(holder);
  Verdict verdict = Verdict::kTaken;
  if (replaced == nullptr) {
    verdict = Judge(holder, group, 1, bytes);
  } else {
    const size_t held = std::min(holder.bytes, *replaced);
    // Judges growth exactly as Resize does, so the two have to change together. An accepted check
    // leaves the burst counters alone; only a real Take or Resize ends a burst.
    if (bytes > held) verdict = Judge(holder, group, 0, bytes - held);
  }
  Taking taking;
  if (verdict != Verdict::kTaken) taking = Refuse(holder, group, verdict);
  Tidy(connection);
  return taking;
}

void ShareLedger::GiveBack(uint64_t connection, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(connection);
  // Giving back for a holder without an entry changes nothing, for instance after Leave has
  // already removed its holdings.
  if (found == m_holders.end()) return;
  Holder& holder = found->second;
  Group& group = GroupOf(holder);
  const size_t countBefore = group.count;
  const size_t bytesBefore = group.bytes;
  if (holder.count != 0) {
    --holder.count;
    --group.count;
    --m_count;
    if (holder.count == 0) --group.holding;
  }
  // A holder of no item holds no bytes.
  const size_t given = holder.count == 0 ? holder.bytes : std::min(holder.bytes, bytes);
  holder.bytes -= given;
  group.bytes -= given;
  m_bytes -= given;
  ShiftProcess(ProcessOf(holder.group), countBefore, group.count, bytesBefore, group.bytes);
  Tidy(connection);
}

void ShareLedger::Grant(uint64_t connection, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = Enter(connection);
  // Raises the engine totals too, so the previous holder has to give the item back for the sum to
  // stay the same. The holder may end up above its share, and a burst under way goes on.
  Hold(holder, GroupOf(holder), 1, 0, bytes);
}

ShareLedger::Taking ShareLedger::Refusal(uint64_t connection, Verdict verdict) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& holder = Enter(connection);
  const Taking taking = Refuse(holder, GroupOf(holder), verdict);
  Tidy(connection);
  return taking;
}

bool ShareLedger::Biggest(uint64_t except, bool byCount, Holding* biggest) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  *biggest = Holding{};
  bool found = false;
  for (const auto& [key, holder] : m_holders) {
    if (key == except || holder.count == 0) continue;
    // Compares the chosen measure first and the other on a tie: by bytes, 100 bytes in 3 items
    // beats 100 bytes in 2. If both are equal the lower key wins, as the map is walked in key
    // order and only a larger size replaces the current one.
    const auto size = [byCount](size_t count, size_t bytes) {
      return byCount ? std::pair(count, bytes) : std::pair(bytes, count);
    };
    if (!found || size(holder.count, holder.bytes) > size(biggest->count, biggest->bytes)) {
      *biggest = Holding{key, holder.count, holder.bytes};
    }
    found = true;
  }
  return found;
}

void ShareLedger::Forget(uint64_t connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(connection);
  // A refused connection can have a group but no holder entry, so the key of a lone holder is used
  // to find its burst. For an assigned holder this is the page's group, and the burst of the whole
  // page ends.
  const GroupKey key = found == m_holders.end() ? GroupKey{false, connection} : found->second.group;
  const auto group = m_groups.find(key);
  if (group == m_groups.end()) return;
  // Items still held go back later, each on its own; the entries go with the last of them.
  group->second.refused = 0;
  TidyGroup(key);
}

void ShareLedger::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_holders.clear();
  m_groups.clear();
  m_processes.clear();
  m_processesHolding = 0;
  m_count = 0;
  m_bytes = 0;
}

void ShareLedger::Assign(uint64_t holder, uint64_t page) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Holder& entry = Enter(holder);
  const GroupKey to{true, page};
  if (entry.group == to) return;
  const GroupKey from = entry.group;
  Group& old = m_groups[from];
  Group& joined = m_groups[to];
  // Copies of both groups from before the move, which the two ShiftProcess calls compare with the
  // new totals. The engine totals are not touched, since nothing is taken or given back.
  const Group oldBefore = old;
  const Group joinedBefore = joined;
  if (entry.count != 0) {
    --old.holding;
    old.count -= entry.count;
    ++joined.holding;
    joined.count += entry.count;
  }
  old.bytes -= entry.bytes;
  joined.bytes += entry.bytes;
  // Both shifts are needed even within one process: moving 3 of 5 items to an empty page takes the
  // process from 5 to 2 and back to 5, while its number of holding pages rises by one.
  ShiftProcess(ProcessOf(from), oldBefore.count, old.count, oldBefore.bytes, old.bytes);
  ShiftProcess(ProcessOf(to), joinedBefore.count, joined.count, joinedBefore.bytes, joined.bytes);
  --old.members;
  ++joined.members;
  // A burst of refusals of the holder on its own ends: its page's is the one counted from now on.
  if (!entry.assigned) old.refused = 0;
  entry.assigned = true;
  entry.group = to;
  // Done last, once the holder no longer counts as a member, so that a group left empty can go.
  TidyGroup(from);
}

void ShareLedger::Leave(uint64_t holder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(holder);
  if (found == m_holders.end()) return;
  Holder& entry = found->second;
  Group& group = GroupOf(entry);
  const size_t countBefore = group.count;
  const size_t bytesBefore = group.bytes;
  // What it still holds goes with it.
  if (entry.count != 0) {
    --group.holding;
    group.count -= entry.count;
    m_count -= entry.count;
  }
  group.bytes -= entry.bytes;
  m_bytes -= entry.bytes;
  ShiftProcess(ProcessOf(entry.group), countBefore, group.count, bytesBefore, group.bytes);
  --group.members;
  // Copied because erasing the holder destroys the key stored in it.
  const GroupKey key = entry.group;
  m_holders.erase(found);
  TidyGroup(key);
}

size_t ShareLedger::HeldBy(uint64_t connection) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Looks up with find, as the other queries do, so that asking about an unknown key creates no
  // entry.
  const auto found = m_holders.find(connection);
  return found == m_holders.end() ? 0 : found->second.count;
}

size_t ShareLedger::BytesHeldBy(uint64_t connection) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_holders.find(connection);
  return found == m_holders.end() ? 0 : found->second.bytes;
}

size_t ShareLedger::HeldByPage(uint64_t page) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_groups.find({true, page});
  return found == m_groups.end() ? 0 : found->second.count;
}

size_t ShareLedger::BytesHeldByPage(uint64_t page) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_groups.find({true, page});
  return found == m_groups.end() ? 0 : found->second.bytes;
}

size_t ShareLedger::HoldersOfPage(uint64_t page) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_groups.find({true, page});
  return found == m_groups.end() ? 0 : found->second.holding;
}

size_t ShareLedger::Total() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_count;
}

size_t ShareLedger::TotalBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

void ShareLedger::SetPageProcess(uint64_t page, uint64_t process) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const GroupKey key{true, page};
  // Must be worked out before the map changes, as ProcessOf reads that map and would otherwise
  // answer the new process already.
  const ProcessKey from = ProcessOf(key);
  m_pageProcess[page] = PageProcess{process, false};
  const ProcessKey to = ProcessOf(key);
  if (from == to) return;
  // Counted before the holdings move, so the process entry exists and is kept even if the page
  // holds nothing.
  ++m_processes[to].pages;
  const auto group = m_groups.find(key);
  if (group != m_groups.end()) {
    // What the page holds moves with it.
    ShiftProcess(from, group->second.count, 0, group->second.bytes, 0);
    ShiftProcess(to, 0, group->second.count, 0, group->second.bytes);
  }
  // Comes after the holdings have left, so that the old process can be dropped if this was its
  // last page.
  if (from.kind == 2) ForgetPageOf(from);
}

void ShareLedger::ForgetPageOf(const ProcessKey& process) {
  const auto found = m_processes.find(process);
  if (found == m_processes.end()) return;
  // A process with no page left and nothing held has no burst under way any more.
  if (--found->second.pages == 0 && found->second.count == 0) found->second.refused = 0;
  TidyProcess(found);
}

size_t ShareLedger::HeldByProcess(uint64_t process) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_processes.find({2, process});
  return found == m_processes.end() ? 0 : found->second.count;
}

size_t ShareLedger::BytesHeldByProcess(uint64_t process) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_processes.find({2, process});
  return found == m_processes.end() ? 0 : found->second.bytes;
}

void ShareLedger::PageProcessGone(uint64_t page) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_pageProcess.find(page);
  if (found == m_pageProcess.end()) return;
  // Without a group nothing is held, and the link can go at once. Otherwise it has to stay,
  // because ProcessOf needs it to take later returns from the same process that was charged;
  // TidyGroup removes it with the group.
  if (m_groups.count({true, page}) == 0) {
    const ProcessKey process{2, found->second.process};
    m_pageProcess.erase(found);
    ForgetPageOf(process);
  } else {
    found->second.gone = true;
  }
}
