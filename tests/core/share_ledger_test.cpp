// ShareLedger: who is served once the engine holds its bound, and twice it, under either rule past twice the bound;
// the holders of one page counted together.
#include "core/share_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Verdict = ShareLedger::Verdict;
using PastTwice = ShareLedger::PastTwice;

// 64 items a holder, 64 in all, a floor of 2; bytes (an item is one byte here) count only where a case says so.
constexpr ShareBounds kBounds{64, 64 << 10, 64, 6400, 2, 1 << 10};

// Holders 1-4 hold 64, 32, 21 and 11 items: twice the bound, each one past the first served up to its fair part.
void FillToTwiceTheBound(ShareLedger& ledger) {
  const size_t items[] = {64, 32, 21, 11};
  for (uint64_t holder = 1; holder <= 4; ++holder) {
    for (size_t i = 0; i < items[holder - 1]; ++i) ASSERT_EQ(ledger.Take(holder, 1).verdict, Verdict::kTaken);
  }
  ASSERT_EQ(ledger.Total(), 128u);
  ASSERT_EQ(ledger.Take(5, 1).verdict, Verdict::kTaken) << "a new holder within its floor";
  ASSERT_EQ(ledger.Take(5, 1).verdict, Verdict::kTaken);
}

TEST(ShareLedgerTest, PastTwiceTheBoundTheRuleDecidesWhetherAHolderBelowItsFairPartIsServed) {
  struct Case {
    const char* what;
    uint64_t holder;
    size_t bytes;
    const size_t* replaced;  // a held item's bytes for a Resize
    Verdict floorOnly;
    Verdict fairPart;
  };
  const size_t one = 1;
  const Case cases[] = {
      {"below its fair part (11 of 64 / 5)", 4, 1, nullptr, Verdict::kEngineFull, Verdict::kTaken},
      {"a held item grows, below its fair part", 4, 2, &one, Verdict::kEngineFull, Verdict::kTaken},
      {"at its floor (2 items), one more", 5, 1, nullptr, Verdict::kEngineFull, Verdict::kTaken},
      {"past its fair part by count (21 of 12)", 3, 1, nullptr, Verdict::kEngineFull, Verdict::kEngineFull},
      {"below its fair count, past its fair bytes", 4, 2000, nullptr, Verdict::kEngineFull, Verdict::kEngineFull},
      {"a new holder within its floor", 6, 1, nullptr, Verdict::kTaken, Verdict::kTaken},
      {"its own share", 1, 1, nullptr, Verdict::kOwnShare, Verdict::kOwnShare},
      {"a held item that shrinks", 3, 0, &one, Verdict::kTaken, Verdict::kTaken},
  };
  for (const PastTwice rule : {PastTwice::kFloorOnly, PastTwice::kFairPart}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (rule == PastTwice::kFairPart ? " (fair part)" : " (floor only)"));
      const Verdict expected = rule == PastTwice::kFairPart ? c.fairPart : c.floorOnly;
      ShareLedger ledger(kBounds, rule);
      FillToTwiceTheBound(ledger);
      const size_t held = ledger.BytesHeldBy(c.holder);
      EXPECT_EQ(ledger.Check(c.holder, c.replaced, c.bytes).verdict, expected);
      EXPECT_EQ(ledger.BytesHeldBy(c.holder), held) << "a check takes nothing";
      const ShareLedger::Taking taking =
          c.replaced == nullptr ? ledger.Take(c.holder, c.bytes) : ledger.Resize(c.holder, *c.replaced, c.bytes);
      EXPECT_EQ(taking.verdict, expected);
      const size_t replaced = c.replaced == nullptr ? 0 : *c.replaced;
      EXPECT_EQ(ledger.BytesHeldBy(c.holder), expected == Verdict::kTaken ? held - replaced + c.bytes : held);
    }
  }
}

