// PlaylistEntryList: the timed entries of one playlist track or video input, ordered by start, with a current one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One entry: [start, end) in seconds of the playlist's clock.
struct PlaylistEntry {
  float start = 0.0f;
  float end = 0.0f;
  // The declared scene id of a track entry, the declared video id of a video entry.
  std::string id;
  // Track entries only: the id of the scene instance that shows the entry.
  uint32_t instanceId = 0;
};

// Entries never overlap, so the start orders them completely and a lookup by time is a search, whatever the
// number of entries a file holds. The current entry is the one the playlist shows or waits for; it exists
// whenever the list holds an entry.
class PlaylistEntryList {
 public:
  explicit PlaylistEntryList(uint32_t key) : m_key(key) {}
  // The current entry is an iterator into the list's own tree, which a copy or a move would not carry along.
  PlaylistEntryList(const PlaylistEntryList&) = delete;
  PlaylistEntryList& operator=(const PlaylistEntryList&) = delete;

  // The track id, or the video input's index.
  uint32_t GetKey() const { return m_key; }

  // Inserts the entry in start order; 1. An entry that overlaps one already held, or that does not start
  // before it ends, is refused with ResultBadPlaylist. While the list is built the current entry stays on the
  // first, also when an entry is inserted before it.
  int32_t AddEntry(PlaylistEntry entry);

  size_t GetEntryCount() const { return m_entries.size(); }
  // Copies of the entries in start order.
  std::vector<PlaylistEntry> GetEntries() const;
  // Null while the list is empty.
  const PlaylistEntry* GetFirst() const;
  const PlaylistEntry* GetCurrent() const;
  // The entries after and before the current one; null at the ends and while the list is empty.
  const PlaylistEntry* GetNextOfCurrent() const;
  const PlaylistEntry* GetPreviousOfCurrent() const;

  void RewindCurrent();
  // Moves the current entry on past every entry that has ended at `position`, stopping at the last. Answers
  // whether the way was unbroken: every entry passed was followed right at its end by one of the same id, so
  // that what the list showed went on showing without a gap.
  bool AdvanceCurrent(float position);
  // Makes current the first entry that has not ended at `position` (the one holding it or the next one after a
  // gap), or the last entry when all have ended.
  void SeekCurrent(float position);

 private:
  using Entries = std::map<float, PlaylistEntry>;

  uint32_t m_key;
  Entries m_entries;
  Entries::const_iterator m_current = m_entries.end();
};

// Whether `position` lies in [entry.start, entry.end); false for a null entry.
bool PlaylistEntryHolds(const PlaylistEntry* entry, float position);
