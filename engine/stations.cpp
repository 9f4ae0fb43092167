// StationRecord look-ups and the user profile's XML form.
#include "engine/stations.h"

#include <algorithm>
#include <atomic>

#include "core/charge_book.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "core/xml.h"

namespace {

// Keeps two sets of books for what pages store: profile entries on stations, charged to
// connections, and variables on channels, charged to the pages that set them. In both, a ledger
// counts what each holder has, a charge stored beside the value says who pays and how much or
// since when, and a ChargeBook lists charged items by age so the oldest can be dropped. A change
// must keep the three in step: ask the ledger first, then update book and charge, then the value.
// When a page goes, its charges move to one shared holder, which is then trimmed.
struct ProfileEntryRef {
  StationRecord* record = nullptr;
  std::u16string key;
};

// Every charged entry of every station's profile, by holder, oldest first.
ChargeBook<ProfileEntryRef>& ProfileBook() {
  static ChargeBook<ProfileEntryRef> book;
  return book;
}

// Drops the holder's oldest entry; false when it has none the book knows.
bool DropOldest(uint64_t holder) {
  const auto* oldest = ProfileBook().Oldest(holder);
  if (oldest == nullptr) return false;
  // Copied, not referenced: DropProfileValue removes this very entry from the book and still reads
  // the key afterwards. That removal also lets a loop over DropOldest move on to the next entry.
  const ProfileEntryRef ref = oldest->second;
  ref.record->DropProfileValue(ref.key);
  return true;
}

// StationProfiles() asks this slot on each call, and ScopedStationProfiles hands the same slot to
// its base, which is how a test's bounds reach all the code here.
LedgerSlot& ProfileSlot() {
  static LedgerSlot slot(kStationProfileBounds, ShareLedger::PastTwice::kFairPart);
  return slot;
}

// Bytes, not characters: key "ab" with value "xyz" is (2 + 3) * 2 = 10.
size_t ProfileEntryBytes(const std::u16string& key, const std::u16string& value) {
  return (key.size() + value.size()) * sizeof(char16_t);
}

}  // namespace

ShareLedger& StationProfiles() { return ProfileSlot().Get(); }

ScopedStationProfiles::ScopedStationProfiles(const ShareBounds& bounds) : ScopedLedger(ProfileSlot(), bounds) {}

namespace {

struct VariableRef {
  ChannelRecord* channel = nullptr;
  std::string name;
};

// The variables charged to the pages gone, oldest first.
ChargeBook<VariableRef>& GoneVariables() {
  static ChargeBook<VariableRef> book;
  return book;
}

size_t VariableBytes(const std::string& name, const std::string& value) { return name.size() + value.size(); }

}  // namespace

// Charges go back before the holders leave, because HolderOf needs the setters still registered.
// Variables with an age are also listed in GoneVariables by raw pointer to this record, so they
// must come out before it dies.
ChannelRecord::~ChannelRecord() {
  ShareLedger& kept = KeptVariables();
  for (const auto& [name, value] : variables) {
    const VariableCharge& charge = charges[name];
    kept.GiveBack(HolderOf(charge.page, false), VariableBytes(name, value));
    if (charge.age != 0) GoneVariables().Remove(kGoneVariablePages, charge.age);
  }
  for (const auto& [setter, holder] : m_setters) KeptVariablesLeave(holder.get());
  KeptVariablesLeave(this);
}

void ChannelRecord::MadeBy(uint64_t madeBy) {
  page = madeBy;
  KeptVariablesPage(this, madeBy);
}

// The channel's page is keyed by the record itself, any other page by its own heap-allocated
// Setter, whose address stays put while the map changes. With `make` false a page unknown here
// gives 0 and leaves no trace.
uint64_t ChannelRecord::HolderOf(uint64_t setter, bool make) {
  if (setter == page) return KeptVariablesHolder(this);
  auto found = m_setters.find(setter);
  if (found == m_setters.end()) {
    if (!make) return 0;
    found = m_setters.emplace(setter, std::make_unique<Setter>()).first;
    KeptVariablesPage(found->second.get(), setter);
  }
  return KeptVariablesHolder(found->second.get());
}

// Runs after a refusal, a check or a give-back, so that a Setter made just to ask the ledger, or
// emptied since, does not linger. A page without a Setter is left alone.
void ChannelRecord::Tidy(uint64_t setter) {
  const auto found = m_setters.find(setter);
  if (found == m_setters.end() || KeptVariables().HeldBy(KeptVariablesHolder(found->second.get())) != 0) return;
  KeptVariablesLeave(found->second.get());
  m_setters.erase(found);
}

