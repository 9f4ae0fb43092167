// StationRecord look-ups and the user profile's XML form.
#include "engine/stations.h"

#include "core/text_convert.h"
#include "core/xml.h"

namespace {

LedgerSlot& ProfileSlot() {
  static LedgerSlot slot(kStationProfileBounds, ShareLedger::PastTwice::kFairPart);
  return slot;
}

size_t ProfileEntryBytes(const std::u16string& key, const std::u16string& value) {
  return (key.size() + value.size()) * sizeof(char16_t);
}

}  // namespace

ShareLedger& StationProfiles() { return ProfileSlot().Get(); }

ScopedStationProfiles::ScopedStationProfiles(const ShareBounds& bounds) : ScopedLedger(ProfileSlot(), bounds) {}

ChannelRecord::~ChannelRecord() {
  ShareLedger& kept = KeptVariables();
  for (const auto& [name, value] : variables) kept.GiveBack(KeptVariablesHolder(this), name.size() + value.size());
  KeptVariablesLeave(this);
}

ChannelRecord* StationRecord::FindChannel(uint32_t channelId) const {
  for (const std::unique_ptr<ChannelRecord>& channel : channels) {
    if (channel->channelId == channelId) return channel.get();
  }
  return nullptr;
}

std::u16string StationRecord::GetProfileValue(const std::u16string& key) const {
  const auto found = profile.find(key);
  return found == profile.end() ? std::u16string() : found->second;
}

StationRecord::~StationRecord() { ClearProfile(); }

ShareLedger::Taking StationRecord::SetProfileValue(uint64_t connection, const std::u16string& key,
                                                   const std::u16string& value) {
  ShareLedger& ledger = StationProfiles();
  const size_t bytes = ProfileEntryBytes(key, value);
  const auto charged = profileCharges.find(key);
  const bool sameHolder = charged != profileCharges.end() && charged->second.connection == connection;
  const ShareLedger::Taking taking =
      sameHolder ? ledger.Resize(connection, charged->second.bytes, bytes) : ledger.Take(connection, bytes);
  if (taking.verdict != ShareLedger::Verdict::kTaken) return taking;
  if (charged == profileCharges.end()) {
    profileCharges.emplace(key, ProfileCharge{connection, bytes});
  } else {
    // Another connection's value is replaced: the entry is the setter's now.
    if (!sameHolder) ledger.GiveBack(charged->second.connection, charged->second.bytes);
    charged->second = ProfileCharge{connection, bytes};
  }
  profile[key] = value;
  return taking;
}

void StationRecord::ClearProfile() {
  if (!profileCharges.empty()) {
    ShareLedger& ledger = StationProfiles();
    for (const auto& [key, charge] : profileCharges) ledger.GiveBack(charge.connection, charge.bytes);
    profileCharges.clear();
  }
  profile.clear();
}

std::u16string UserProfileToXml(const StationRecord& station) {
  XmlNode root = XmlNode::CreateProfileRoot();
  for (const auto& [key, value] : station.profile) {
    XmlNode item = root.AddItemChild();
    item.AddAttribute("key", WideToUtf8(key));
    item.AddAttribute("value", WideToUtf8(value));
  }
  // The writer formats exactly when the XML options trim white space on reading, as its files do.
  const uint32_t depth = XmlProcessOptions<char>().trimWhiteSpace ? 0 : XmlNode::kUnformatted;
  return Utf8ToWide(root.CreateStringAlloc(depth));
}
