// Station records alone: profile entries within the engine's bound at all times while pages come and go, the
// biggest holder giving way first, and what a page gone leaves within one page's share.
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/stations.h"

namespace {

// Entries of `bytes` bytes (UTF-16 key and value).
std::u16string Key(char16_t prefix, size_t index) {
  std::u16string key(1, prefix);
  for (char c : std::to_string(1000 + index)) key += static_cast<char16_t>(c);
  return key;
}
std::u16string Value(size_t bytes) { return std::u16string(bytes / 2 - 5, u'v'); }

constexpr size_t kEntry = 1024;
// A connection holds 8 entries (8 KiB), the engine 64 entries or 32 KiB, the floor one whole profile of 4 KiB.
constexpr ShareBounds kBounds{8, 8 * kEntry, 64, 32 * kEntry, 4, 4 * kEntry};

class StationRecordsTest : public ::testing::Test {
 protected:
  StationRecordsTest() {
    for (uint32_t s = 0; s < 16; ++s) m_stations.push_back(std::make_unique<StationRecord>(5000 + s));
  }
  ~StationRecordsTest() override { m_stations.clear(); }

  // A page's whole profile (four entries) on the station; the sets taken.
  int SetProfile(uint64_t page, StationRecord& station, char16_t prefix = u'k', size_t first = 0) {
    int taken = 0;
    for (size_t i = first; i < first + 4; ++i) {
      if (station.SetProfileValue(page, Key(prefix, i), Value(kEntry)).verdict == ShareLedger::Verdict::kTaken) {
        ++taken;
      }
    }
    return taken;
  }
  void ExpectWithinBound(const char* when) {
    const ShareLedger& ledger = StationProfiles();
    EXPECT_LE(ledger.Total(), kBounds.engineCount) << when;
    EXPECT_LE(ledger.TotalBytes(), kBounds.engineBytes) << when;
    EXPECT_LE(ledger.BytesHeldBy(kGoneProfilePages), kBounds.bytes) << when;
    size_t entries = 0;
    for (const auto& station : m_stations) entries += station->profile.size();
    EXPECT_EQ(entries, ledger.Total()) << when << ": every entry kept is charged";
  }

  ScopedStationProfiles m_ledger{kBounds};
  std::vector<std::unique_ptr<StationRecord>> m_stations;
};

// 1,200 pages one after another each set a whole profile of keys of their own on one of the stations kept shown, and
// go: every page gets its profile, the engine never holds more than its bound, and the last pages' entries still read back.
TEST_F(StationRecordsTest, ShortLivedPagesLeaveTheEngineWithinItsBound) {
  const uint64_t keeper = 1;
  ASSERT_EQ(SetProfile(keeper, *m_stations[0], u'q'), 4);
  size_t dropped = 0;
  for (uint64_t page = 100; page < 1300; ++page) {
    StationRecord& station = *m_stations[page % m_stations.size()];
    ASSERT_EQ(SetProfile(page, station, u'k', 4 * page), 4) << page;
    dropped += StationProfilesPageGone(page);
    if (page % 100 == 0) ExpectWithinBound("pages come and go");
  }
  ExpectWithinBound("after 1,200 pages");
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(StationProfiles().BytesHeldBy(1299), 0u) << "a page gone holds nothing";
  EXPECT_EQ(m_stations[1299 % m_stations.size()]->GetProfileValue(Key(u'k', 4 * 1299 + 3)), Value(kEntry))
      << "the last page's entries read back after it went";
  EXPECT_EQ(m_stations[0]->GetProfileValue(Key(u'q', 0)), Value(kEntry)) << "a live page within its part keeps all";
  EXPECT_EQ(StationProfiles().BytesHeldBy(keeper), 4 * kEntry);
}

// Live pages that fill the bound: a newcomer within its floor is served with room the biggest gives; the biggest is
// refused first and loses its oldest entries; a holder no bigger than the taker keeps what it has.
TEST_F(StationRecordsTest, PastTheBoundTheBiggestHolderGivesWayFirst) {
  // Four pages at their share fill the bound (4 x 8 entries of 1 KiB = 32 KiB).
  for (uint64_t page = 1; page <= 4; ++page) {
    ASSERT_EQ(SetProfile(page, *m_stations[page]), 4);
    ASSERT_EQ(SetProfile(page, *m_stations[page + 4]), 4);
  }
  ASSERT_EQ(StationProfiles().TotalBytes(), kBounds.engineBytes);
  // The newcomer below its fair part (32 KiB / 5) takes its floor: one entry from each of the biggest in turn,
  // the oldest of each.
  size_t dropped = 0;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m_stations[9]->SetProfileValue(9, Key(u'n', i), Value(kEntry), &dropped).verdict,
              ShareLedger::Verdict::kTaken) << i;
  }
  EXPECT_EQ(dropped, 4u);
  ExpectWithinBound("the newcomer's floor");
  for (uint64_t page = 1; page <= 4; ++page) {
    EXPECT_EQ(StationProfiles().HeldBy(page), 7u) << page;
    EXPECT_EQ(m_stations[page]->GetProfileValue(Key(u'k', 0)), u"") << "its oldest went";
    EXPECT_EQ(m_stations[page]->GetProfileValue(Key(u'k', 1)), Value(kEntry));
  }
  // A page past its floor and its fair part is refused, nothing dropped; a value that shrinks never is.
  EXPECT_EQ(m_stations[1]->SetProfileValue(1, Key(u'x', 0), Value(kEntry), &dropped).verdict,
            ShareLedger::Verdict::kEngineFull);
  EXPECT_EQ(m_stations[1]->SetProfileValue(1, Key(u'k', 1), Value(64), &dropped).verdict,
            ShareLedger::Verdict::kTaken);
  EXPECT_EQ(dropped, 4u);
}

