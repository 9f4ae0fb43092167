// StationRecord look-ups and the user profile's XML form.
#include "engine/stations.h"

#include "core/text_convert.h"
#include "core/xml.h"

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