ShareLedger::Taking ChannelRecord::SetVariable(uint64_t setter, const std::string& name, const std::string& value) {
  if (setter == 0) setter = page;
  ShareLedger& kept = KeptVariables();
  const uint64_t holder = HolderOf(setter, true);
  const auto found = variables.find(name);
  const auto charge = charges.find(name);
  const bool same = found != variables.end() && charge != charges.end() && charge->second.page == setter;
  // A page changing its own value pays only the difference; otherwise the whole entry is taken. If
  // page 9 sets "vol" to "100" over page 7's "10", 6 bytes are taken for 9 here and 7 gets its 5
  // back further down, once the set is certain.
  const ShareLedger::Taking taking =
      same ? kept.Resize(holder, VariableBytes(name, found->second), VariableBytes(name, value))
           : kept.Take(holder, VariableBytes(name, value));
  if (taking.verdict != ShareLedger::Verdict::kTaken) {
    // HolderOf may have made a holder just for this attempt.
    Tidy(setter);
    return taking;
  }
  if (found == variables.end()) {
    variables.emplace(name, value);
    charges[name] = VariableCharge{setter, 0};
    return taking;
  }
  if (!same) {
    // Another page's value is replaced: the variable is the setter's now.
    const VariableCharge old = charge != charges.end() ? charge->second : VariableCharge{page, 0};
    // The old size is read from the stored value, so this has to come before the value is
    // overwritten.
    kept.GiveBack(HolderOf(old.page, false), VariableBytes(name, found->second));
    // If the book kept the old entry, TrimGoneVariables would later drop the new setter's value,
    // since it finds variables by name alone.
    if (old.age != 0) GoneVariables().Remove(kGoneVariablePages, old.age);
    charges[name] = VariableCharge{setter, 0};
    Tidy(old.page);
  }
  found->second = value;
  return taking;
}

// Mirrors SetVariable's choice between resizing and taking: the pointer to the replaced size is
// null unless the setter already owns the value. The holder made for the question is tidied away
// whatever the verdict.
ShareLedger::Taking ChannelRecord::CheckVariable(uint64_t setter, const std::string& name, size_t valueBytes) {
  if (setter == 0) setter = page;
  const uint64_t holder = HolderOf(setter, true);
  const auto found = variables.find(name);
  const auto charge = charges.find(name);
  const bool same = found != variables.end() && charge != charges.end() && charge->second.page == setter;
  const size_t replaced = same ? VariableBytes(name, found->second) : 0;
  const ShareLedger::Taking taking = KeptVariables().Check(holder, same ? &replaced : nullptr, name.size() + valueBytes);
  Tidy(setter);
  return taking;
}

// `name` must not refer to the key inside `variables` or inside the book, because it is read again
// after both entries are gone.
void ChannelRecord::DropVariable(const std::string& name) {
  const auto found = variables.find(name);
  if (found == variables.end()) return;
  const VariableCharge charge = charges[name];
  KeptVariables().GiveBack(HolderOf(charge.page, false), VariableBytes(name, found->second));
  if (charge.age != 0) GoneVariables().Remove(kGoneVariablePages, charge.age);
  variables.erase(found);
  charges.erase(name);
  Tidy(charge.page);
}

// Moves the page's charges on this channel without touching the values. The shared holder may end
// up over its share here; TrimGoneVariables brings it back within bounds.
void ChannelRecord::PageGone(uint64_t gone, uint64_t stationPage) {
  if (gone == kGoneVariablePages) return;
  ShareLedger& kept = KeptVariables();
  const bool made = gone == page;
  const uint64_t from = HolderOf(gone, false);
  if (from != 0) {
    uint64_t to = 0;
    for (auto& [name, charge] : charges) {
      if (charge.page != gone) continue;
      // Made only once there is something to move, so a page that set nothing leaves no empty
      // holder behind.
      if (to == 0) to = HolderOf(kGoneVariablePages, true);
      const size_t bytes = VariableBytes(name, variables[name]);
      kept.GiveBack(from, bytes);
      kept.Grant(to, bytes);
      // The age dates from this move, not from when the value was set. Assigning in place adds no
      // key to `charges`, so the loop stays valid.
      charge = VariableCharge{kGoneVariablePages, GoneVariables().Add(kGoneVariablePages, {this, name})};
    }
  }
  if (made) {
    // The record holds what the channel's next page sets; it holds nothing now.
    MadeBy(stationPage);
  } else {
    Tidy(gone);
  }
}

