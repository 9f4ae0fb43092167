// Time folding: loops after the end and before the start, plain and ping-pong, and ranges that cannot be folded.
#include "scene/fold_time.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

// One row: the range and its loop settings, the time to fold and the time that must come out.
struct FoldCase {
  const char* what;
  float start;
  float end;
  // Plays up to and including the range itself, with 0 meaning for ever. So 1 holds the start at
  // once, and 2 allows one extra play: over 0 to 1, -0.5 gives 0.5 but -1.5 gives 0.
  uint32_t preLoops;
  // With swing a count means round trips, so 1 already allows a mirrored pass before the range:
  // over 0 to 1, -0.5 gives 0.5. Earlier than that the end is held, since a mirrored pass begins
  // there.
  bool preSwing;
  // Counts the range itself as the first play, with 0 meaning for ever. Over 2 to 4 with two
  // plays, 5 is 1 into the second play and gives 3, while 7 is past both and holds 4.
  uint32_t postLoops;
  // Every second pass runs backward. Over 0 to 1 with two round trips, 3.25 is 0.25 into the
  // fourth pass, which is mirrored, and gives 1 - 0.25 = 0.75. After the last round trip the start
  // is held, not the end.
  bool postSwing;
  float time;
  float expected;
};

// Times and lengths are multiples of 1/4, so every expected value is exact.
const FoldCase kFoldCases[] = {
        FoldCase{"at the start", 0, 1, 0, false, 0, false, 0.0f, 0.0f},
        FoldCase{"at the end", 0, 1, 0, false, 0, false, 1.0f, 1.0f},
        FoldCase{"inside", 2, 4, 1, false, 1, false, 3.25f, 3.25f},
        // After the end, plain.
        FoldCase{"forever: just after the end wraps to just after the start", 0, 1, 0, false, 0, false, 1.25f, 0.25f},
        FoldCase{"forever: many loops later", 0, 1, 0, false, 0, false, 7.75f, 0.75f},
        FoldCase{"two plays: second play", 0, 1, 0, false, 2, false, 1.5f, 0.5f},
        FoldCase{"two plays: over, end held", 0, 1, 0, false, 2, false, 2.5f, 1.0f},
        FoldCase{"one play: end held at once", 0, 1, 0, false, 1, false, 1.25f, 1.0f},
        FoldCase{"offset range wraps from its start", 2, 4, 0, false, 0, false, 5.0f, 3.0f},
        FoldCase{"offset range, two plays: second play", 2, 4, 0, false, 2, false, 5.0f, 3.0f},
        FoldCase{"offset range, two plays: over", 2, 4, 0, false, 2, false, 7.0f, 4.0f},
        // After the end, ping-pong.
        FoldCase{"one round trip: mirrored pass", 0, 1, 0, false, 1, true, 1.5f, 0.5f},
        FoldCase{"one round trip: over, start held", 0, 1, 0, false, 1, true, 2.5f, 0.0f},
        FoldCase{"two round trips: forward pass", 0, 1, 0, false, 2, true, 2.25f, 0.25f},
        FoldCase{"two round trips: mirrored pass", 0, 1, 0, false, 2, true, 3.25f, 0.75f},
        FoldCase{"two round trips: over", 0, 1, 0, false, 2, true, 4.5f, 0.0f},
        FoldCase{"swing forever, offset range", 2, 4, 0, false, 0, true, 5.0f, 3.0f},
        // Before the start, plain.
        FoldCase{"one pre play holds the start", 0, 1, 1, false, 0, false, -5.0f, 0.0f},
        FoldCase{"pre forever: a quarter before", 0, 1, 0, false, 0, false, -0.25f, 0.75f},
        FoldCase{"pre forever: a whole length before gives the end", 0, 1, 0, false, 0, false, -1.0f, 1.0f},
        FoldCase{"two pre plays: within", 0, 1, 2, false, 0, false, -0.5f, 0.5f},
        FoldCase{"two pre plays: before them, start held", 0, 1, 2, false, 0, false, -1.5f, 0.0f},
        // Before the start, ping-pong.
        FoldCase{"pre swing forever: first pass mirrored", 0, 1, 0, true, 0, false, -0.25f, 0.25f},
        FoldCase{"pre swing forever: second pass", 0, 1, 0, true, 0, false, -1.5f, 0.5f},
        FoldCase{"pre swing one round trip: within", 0, 1, 1, true, 0, false, -0.5f, 0.5f},
        FoldCase{"pre swing one round trip: before it, end held", 0, 1, 1, true, 0, false, -1.5f, 1.0f},
        // Ranges without a usable length are clamped, never divided by.
        FoldCase{"empty range, later time", 1, 1, 0, false, 0, false, 3.0f, 1.0f},
        FoldCase{"empty range, earlier time", 1, 1, 0, false, 0, false, -3.0f, 1.0f},
        FoldCase{"inverted range, later time", 2, 1, 0, false, 0, false, 3.0f, 1.0f},
        FoldCase{"inverted range, earlier time", 2, 1, 0, false, 0, false, 0.0f, 2.0f},
};

TEST(FoldTime, LoopsBeforeAndAfterTheRangePlainAndPingPong) {
  for (const FoldCase& c : kFoldCases) {
    JEX_TimeFold fold;
    fold.start = c.start;
    fold.end = c.end;
    fold.preLoops = c.preLoops;
    fold.preSwing = c.preSwing;
    fold.postLoops = c.postLoops;
    fold.postSwing = c.postSwing;
    // The label names the failing row, since all rows share this one line.
    EXPECT_FLOAT_EQ(FoldTime(fold, c.time), c.expected) << c.what;
  }
}

TEST(FoldTime, TimesThatCannotBeFoldedShowTheStart) {
  JEX_TimeFold fold;
  // A start other than 0 tells a held start from a result that merely fell back to zero.
  fold.start = 0.5f;
  fold.end = 1.5f;
  EXPECT_FLOAT_EQ(FoldTime(fold, std::numeric_limits<float>::quiet_NaN()), 0.5f);
  // An endless loop has no last play to hold and infinity has no position within a play, so the
  // start is the defined answer.
  EXPECT_FLOAT_EQ(FoldTime(fold, std::numeric_limits<float>::infinity()), 0.5f);
  EXPECT_FLOAT_EQ(FoldTime(fold, -std::numeric_limits<float>::infinity()), 0.5f);
  // With a finite number of plays an infinite time is simply past them.
  fold.postLoops = 3;
  EXPECT_FLOAT_EQ(FoldTime(fold, std::numeric_limits<float>::infinity()), 1.5f);
}

}  // namespace
