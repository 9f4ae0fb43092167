// Text clocks: ticking on an injected wall clock, splitting and rounding, formats, and splicing into a text.
#include <gtest/gtest.h>

#include <limits>

#include "tests/text/text_fixture.h"
#include "text/text_clock.h"
#include "text/text_layout.h"

namespace {

double g_now = 0.0;
double FakeNow() { return g_now; }

class ClockTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    g_now = 100.0;
    SetTextClockSource(FakeNow);
  }
  void TearDown() override { SetTextClockSource(nullptr); }

  static std::shared_ptr<TextClock> MakeClock(const char* format, double value, int32_t position) {
    auto clock = std::make_shared<TextClock>();
    clock->format = format;
    clock->value = value;
    clock->position = position;
    clock->lastWallTime = g_now;
    // Impossible shown values, so the first tick counts as a change.
    clock->hours = clock->minutes = clock->seconds = clock->ticks = -1;
    return clock;
  }
};

TEST_F(ClockTest, CountdownStopsAtZero) {
  auto clock = MakeClock("HH:MM:SS", 5.0, 0);
  clock->direction = 1;
  clock->stopAtLimit = 1;
  clock->limit = 0.0;
  clock->running = 1;
  ASSERT_TRUE(clock->Tick());
  EXPECT_EQ(clock->Format(), u"00:00:05");
  g_now += 2.5;
  ASSERT_TRUE(clock->Tick());
  EXPECT_EQ(clock->Format(), u"00:00:02");
  g_now += 10.0;
  ASSERT_TRUE(clock->Tick());
  EXPECT_EQ(clock->value, 0.0);
  EXPECT_EQ(clock->running, 0);
  EXPECT_EQ(clock->Format(), u"00:00:00");
  g_now += 10.0;
  EXPECT_FALSE(clock->Tick());
}

TEST_F(ClockTest, SplitsRoundsAndFormats) {
  struct Case {
    const char* format;
    double value;
    const char16_t* want;
  };
  const Case cases[] = {
      {"MM:SS", 59.99996, u"01:00"},       // the ticks round up and carry into seconds and minutes
      {"HH-MM", 3900.0, u"01:05"},         // any separator character shows as ":"
      {"HH...MM", 3900.0, u"01:05"},       // a run of separators is one ":"
      {"SS.DDDD", 7.25, u"07:2500"},
      {"H", 36000.0, u"10"},               // digits beyond the field's count are kept
      {"HHHHHHHHHHHHHHHHHHHH", 1.0, u"00000000000000"},  // cut at 14 characters
      {"HH:MM", 1e300, u"2147483647:00"},  // clamped before it is split
      {"HH", -1e300, u"-2147483647"},
      {"SS", std::numeric_limits<double>::quiet_NaN(), u"00"},
  };
  for (const Case& c : cases) {
    auto clock = MakeClock(c.format, c.value, 0);
    clock->Tick();
    EXPECT_EQ(clock->Format(), c.want) << c.format << " " << c.value;
  }
}

TEST_F(ClockTest, SplicesClocksAtTheirPositions) {
  struct Case {
    const char16_t* source;
    int32_t position;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"T-", 2, u"T-00:07"},    // at the very end: after the last character
      {u"ab", 1, u"a00:07b"},
      {u"ab", 5, u"ab"},         // past the end: nothing added
  };
  for (const Case& c : cases) {
    auto text = MakeText(c.source, text_test::SquareFont(u"ab", 10, 12.0f, 5.0f));
    text->AddClock(MakeClock("MM:SS", 7.0, c.position));
    text->SetTextChanged(false);
    ApplyTextClocks(*text);
    EXPECT_EQ(text->GetDisplayedText(), c.want);
    EXPECT_TRUE(text->IsTextChanged());
    EXPECT_EQ(text->GetText(), c.source);
  }
}

TEST_F(ClockTest, UnchangedClockLeavesTheTextAlone) {
  auto text = MakeText(u"x", text_test::SquareFont(u"x", 10, 12.0f, 5.0f));
  auto clock = MakeClock("SS", 3.0, 0);
  text->AddClock(clock);
  ApplyTextClocks(*text);
  text->SetTextChanged(false);
  ApplyTextClocks(*text);
  EXPECT_FALSE(text->IsTextChanged());
  EXPECT_EQ(text->GetDisplayedText(), u"03x");
}

TEST_F(ClockTest, RunningClockChangesTheTextAcrossFrames) {
  auto text = MakeText(u"t=", text_test::SquareFont(u"t=0123456789:", 10, 12.0f, 5.0f));
  auto clock = MakeClock("SS", 0.0, 2);
  clock->running = 1;
  text->AddClock(clock);
  Build(*text);
  // The first layout splices "00"; the next frame rebuilds the characters from it.
  EXPECT_TRUE(text->IsTextChanged());
  Build(*text);
  EXPECT_EQ(text->GetCharacterContainers(0).size(), 4u);
  EXPECT_TRUE(text->HasRunningClock());
  // Half a second: no shown change, the text stays; a whole second later it changes again.
  g_now += 0.5;
  LayoutText(*text);
  EXPECT_FALSE(text->IsTextChanged());
  g_now += 0.6;
  LayoutText(*text);
  EXPECT_TRUE(text->IsTextChanged());
  EXPECT_EQ(text->GetDisplayedText(), u"t=01");
}

}  // namespace
