// Engine message numbers and the join and split of event texts.
#include <gtest/gtest.h>

#include "interfaces/event_payload.h"

namespace {

// Checks the engine's message table entry by entry against the numbers and mailbox rows clients
// depend on, then the helpers that pack mouse positions and event texts. Texts are joined and
// split with a separator chosen by mailbox, and the two operations must undo each other even when
// a field contains a bar.
TEST(EngineMessages, NumbersAndRowsMatchWhatClientsListenFor) {
  struct Case { uint32_t number; uint32_t row; };
  const Case cases[] = {
      {1126, MAILBOX_VARCHANGE}, {1127, MAILBOX_NONE}, {1128, MAILBOX_USERSCRIPT}, {1129, MAILBOX_NONE},
      {1130, MAILBOX_NONE}, {1131, MAILBOX_ERROR}, {1132, MAILBOX_ERROR}, {1133, MAILBOX_SERVERCOMMAND},
      {1134, MAILBOX_PUBLISH}, {1135, MAILBOX_DECODERMETADATA}, {1136, MAILBOX_TIMELINETRIGGER},
      {1174, MAILBOX_NONE}, {1175, MAILBOX_NONE}, {1176, MAILBOX_NONE}, {1177, MAILBOX_NONE}, {1178, MAILBOX_NONE},
      {1179, MAILBOX_NONE}, {1180, MAILBOX_NONE}, {1181, MAILBOX_NONE}, {1182, MAILBOX_NONE}, {1194, MAILBOX_NONE},
  };
  // An assertion, because the loop uses the table's index to read the cases and would run past
  // their end if the table were longer.
  ASSERT_EQ(std::size(cases), kEngineMessages.size());
  for (size_t i = 0; i < kEngineMessages.size(); ++i) {
    EXPECT_EQ(kEngineMessages[i].number, cases[i].number) << kEngineMessages[i].name;
    EXPECT_EQ(kEngineMessages[i].mailbox, cases[i].row) << kEngineMessages[i].name;
    // Compares addresses: the lookup must return the table's own entry, not an equal one.
    EXPECT_EQ(FindEngineMessage(cases[i].number), &kEngineMessages[i]);
  }
  // 1137 lies in the gap between 1136 and 1174, so it has no entry.
  EXPECT_EQ(FindEngineMessage(1137), nullptr);
  // A mailbox's row equals its position, so the table can be indexed by row.
  for (size_t row = 0; row < kMailboxes.size(); ++row) EXPECT_EQ(kMailboxes[row].row, row);
}

TEST(EngineMessages, MouseLParamKeepsSignedPositions) {
  const uint32_t lParam = MakeMouseLParam(-5, 300);
  // x fills the low 16 bits and y the high ones: -5 is FFFB and 300 is 012C. Without sign
  // extension x would read back as 65531.
  EXPECT_EQ(lParam, 0x012CFFFBu);
  EXPECT_EQ(MouseLParamX(lParam), -5);
  EXPECT_EQ(MouseLParamY(lParam), 300);
}

TEST(EventPayload, DecoderMetadataKeepsBarsInItsData) {
  const std::string text =
      JoinPayload({"7", "3", "clip.dav", "a|b|"}, PayloadSeparator(MAILBOX_DECODERMETADATA));
  EXPECT_EQ(text, "7|#@3|#@clip.dav|#@a|b|");
  // The split looks for the whole three-character separator, so the single bars in the last field
  // stay part of it.
  const std::vector<std::string> fields = SplitPayload(text, PayloadSeparator(MAILBOX_DECODERMETADATA));
  EXPECT_EQ(fields, (std::vector<std::string>{"7", "3", "clip.dav", "a|b|"}));
}

TEST(EventPayload, SplitCutsAtEverySeparator) {
  struct Case { std::u16string_view text; std::vector<std::u16string> fields; };
  // A text with n separators gives n + 1 fields, empty ones included: no text gives one field and
  // "||" gives three. There is no limit on the count, so "detail" and "more" stay apart.
  const Case cases[] = {
      {u"", {u""}},
      {u"300|connected", {u"300", u"connected"}},
      {u"5|text|detail|more", {u"5", u"text", u"detail", u"more"}},
      {u"||", {u"", u"", u""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPayload(c.text, PayloadSeparatorW(MAILBOX_ERROR)), c.fields);
  EXPECT_EQ(SplitPayload(std::u16string_view(u"a|#@"), kDecoderMetadataSeparatorW),
            (std::vector<std::u16string>{u"a", u""}));
  EXPECT_EQ(JoinPayload({u"1", u"2", u"x", u""}, kPayloadSeparatorW), u"1|2|x|");
}

}  // namespace
