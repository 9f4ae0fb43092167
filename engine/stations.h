// StationRecord and ChannelRecord: the stations and channels that viewports show, with profiles and variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/share_ledger.h"
#include "scene/kept_variables.h"

class JEX_Viewport;

// One station and channel shown by at least one viewport. Made and dropped only under the engine's window lock.
// A channel's variables hold at most this many names, and this many bytes of names and values; a set that would pass
// either, or that finds the engine holding its bound of variables while the channel's page holds at least its floor
// and its fair part, is refused.
inline constexpr size_t kChannelVariableCount = kKeptVariableBounds.count;
inline constexpr size_t kChannelVariableBytes = kKeptVariableBounds.bytes;

struct ChannelRecord {
  explicit ChannelRecord(uint32_t channel) : channelId(channel) {}
  // Gives the variables back to the engine's ledger of kept variables.
  ~ChannelRecord();
  ChannelRecord(const ChannelRecord&) = delete;
  ChannelRecord& operator=(const ChannelRecord&) = delete;

  // The viewports that show the channel; they live in their render windows' viewport lists.
  std::vector<JEX_Viewport*> viewports;
  // Held within the channel's share of the engine's kept variables (see KeptVariables).
  std::unordered_map<std::string, std::string> variables;
  uint32_t channelId;
  uint8_t seen = 1;
};

// The entries of stations' profiles that client connections set: each connection's within its share, all of them
// within the engine's bound. One connection's viewports may show thousands of stations, each with a full profile,
// and any number of connections may: a station's own bound alone bounds neither. An entry is charged to the
// connection that set it last (UTF-16 bytes of key and value) for as long as the profile keeps it, whether or not
// that connection is still there: it goes back when the profile is cleared or the record goes (the last viewport
// showing the station, or the station's last log-in). Entries stay until then, so past the bound a connection below
// its fair part is still served (see ShareLedger::PastTwice::kFairPart): with these bounds the engine keeps at most
// 1 + 1/17 + ... + 1/n times 16 MiB for n holders (2.8 times for 100, 3.7 for 256, past which a holder's fair part
// is below its floor), plus a floor for each: the floor is one station's whole profile.
inline constexpr ShareBounds kStationProfileBounds{4096, 1u << 20, 65536, 16u << 20, 256, 64u << 10};

// The engine's ledger of profile entries, keyed by client connection; its lock is a leaf.
ShareLedger& StationProfiles();

// For tests: a ledger of other bounds stands in while this lives. No profile may hold charged entries when it is
// made or goes.
class ScopedStationProfiles : public ScopedLedger {
 public:
  explicit ScopedStationProfiles(const ShareBounds& bounds);
};

struct StationRecord {
  explicit StationRecord(uint32_t station) : stationId(station) {}
  // Gives the profile's charged entries back to StationProfiles().
  ~StationRecord();
  StationRecord(const StationRecord&) = delete;
  StationRecord& operator=(const StationRecord&) = delete;

  ChannelRecord* FindChannel(uint32_t channelId) const;
  // Empty when the key is absent.
  std::u16string GetProfileValue(const std::u16string& key) const;
  // Stores the value under the key, charged to `connection` (the entry's old charge goes back, whoever held it);
  // refused by StationProfiles(), nothing changes.
  ShareLedger::Taking SetProfileValue(uint64_t connection, const std::u16string& key, const std::u16string& value);
  // Empties the profile, giving its charges back.
  void ClearProfile();

  // In key order. Written through SetProfileValue and ClearProfile, which keep the charges.
  std::map<std::u16string, std::u16string> profile;
  struct ProfileCharge {
    uint64_t connection = 0;
    size_t bytes = 0;
  };
  // What each key set through SetProfileValue is charged, and to whom.
  std::map<std::u16string, ProfileCharge> profileCharges;
  std::vector<std::unique_ptr<ChannelRecord>> channels;
  uint32_t stationId;
  uint8_t seen = 0;
};

// The profile as a "Profile" element with one "Item" (key, value) per entry in key order, written by the XML
// writer with its current formatting.
std::u16string UserProfileToXml(const StationRecord& station);

// One entry of the list CommitViewportChanges fills: a channel to register with the command server, or to
// unregister.
struct ChannelChange {
  uint32_t stationId = 0;
  uint32_t channelId = 0;
  bool registerChannel = false;
  bool operator==(const ChannelChange&) const = default;
};
