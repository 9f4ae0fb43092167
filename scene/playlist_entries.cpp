// PlaylistEntryList: ordered insertion with the overlap check, and moving the current entry along the clock.
#include "scene/playlist_entries.h"

#include <iterator>
#include <utility>

#include "scene/playable.h"

int32_t PlaylistEntryList::AddEntry(PlaylistEntry entry) {
  // Also refuses a start or end that is not a number, which could not be ordered.
  if (!(entry.start < entry.end)) return ResultBadPlaylist;
  // Held entries do not overlap one another, so only the neighbours of the insertion point can overlap it: the
  // last one starting at or before the new start, and the first one starting after it.
  const auto after = m_entries.upper_bound(entry.start);
  if (after != m_entries.end() && entry.end > after->second.start) return ResultBadPlaylist;
  if (after != m_entries.begin() && entry.start < std::prev(after)->second.end) return ResultBadPlaylist;
  const bool currentWasFirst = m_current == m_entries.begin();
  const float start = entry.start;
  const auto inserted = m_entries.emplace_hint(after, start, std::move(entry));
  if (currentWasFirst && inserted == m_entries.begin()) m_current = inserted;
  return ResultDone;
}

std::vector<PlaylistEntry> PlaylistEntryList::GetEntries() const {
  std::vector<PlaylistEntry> entries;
  entries.reserve(m_entries.size());
  for (const auto& held : m_entries) entries.push_back(held.second);
  return entries;
}

const PlaylistEntry* PlaylistEntryList::GetFirst() const {
  return m_entries.empty() ? nullptr : &m_entries.begin()->second;
}

const PlaylistEntry* PlaylistEntryList::GetCurrent() const {
  return m_current == m_entries.end() ? nullptr : &m_current->second;
}

const PlaylistEntry* PlaylistEntryList::GetNextOfCurrent() const {
  if (m_current == m_entries.end()) return nullptr;
  const auto next = std::next(m_current);
  return next == m_entries.end() ? nullptr : &next->second;
}

const PlaylistEntry* PlaylistEntryList::GetPreviousOfCurrent() const {
  if (m_current == m_entries.end() || m_current == m_entries.begin()) return nullptr;
  return &std::prev(m_current)->second;
}

void PlaylistEntryList::RewindCurrent() { m_current = m_entries.begin(); }

bool PlaylistEntryList::AdvanceCurrent(float position) {
  if (m_current == m_entries.end()) return true;
  bool unbroken = true;
  for (auto next = std::next(m_current); next != m_entries.end() && m_current->second.end <= position; ++next) {
    if (next->second.start != m_current->second.end || next->second.id != m_current->second.id) unbroken = false;
    m_current = next;
  }
  return unbroken;
}

// Ends rise with starts, so the entry holding the position, if any, is the last one starting at or before it.
void PlaylistEntryList::SeekCurrent(float position) {
  if (m_entries.empty()) return;
  const auto after = m_entries.upper_bound(position);
  if (after != m_entries.begin()) {
    const auto before = std::prev(after);
    if (after == m_entries.end() || before->second.end > position) {
      m_current = before;
      return;
    }
  }
  m_current = after;
}

bool PlaylistEntryHolds(const PlaylistEntry* entry, float position) {
  return entry != nullptr && position >= entry->start && position < entry->end;
}
