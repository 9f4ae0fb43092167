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
// A channel's variables are charged to the page that set each (a page's set replaces another's value, and the entry
// is the setter's from then on): each page's on the channel hold at most this many names, and this many bytes of
// names and values; a set that would pass either, or that finds the engine holding its bound of variables while the
// setter's page holds at least its floor and its fair part, is refused. So a page within its floor gets its set
// whoever made the channel and whatever other pages set there. When a page goes, what it set stays, charged to one
// page that stands for every page gone (kGoneVariablePages), which holds at most one page's share on a channel in all
// channels together: past it, its oldest go.
inline constexpr size_t kChannelVariableCount = kKeptVariableBounds.count;
inline constexpr size_t kChannelVariableBytes = kKeptVariableBounds.bytes;
// The page of the variables of every page gone; apart from connection serials and stations' pages.
inline constexpr uint64_t kGoneVariablePages = ~uint64_t{0};

struct ChannelRecord {
  explicit ChannelRecord(uint32_t channel) : channelId(channel) {}
  // Gives the variables back to the engine's ledger of kept variables.
  ~ChannelRecord();
  ChannelRecord(const ChannelRecord&) = delete;
  ChannelRecord& operator=(const ChannelRecord&) = delete;

  // The channel's page is the one whose window made it; the record itself holds the variables charged to it.
  void MadeBy(uint64_t madeBy);
  // Stores the value, charged to `setter` (0: the channel's page); refused by KeptVariables(), nothing changes.
  ShareLedger::Taking SetVariable(uint64_t setter, const std::string& name, const std::string& value);
  // Whether that set would be refused now, taking nothing (a refusal counts in the setter's burst).
  ShareLedger::Taking CheckVariable(uint64_t setter, const std::string& name, size_t valueBytes);
  // The page went: what it set is charged to kGoneVariablePages from now on; the channel's own sets (by no page)
  // count for `stationPage` when it was the channel's page.
  void PageGone(uint64_t gone, uint64_t stationPage);
  // Drops the variable, giving its charge back.
  void DropVariable(const std::string& name);

  // The viewports that show the channel; they live in their render windows' viewport lists.
  std::vector<JEX_Viewport*> viewports;
  // Each within its setter's share (see KeptVariables).
  std::unordered_map<std::string, std::string> variables;
  struct VariableCharge {
    uint64_t page = 0;
    uint64_t age = 0;  // among the variables of pages gone, oldest first; 0 for a live page's
  };
  std::unordered_map<std::string, VariableCharge> charges;  // one for each variable
  uint64_t page = 0;
  uint32_t channelId;
  uint8_t seen = 1;

 private:
  // The ledger's holder of the page's variables on the channel, made when `make`; 0 when there is none.
  uint64_t HolderOf(uint64_t setter, bool make);
  // A holder of another page's that holds nothing leaves.
  void Tidy(uint64_t setter);
  struct Setter {
    uint8_t unused = 0;  // its address is its key in the ledger
  };
  std::map<uint64_t, std::unique_ptr<Setter>> m_setters;  // by page, for pages other than the channel's
};

// The variables of pages gone past their share, oldest first, are dropped; the answer counts them. Under the
// records' lock.
size_t TrimGoneVariables();

// The entries of stations' profiles that client connections set: each connection's within its share, all of them
// within the engine's bound at all times. One connection's viewports may show thousands of stations, each with a full
// profile, and any number of connections may: a station's own bound alone bounds neither. An entry is charged to the
// connection that set it last (UTF-16 bytes of key and value) and goes back when it is replaced, the profile is
// cleared or the record goes (the last viewport showing the station, or the station's last log-in). When the
// connection goes, its entries stay in the profiles, charged to one holder that stands for every page gone
// (kGoneProfilePages), whose share is a connection's: past it, its oldest entries are dropped. Past the engine's
// bound a connection within its floor (one station's whole profile) or below its fair part (the bound divided among
// the holders of any) is still served, with room the biggest other holder gives: its oldest entries are dropped, as
// long as it holds more than the taker would; else the set is refused. So the engine never holds more than the bound,
// whatever pages come and go, and a live page below its fair part loses none of what it set.
inline constexpr ShareBounds kStationProfileBounds{4096, 1u << 20, 65536, 16u << 20, 256, 64u << 10};
// The holder of the profile entries of every connection that went.
inline constexpr uint64_t kGoneProfilePages = ~uint64_t{0};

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
  // refused by StationProfiles(), nothing changes. Past the engine's bound the room comes from the biggest other
  // holder's oldest entries, on any station: `dropped` counts them. Only under the lock every record is changed
  // under (the engine's window lock).
  ShareLedger::Taking SetProfileValue(uint64_t connection, const std::u16string& key, const std::u16string& value,
                                      size_t* dropped = nullptr);
  // Empties the profile, giving its charges back.
  void ClearProfile();
  // Drops the entry, giving its charge back.
  void DropProfileValue(const std::u16string& key);

  // In key order. Written through SetProfileValue and ClearProfile, which keep the charges.
  std::map<std::u16string, std::u16string> profile;
  struct ProfileCharge {
    uint64_t connection = 0;
    size_t bytes = 0;
    uint64_t age = 0;  // names the entry among its holder's, oldest first
  };
  // What each key set through SetProfileValue is charged, and to whom.
  std::map<std::u16string, ProfileCharge> profileCharges;
  std::vector<std::unique_ptr<ChannelRecord>> channels;
  uint32_t stationId;
  uint8_t seen = 0;
};

// The connection went: its entries, on every station, are charged to kGoneProfilePages from now on, each keeping its
// age, and that holder's oldest past its share are dropped (the answer counts them). Under the records' lock.
size_t StationProfilesPageGone(uint64_t connection);

// One log line for entries dropped (`why`: what for), and then one for every 1,000 more drops.
void LogProfileEntriesDropped(size_t dropped, const char* why);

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
