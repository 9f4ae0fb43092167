// StationRecord and ChannelRecord: the stations and channels that viewports show, with profiles and variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

struct StationRecord {
  explicit StationRecord(uint32_t station) : stationId(station) {}

  ChannelRecord* FindChannel(uint32_t channelId) const;
  // Empty when the key is absent.
  std::u16string GetProfileValue(const std::u16string& key) const;

  // In key order.
  std::map<std::u16string, std::u16string> profile;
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