// Past the bound a taker within its floor but past its fair part gets room only from a holder bigger than it would
// be: two such holders never take turns dropping each other's entries.
TEST_F(StationRecordsTest, NoRoomFromAHolderNoBiggerThanTheTaker) {
  {
    // Two pages' shares make the bound; the floor is a share.
    const ScopedStationProfiles ledger({4, 4 * kEntry, 64, 8 * kEntry, 4, 4 * kEntry});
    ASSERT_EQ(SetProfile(1, *m_stations[1]), 4);
    ASSERT_EQ(SetProfile(2, *m_stations[2]), 4);
    const struct {
      const char* name;
      ShareLedger::Verdict verdict;
      size_t dropped;
    } rows[] = {
        {"1 KiB: page 1 holds 4", ShareLedger::Verdict::kTaken, 1},
        {"2 KiB: page 2 holds 4", ShareLedger::Verdict::kTaken, 1},
        {"3 KiB: both hold 3", ShareLedger::Verdict::kEngineFull, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
      size_t dropped = 0;
      EXPECT_EQ(m_stations[3]->SetProfileValue(3, Key(u'n', i), Value(kEntry), &dropped).verdict, rows[i].verdict)
          << rows[i].name;
      EXPECT_EQ(dropped, rows[i].dropped) << rows[i].name;
      EXPECT_LE(StationProfiles().TotalBytes(), 8 * kEntry) << rows[i].name;
    }
    EXPECT_EQ(StationProfiles().HeldBy(1), 3u);
    EXPECT_EQ(StationProfiles().HeldBy(2), 3u);
    for (const auto& station : m_stations) station->ClearProfile();
  }
}

// What a page gone set stays readable, charged to the pages gone, which hold one connection's share in all: past it
// their oldest go; a live page's set of the same key makes the entry the live page's.
TEST_F(StationRecordsTest, PagesGoneHoldOneSharePastItTheirOldestGo) {
  for (uint64_t page = 1; page <= 3; ++page) {
    ASSERT_EQ(SetProfile(page, *m_stations[page], u'k'), 4);
    ASSERT_EQ(SetProfile(page, *m_stations[page + 8], u'k'), 4);
  }
  EXPECT_EQ(StationProfilesPageGone(1), 0u) << "one page's share";
  EXPECT_EQ(StationProfiles().HeldBy(kGoneProfilePages), 8u);
  EXPECT_EQ(m_stations[1]->GetProfileValue(Key(u'k', 0)), Value(kEntry));
  EXPECT_EQ(m_stations[1]->SetProfileValue(7, Key(u'k', 0), Value(kEntry)).verdict, ShareLedger::Verdict::kTaken);
  EXPECT_EQ(StationProfiles().HeldBy(kGoneProfilePages), 7u);
  EXPECT_EQ(StationProfiles().HeldBy(7), 1u) << "the entry is the live setter's";
  EXPECT_EQ(StationProfilesPageGone(2), 7u) << "the first page's seven left";
  EXPECT_EQ(m_stations[1]->GetProfileValue(Key(u'k', 1)), u"");
  EXPECT_EQ(m_stations[1]->GetProfileValue(Key(u'k', 0)), Value(kEntry)) << "the live page's";
  EXPECT_EQ(m_stations[2]->GetProfileValue(Key(u'k', 0)), Value(kEntry));
  ExpectWithinBound("two pages gone");
  m_stations[2]->ClearProfile();
  EXPECT_EQ(StationProfiles().HeldBy(kGoneProfilePages), 4u);
}

}  // namespace