// Holders that come one after another, each taking all it is given, and then all of them again in turns, with some
// giving back on the way: past twice the bound a small holder is still served, and the total stays within the
// bound times 1 + 1/(k + 1) + ... + 1/n (k holders' shares make the bound) plus a floor each.
TEST(ShareLedgerTest, WithTheFairPartPastTwiceTheBoundTheTotalStaysWithinItsStatedMaximum) {
  // A share is 1/16 of the names and 1/8 of the bytes, a floor 1/4,096 of either, as the kept variables' bounds.
  constexpr ShareBounds bounds{512, 8000, 8192, 64000, 2, 16};
  ShareLedger ledger(bounds, PastTwice::kFairPart);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  std::vector<std::vector<size_t>> held(300);
  auto fill = [&](uint64_t holder) {
    for (;;) {
      const size_t bytes = 1 + (next() >> 8) % 700;
      if (ledger.Take(holder, bytes).verdict != Verdict::kTaken) return;
      held[holder].push_back(bytes);
    }
  };
  for (uint64_t holder = 0; holder < held.size(); ++holder) {
    fill(holder);
    if (holder % 7 == 3 && !held[holder / 2].empty()) {  // one earlier holder lets a few go
      for (int i = 0; i < 3 && !held[holder / 2].empty(); ++i) {
        ledger.GiveBack(holder / 2, held[holder / 2].back());
        held[holder / 2].pop_back();
      }
    }
  }
  for (int round = 0; round < 3; ++round) {
    for (uint64_t holder = 0; holder < held.size(); ++holder) fill(holder);
  }
  double countTimes = 1;
  double bytesTimes = 1;
  for (size_t r = 1; r <= held.size(); ++r) {
    if (r > 16) countTimes += 1.0 / r;
    if (r > 8) bytesTimes += 1.0 / r;
  }
  printf("300 holders: %zu names (%.2f times the bound, at most %.2f), %zu bytes (%.2f times, at most %.2f)\n",
         ledger.Total(), ledger.Total() / 8192.0, countTimes, ledger.TotalBytes(), ledger.TotalBytes() / 64000.0,
         bytesTimes);
  EXPECT_GT(ledger.TotalBytes(), 2 * bounds.engineBytes) << "past twice the bound";
  EXPECT_LE(ledger.Total(), countTimes * bounds.engineCount + held.size() * bounds.floorCount);
  EXPECT_LE(ledger.TotalBytes(), bytesTimes * bounds.engineBytes + held.size() * bounds.floorBytes);
  // A holder of 17 small items gets its 18th; the biggest, past their part, are refused.
  for (int i = 0; i < 17; ++i) ledger.Take(1000, 4);
  EXPECT_EQ(ledger.HeldBy(1000), 17u);
  EXPECT_EQ(ledger.Take(1000, 4).verdict, Verdict::kTaken);
  EXPECT_EQ(ledger.Take(0, 4).verdict, Verdict::kEngineFull);
}

// One page makes 8,192 holders, each taking what it is given: together they are one page, with one floor and one fair
// part, so another page's single holder is still served up to half the bound, and the first page's refusals are one
// burst.
TEST(ShareLedgerTest, APagesManyHoldersCountAsOneForTheFloorAndTheFairPart) {
  for (const PastTwice rule : {PastTwice::kFloorOnly, PastTwice::kFairPart}) {
    SCOPED_TRACE(rule == PastTwice::kFairPart ? "fair part" : "floor only");
    ShareLedger ledger(kBounds, rule);
    constexpr uint64_t kMany = 7;
    constexpr uint64_t kOther = 8;
    size_t bursts = 0;
    for (uint64_t holder = 1; holder <= 8192; ++holder) {
      ledger.Assign(holder, kMany);
      for (int i = 0; i < 8; ++i) {
        const ShareLedger::Taking taking = ledger.Take(holder, 1);
        if (taking.burstBegins) ++bursts;
      }
    }
    EXPECT_EQ(ledger.HeldByPage(kMany), 64u) << "the bound, then its fair part is the whole bound";
    EXPECT_EQ(ledger.HoldersOfPage(kMany), 8u);
    EXPECT_EQ(bursts, 1u);
    ledger.Assign(100000, kOther);
    size_t served = 0;
    while (served < 100 && ledger.Take(100000, 1).verdict == Verdict::kTaken) ++served;
    EXPECT_EQ(served, 32u) << "its fair part: the bound divided between two pages";
    EXPECT_EQ(ledger.Take(100000, 1).verdict, Verdict::kEngineFull);
    EXPECT_EQ(ledger.Take(1, 1).verdict, Verdict::kEngineFull) << "the many holders' page is past its part";
    // A holder of its own (no page) is a page too: a third of the bound.
    while (ledger.Take(200000, 1).verdict == Verdict::kTaken) {
    }
    EXPECT_EQ(ledger.HeldBy(200000), 64u / 3);
    EXPECT_EQ(ledger.Total(), 64u + 32u + 21u);
  }
}

