// RefusalBursts: a connection's burst of refusals logs its first refusal whole, then its counts at most once a
// period, and what is left when the burst ends; connections keep bursts of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/refusal_bursts.h"

namespace pomly::server {
namespace {

using Clock = RefusalBursts::Clock;
using std::chrono::milliseconds;

// The count a count line starts with.
uint64_t CountOf(const std::string& line) { return std::strtoull(line.c_str(), nullptr, 10); }

TEST(RefusalBurstsTest, ABurstLogsItsFirstRefusalThenCountsAtMostOnceAPeriod) {
  RefusalBursts bursts("snapshots", std::chrono::seconds(1));
  const Clock::time_point start{};
  const struct {
    uint64_t connection;
    int atMs;
    const char* reason;
    const char* expected;  // the line answered: empty for a refusal only counted
  } steps[] = {
      {7, 0, "first", "first"},  // a burst begins: its refusal in full
      {7, 100, "second", ""},
      {7, 999, "third", ""},
      {9, 500, "other", "other"},  // another connection's burst is its own
      {7, 1000, "fourth", "3 more snapshots of connection 7 were refused since the last line; the latest: fourth"},
      {7, 1500, "fifth", ""},
      {7, 1999, "sixth", ""},
      {0, 2000, "own", "own"},
      {7, 2000, "seventh", "3 more snapshots of connection 7 were refused since the last line; the latest: seventh"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(bursts.Refused(step.connection, step.reason, start + milliseconds(step.atMs)), step.expected)
        << step.reason;
  }
  EXPECT_EQ(bursts.Bursts(), 3u);
  // The end of a burst logs what was counted and not yet logged, and nothing when there is none.
  EXPECT_EQ(bursts.Refused(7, "eighth", start + milliseconds(2100)), "");
  EXPECT_EQ(bursts.Ended(7), "1 more snapshots of connection 7 were refused since the last line; the burst ended");
  EXPECT_EQ(bursts.Ended(9), "");
  EXPECT_EQ(bursts.Ended(7), "");
  EXPECT_EQ(bursts.Refused(0, "own again", start + milliseconds(2500)), "");
  EXPECT_EQ(bursts.Ended(0),
            "1 more snapshots of the engine's own calls were refused since the last line; the burst ended");
  EXPECT_EQ(bursts.Bursts(), 0u);
  // After its end, a connection's next refusal begins a burst again.
  EXPECT_EQ(bursts.Refused(7, "again", start + milliseconds(2600)), "again");
}

TEST(RefusalBurstsTest, ManyRefusalsMakeALineASecondAndEveryOneIsCounted) {
  RefusalBursts bursts("snapshots", std::chrono::seconds(1));
  constexpr uint64_t kRefusals = 30000;
  constexpr int kSeconds = 45;
  std::vector<std::string> lines;
  for (uint64_t i = 0; i < kRefusals; ++i) {
    const Clock::time_point now{milliseconds(i * kSeconds * 1000 / kRefusals)};
    if (std::string line = bursts.Refused(3, "refused", now); !line.empty()) lines.push_back(line);
  }
  lines.push_back(bursts.Ended(3));
  // The first refusal, one line a second, and the end.
  EXPECT_LE(lines.size(), static_cast<size_t>(kSeconds + 2));
  uint64_t counted = 1;
  for (size_t i = 1; i < lines.size(); ++i) counted += CountOf(lines[i]);
  EXPECT_EQ(counted, kRefusals);
}

}  // namespace
}  // namespace pomly::server