// Works across channels: with a bound of 3 and 5 variables held, the two oldest go, wherever they
// are. An empty book ends the loop even if the ledger still counts too much.
size_t TrimGoneVariables() {
  ShareLedger& kept = KeptVariables();
  const ShareBounds& bounds = kept.Bounds();
  size_t dropped = 0;
  while (kept.HeldByPage(kGoneVariablePages) > bounds.count || kept.BytesHeldByPage(kGoneVariablePages) > bounds.bytes) {
    const auto* oldest = GoneVariables().Oldest(kGoneVariablePages);
    if (oldest == nullptr) break;
    const VariableRef ref = oldest->second;
    ref.channel->DropVariable(ref.name);
    ++dropped;
  }
  return dropped;
}

ChannelRecord* StationRecord::FindChannel(uint32_t channelId) const {
  for (const std::unique_ptr<ChannelRecord>& channel : channels) {
    if (channel->channelId == channelId) return channel.get();
  }
  return nullptr;
}

// An absent key and a stored empty value look the same to the caller.
std::u16string StationRecord::GetProfileValue(const std::u16string& key) const {
  const auto found = profile.find(key);
  return found == profile.end() ? std::u16string() : found->second;
}

// The book points at this record, so an entry left there would send DropOldest to a destroyed
// object.
StationRecord::~StationRecord() { ClearProfile(); }

// Checks the setter's own share, makes room under the engine's bound, takes the charge, and writes
// the value last, so that a refusal leaves the old value under the key unless making room dropped
// it.
ShareLedger::Taking StationRecord::SetProfileValue(uint64_t connection, const std::u16string& key,
                                                   const std::u16string& value, size_t* dropped) {
  ShareLedger& ledger = StationProfiles();
  const ShareBounds& bounds = ledger.Bounds();
  const size_t bytes = ProfileEntryBytes(key, value);
  // What the set would add to all entries, and to the setter's, with what it replaces given back.
  struct Growth {
    bool sameHolder = false;
    size_t replaced = 0;
    size_t count = 0;  // 1 when the entry is new to the setter
    size_t bytes = 0;
    size_t freedCount = 0;  // another holder's entry replaced
    size_t freedBytes = 0;
  };
  // Replacing one's own 10 bytes with 16 gives replaced 10, count 0, bytes 6. Replacing another's
  // 10 with 16 gives count 1, bytes 16, freedCount 1, freedBytes 10. A smaller value gives bytes 0
  // instead of wrapping below zero.
  const auto growth = [&] {
    Growth g;
    const auto charged = profileCharges.find(key);
    g.sameHolder = charged != profileCharges.end() && charged->second.connection == connection;
    g.replaced = g.sameHolder ? charged->second.bytes : 0;
    g.count = g.sameHolder ? 0 : 1;
    g.bytes = bytes > g.replaced ? bytes - g.replaced : 0;
    if (charged != profileCharges.end() && !g.sameHolder) {
      g.freedCount = 1;
      g.freedBytes = charged->second.bytes;
    }
    return g;
  };
  Growth g = growth();
  // Within its share, and past the bound within its floor or its fair part: else refused, nothing dropped.
  ShareLedger::Taking taking = ledger.Check(connection, g.sameHolder ? &g.replaced : nullptr, bytes);
  if (taking.verdict != ShareLedger::Verdict::kTaken) return taking;
  // The bound holds at all times: room past it comes from the biggest other holder, while it holds more than the
  // setter would (so two holders never take turns dropping each other's entries).
  for (;;) {
    // With a bound of 100 and 100 entries held, replacing another holder's entry is 100 + 1 - 1,
    // which fits, while a new key makes 101 and needs room. Adding first keeps the unsigned sum
    // from dipping below zero.
    const bool overCount = ledger.Total() + g.count - g.freedCount > bounds.engineCount;
    const bool overBytes = ledger.TotalBytes() + bytes - g.replaced - g.freedBytes > bounds.engineBytes;
    if (!overCount && !overBytes) break;
    // Bytes decide when both bounds are passed, and the holders are then compared by bytes too.
    const size_t mine = overBytes ? ledger.BytesHeldBy(connection) + g.bytes : ledger.HeldBy(connection) + g.count;
    ShareLedger::Holding biggest;
    // The order matters: DropOldest acts, so it runs only once a bigger holder is found. If the
    // setter would hold 40, a holder of 41 gives up its oldest, but one of 40 does not and the set
    // is refused.
    if (!ledger.Biggest(connection, !overBytes, &biggest) || (overBytes ? biggest.bytes : biggest.count) <= mine ||
        !DropOldest(biggest.holder)) {
      return ledger.Refusal(connection, ShareLedger::Verdict::kEngineFull);
    }
    // Added to, not set, so the caller starts the count.
    if (dropped != nullptr) ++*dropped;
    // The entry dropped may be the one this set replaces.
    g = growth();
  }
  // Looked up only now, since a drop in the loop may have erased this key and would have left an
  // earlier iterator dangling.
  const auto charged = profileCharges.find(key);
  taking = g.sameHolder ? ledger.Resize(connection, charged->second.bytes, bytes) : ledger.Take(connection, bytes);
  if (taking.verdict != ShareLedger::Verdict::kTaken) return taking;
  if (charged == profileCharges.end()) {
    const uint64_t age = ProfileBook().Add(connection, {this, key});
    profileCharges.emplace(key, ProfileCharge{connection, bytes, age});
  } else if (g.sameHolder) {
    // The age stays, so rewriting one's own entry does not make it newer or save it from being
    // dropped first.
    charged->second.bytes = bytes;
  } else {
    // Another connection's value is replaced: the entry is the setter's now, and its newest.
    ledger.GiveBack(charged->second.connection, charged->second.bytes);
    // Needs the old connection and age, so it comes before the charge is overwritten.
    ProfileBook().Remove(charged->second.connection, charged->second.age);
    charged->second = ProfileCharge{connection, bytes, ProfileBook().Add(connection, {this, key})};
  }
  profile[key] = value;
  return taking;
}