// At most `pageHolders` of a page's holders hold items at once; a holder given all back makes room. A holder's own
// share, other pages and holders of their own are not touched by it. Assign moves what a holder holds to its page,
// Leave takes it away.
TEST(ShareLedgerTest, APageHoldsWithinItsBoundOfHolders) {
  ShareBounds bounds = kBounds;
  bounds.pageHolders = 4;
  ShareLedger ledger(bounds, PastTwice::kFairPart);
  for (uint64_t holder = 1; holder <= 4; ++holder) {
    ledger.Assign(holder, 7);
    ASSERT_EQ(ledger.Take(holder, 1).verdict, Verdict::kTaken);
  }
  EXPECT_EQ(ledger.Take(4, 1).verdict, Verdict::kTaken) << "a holder of the page takes more";
  ledger.Assign(5, 7);
  ledger.Assign(6, 7);
  const ShareLedger::Taking fifth = ledger.Take(5, 1);
  EXPECT_EQ(fifth.verdict, Verdict::kOwnShare);
  EXPECT_TRUE(fifth.burstBegins);
  EXPECT_EQ(ledger.Check(6, nullptr, 1).verdict, Verdict::kOwnShare);
  EXPECT_FALSE(ledger.Take(6, 1).burstBegins) << "one burst for the page";
  EXPECT_EQ(ledger.HoldersOfPage(7), 4u);
  for (uint64_t holder = 10; holder <= 14; ++holder) {
    ledger.Assign(holder, 8);
    EXPECT_EQ(ledger.Take(holder, 1).verdict, holder < 14 ? Verdict::kTaken : Verdict::kOwnShare) << holder;
  }
  for (uint64_t holder = 20; holder <= 25; ++holder) EXPECT_EQ(ledger.Take(holder, 1).verdict, Verdict::kTaken);
  ledger.GiveBack(1, 1);
  const ShareLedger::Taking again = ledger.Take(5, 1);
  EXPECT_EQ(again.verdict, Verdict::kTaken);
  EXPECT_EQ(again.burstEnded, 3u) << "the takes of 5 and 6 and the check of 6";
  EXPECT_EQ(ledger.HeldByPage(7), 5u);
  // A holder of its own with items joins a page with them; a holder that leaves takes its items away.
  ledger.Assign(20, 8);
  EXPECT_EQ(ledger.HeldByPage(8), 5u);
  EXPECT_EQ(ledger.HoldersOfPage(8), 5u) << "moved in past the bound: an assignment is never refused";
  const size_t total = ledger.Total();
  ledger.Leave(4);
  EXPECT_EQ(ledger.Total(), total - 2);
  EXPECT_EQ(ledger.HeldByPage(7), 3u);
  EXPECT_EQ(ledger.HeldBy(4), 0u);
  EXPECT_EQ(ledger.Take(1, 1).verdict, Verdict::kTaken) << "room for a fourth holder of the page";
}

}  // namespace

// One process opens pages one after another, each taking all it is given: past the bound its pages together hold no
// more than the bound (the process is judged first, as one holder), a new page of it is refused from its first item,
// and all its refusals are one burst. A page of another process is still served up to its process's fair part (half
// the bound), and its own pages share that part. A page of no known process stands for a process of its own; what a
// page held moves with it when its process becomes known, and a page gone keeps counting for its process while it
// holds anything.
TEST(ShareLedgerTest, PagesOfOneProcessTogetherHoldNoMoreThanTheBound) {
  constexpr uint64_t kBrowser = 1;
  constexpr uint64_t kOther = 2;
  ShareLedger ledger(kBounds, PastTwice::kFairPart);
  size_t bursts = 0;
  for (uint64_t page = 1; page <= 200; ++page) {
    ledger.SetPageProcess(page, kBrowser);
    ledger.Assign(1000 + page, page);  // one holder (a channel) of the page
    for (;;) {
      const ShareLedger::Taking taking = ledger.Take(1000 + page, 1);
      if (taking.verdict != Verdict::kTaken) {
        bursts += taking.burstBegins ? 1 : 0;
        break;
      }
    }
    ASSERT_LE(ledger.HeldByProcess(kBrowser), kBounds.engineCount) << "page " << page;
  }
  EXPECT_EQ(ledger.HeldByProcess(kBrowser), kBounds.engineCount);
  EXPECT_EQ(bursts, 1u) << "the process's refusals make one burst";

  // Another process: its first page gets half the bound, a second page of it shares that half.
  ledger.SetPageProcess(500, kOther);
  ledger.SetPageProcess(501, kOther);
  ledger.Assign(2500, 500);
  ledger.Assign(2501, 501);
  size_t first = 0;
  while (ledger.Take(2500, 1).verdict == Verdict::kTaken) ++first;
  EXPECT_EQ(first, kBounds.engineCount / 2);
  EXPECT_NE(ledger.Take(2501, 1).verdict, Verdict::kTaken) << "the process holds its part";
  for (size_t i = 0; i < first / 2; ++i) ledger.GiveBack(2500, 1);
  size_t second = 0;
  while (ledger.Take(2501, 1).verdict == Verdict::kTaken) ++second;
  EXPECT_EQ(second, first / 2) << "within the process's part, its pages share it";
  EXPECT_EQ(ledger.HeldByProcess(kOther), first);

  // A page that held before its process became known moves what it holds with it.
  ledger.Assign(3000, 600);
  ASSERT_EQ(ledger.Take(3000, 1).verdict, Verdict::kTaken);  // a page of its own, within its floor
  ledger.SetPageProcess(600, kOther);
  EXPECT_EQ(ledger.HeldByProcess(kOther), first + 1);
  // Gone, it counts for its process until it holds nothing.
  ledger.PageProcessGone(600);
  EXPECT_EQ(ledger.HeldByProcess(kOther), first + 1);
  ledger.GiveBack(3000, 1);
  ledger.Leave(3000);
  EXPECT_EQ(ledger.HeldByProcess(kOther), first);
}