// A value without a charge is just erased; ledger and book are touched only for a charged one.
void StationRecord::DropProfileValue(const std::u16string& key) {
  const auto charged = profileCharges.find(key);
  if (charged != profileCharges.end()) {
    StationProfiles().GiveBack(charged->second.connection, charged->second.bytes);
    ProfileBook().Remove(charged->second.connection, charged->second.age);
    profileCharges.erase(charged);
  }
  profile.erase(key);
}

// A profile without charges skips ledger and book altogether. The charges are cleared after the
// loop, not erased within it.
void StationRecord::ClearProfile() {
  if (!profileCharges.empty()) {
    ShareLedger& ledger = StationProfiles();
    for (const auto& [key, charge] : profileCharges) {
      ledger.GiveBack(charge.connection, charge.bytes);
      ProfileBook().Remove(charge.connection, charge.age);
    }
    profileCharges.clear();
  }
  profile.clear();
}

size_t StationProfilesPageGone(uint64_t connection) {
  ShareLedger& ledger = StationProfiles();
  ledger.Forget(connection);
  // The shared holder's entries would only be moved onto itself.
  if (connection == kGoneProfilePages) return 0;
  ChargeBook<ProfileEntryRef>& book = ProfileBook();
  for (auto& [age, ref] : book.TakeAll(connection)) {
    // Each book entry must have its charge in the record; at() throws if the two have come apart.
    StationRecord::ProfileCharge& charge = ref.record->profileCharges.at(ref.key);
    ledger.GiveBack(connection, charge.bytes);
    ledger.Grant(kGoneProfilePages, charge.bytes);
    charge.connection = kGoneProfilePages;
    // Put keeps the age, where Add would give a new one, so entries from several pages still fall
    // in the order they were set. It comes last because it moves `ref` away.
    book.Put(kGoneProfilePages, age, std::move(ref));
  }
  // The pages gone hold one connection's share together.
  const ShareBounds& bounds = ledger.Bounds();
  size_t dropped = 0;
  while ((ledger.HeldBy(kGoneProfilePages) > bounds.count || ledger.BytesHeldBy(kGoneProfilePages) > bounds.bytes) &&
         DropOldest(kGoneProfilePages)) {
    ++dropped;
  }
  return dropped;
}

void LogProfileEntriesDropped(size_t dropped, const char* why) {
  static std::atomic<uint64_t> drops{0};
  // The counter is raised in one atomic step, so only the call that crosses a thousand logs. From
  // 990, 20 more reach 1010 and log; from 10, 5 more stay quiet.
  const uint64_t before = drops.fetch_add(dropped);
  if (before != 0 && before / 1000 == (before + dropped) / 1000) return;
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->LogToFile("EngineServer", 300, "Profile entries dropped %s: %zu (%llu in all)", why, dropped,
                      static_cast<unsigned long long>(before + dropped));
  }
}

// Text goes into the nodes as UTF-8 and comes back as UTF-16 at the end. An empty profile gives a
// root without items.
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
