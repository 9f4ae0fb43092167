// Field splitting, the make builders' table, their refusals and numbering, and the list encodings of the submits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/text_convert.h"
#include "server/command_builders.h"
#include "server/split_fields.h"

namespace pomly::server {
namespace {

using Fields = std::vector<std::string>;

// The first field comes back in lower case with "|" but keeps its case with "$", leading
// separators are dropped, and a text that isn't empty gets a closing empty field. With "$", a
// doubled separator is a literal one and is read from the left: in "a$$$b" the first two give "$"
// and the third separates, so the fields are "a$" and "b".
TEST(SplitFieldsTest, Cases) {
  const struct {
    std::string text;
    char separator;
    Fields expected;
  } cases[] = {
      {"START|1|2", '|', {"start", "1", "2", ""}},
      {"||Load||x", '|', {"load", "", "x", ""}},
      {"", '|', {""}},
      {"a$$b$c", '$', {"a$b", "c", ""}},
      {"$a$b", '$', {"a", "b", ""}},
      {"$$a$b", '$', {"$a", "b", ""}},
      {"a$$$b", '$', {"a$", "b", ""}},
      {std::string("a\x01$b", 4), '$', {std::string("a\x01", 2), "b", ""}},  // 0x01 is an ordinary byte
      {"A|B", '$', {"A|B", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitFields(c.text, c.separator), c.expected) << c.text;
  // The wide form takes no separator and splits on "$" by the same rules: the leading one is
  // dropped and the doubled one stays in the field as a single "$".
  EXPECT_EQ(SplitFieldsWide(u"$k$$x$\u00e9\u0001"), (std::vector<std::u16string>{u"k$x", u"\u00e9\u0001", u""}));
}

// What the list executor does with a SETVAR/SETCONTROL text: ":" acts as "$", "$$" is a literal "$", each field
// percent-decoded.
std::vector<std::string> ExecutorFields(std::string text) {
  // This runs before the split, so two colons in a row would become "$$" and be read as a literal
  // "$". A colon inside a name must therefore arrive percent-encoded.
  for (char& c : text) {
    if (c == ':') c = '$';
  }
  std::vector<std::string> fields = SplitFields(text, '$');
  // Decoding comes after the split, so an encoded ":" or "$" ends up in its field without
  // separating anything.
  for (std::string& field : fields) field = PercentDecode(field);
  return fields;
}

// Builds the text and takes it apart as the executor would. The hard case is a value that begins
// with "$": doubling alone would turn "k" and "$x" into "k$$$x", which splits into "k$" and "x".
TEST(ListEncodingTest, NamesAndValuesSurviveTheExecutorsSplit) {
  const struct {
    std::string name;
    std::string value;
  } cases[] = {{"k", "v"}, {"k", "$x"}, {"a$b", "c"}, {"k:1", "v:2"}, {"k", "%41"}, {"k$", "$$"}, {"n", ""}};
  for (const auto& c : cases) {
    auto setVar = SetVarText(c.name, c.value);
    ASSERT_TRUE(setVar);
    EXPECT_EQ(ExecutorFields(*setVar), (Fields{c.name, c.value, ""})) << *setVar;
    auto setControl = SetControlText(c.name, c.value);
    ASSERT_TRUE(setControl);
    EXPECT_EQ(ExecutorFields(*setControl), (Fields{c.name, c.value, ""})) << *setControl;
  }
  EXPECT_EQ(*SetControlText("a$b", "c"), "a$$b$c");  // six bytes: the key's "$" doubled, one separator
  EXPECT_FALSE(SetVarText("", "v"));
  EXPECT_FALSE(SetControlText("", "v"));
  // The name, the separator and the value share one limit of 4095 bytes: 4094 + 1 + 2 is 4097 and
  // is refused, while 4093 + 1 + 1 is exactly 4095 and passes.
  EXPECT_FALSE(SetVarText(std::string(4094, 'n'), "vv"));
  EXPECT_TRUE(SetVarText(std::string(4093, 'n'), "v"));
}

// Fractions of a millisecond are cut off, so 0.0015 s gives 1. Negative lengths and NaN become 0,
// and anything too large stops at the highest 32-bit value.
TEST(WaitLengthTest, Cases) {
  const struct {
    double seconds;
    uint32_t ms;
  } cases[] = {{0.0015, 1},   {2.5, 2500},          {0.0, 0},          {-3.0, 0},
               {1e12, UINT32_MAX}, {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), UINT32_MAX}, {4294967.295, 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(WaitLengthFromSeconds(c.seconds), c.ms) << c.seconds;
}

// Nearly every argument is filled in, so the checks show which ones a kind copies into its command
// and which it leaves at zero or empty.
TEST(MakeCommandTest, FieldsOfEachKind) {
  CommandPipeline pipeline;
  CommandArgs args;
  args.text1 = "";
  args.text2 = "tag";
  args.text3 = "list";
  args.station = 7;
  args.channel = 2;
  args.layer = 1;
  args.clientWindow = 99;
  args.instance = 0;
  args.value = 42;
  args.time = 1.5f;
  args.flag = true;

  auto start = MakeCommand(pipeline, 3, JEX_COMMAND_START, args);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->text1, "_");  // the main directors
  EXPECT_EQ(start->text2, "");
  EXPECT_EQ(start->text3, "");
  EXPECT_EQ(start->station, 7u);
  EXPECT_EQ(start->layer, 1u);
  EXPECT_EQ(start->time, 0.0f);
  // Numbers start at 1 for the pipe, and each command built from here on takes the next one.
  EXPECT_EQ(start->sequenceNumber, 1);

  auto load = MakeCommand(pipeline, 3, JEX_COMMAND_LOAD, args);
  ASSERT_TRUE(load);
  EXPECT_EQ(load->type, JEX_COMMAND_LOAD);
  EXPECT_EQ(load->value, 42u);
  EXPECT_EQ(load->clientWindow, 0u);
  // With an instance set, the same LOAD request is built as LOAD_INSTANCE. This command also draws
  // number 3.
  args.instance = 5;
  EXPECT_EQ(MakeCommand(pipeline, 3, JEX_COMMAND_LOAD, args)->type, JEX_COMMAND_LOAD_INSTANCE);

  args.text1 = "*";
  auto showId = MakeCommand(pipeline, 3, JEX_COMMAND_SHOW_ID, args);
  EXPECT_EQ(showId->text1, "*");
  EXPECT_EQ(showId->instance, 5u);
  EXPECT_EQ(showId->time, 1.5f);
  EXPECT_EQ(showId->station, 0u);

  auto downloading = MakeCommand(pipeline, 3, JEX_COMMAND_SETDOWNLOADING_ID, args);
  EXPECT_EQ(downloading->clientWindow, 99u);
  EXPECT_EQ(downloading->flag, 1);
  EXPECT_EQ(downloading->text3, "list");

  args.seconds = 2.5;
  auto wait = MakeCommand(pipeline, 3, JEX_COMMAND_WAIT, args);
  EXPECT_EQ(wait->waitLength, 2500u);
  EXPECT_EQ(wait->instance, 0u);
  // Start, load, load by instance, show, downloading and wait make six commands on this pipe.
  EXPECT_EQ(wait->sequenceNumber, 6);

  for (int32_t never : {0, 5, 25, 27, 49}) EXPECT_FALSE(MakeCommand(pipeline, 3, never, args)) << never;
}

// All the refusals use pipe 8 of one pipeline, so a number drawn by any of them would show in the
// last command, which must still be 1.
TEST(MakeCommandTest, RefusalsDrawNoNumber) {
  CommandPipeline pipeline;
  CommandArgs full;
  full.text1 = "d";
  full.text2 = "t";
  full.text3 = "f";
  const struct {
    int32_t type;
    int emptied;  // which text is emptied: 1, 2 or 3
  } refusals[] = {{JEX_COMMAND_SETTAGDATA, 3},      {JEX_COMMAND_SETTAGDATA, 1},     {JEX_COMMAND_SETTAGDATA_ID, 2},
                  {JEX_COMMAND_SETDOWNLOADING, 1},  {JEX_COMMAND_SETDOWNLOADING_ID, 2}, {JEX_COMMAND_SETSTREAMING, 1},
                  {JEX_COMMAND_SETSTREAMING_ID, 2}};
  for (const auto& r : refusals) {
    // Starts from a complete set each time, so the one emptied text is the only possible reason
    // for the refusal.
    CommandArgs args = full;
    (r.emptied == 1 ? args.text1 : r.emptied == 2 ? args.text2 : args.text3).clear();
    EXPECT_FALSE(MakeCommand(pipeline, 8, r.type, args)) << r.type;
  }
  EXPECT_EQ(MakeCommand(pipeline, 8, JEX_COMMAND_SETSTREAMING, full)->sequenceNumber, 1);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A list too long, or a name, value or posted text that decodes to more than the executors take, is refused whole
// when built: no number is drawn, so the pipe's next command is numbered as if it had never been sent.
TEST(MakeCommandTest, TextsTooLongOnceDecodedAreRefusedUnnumbered) {
  // The longest decoded text still accepted; one more character must tip it over.
  const std::string limit(kMaxDecodedCommandText, 'n');
  const std::string over = limit + "n";
  const std::string encodedLong = std::string(2046, 'e') + "%41%42";  // 2048 bytes once decoded
  const struct {
    const char* what;
    int32_t type;
    std::string text3;
    // Whether a command is expected. The limit applies to each decoded field: 1000 escapes take
    // 3000 bytes but decode to 1000 characters, and 1100 two-byte letters in a control value count
    // as 1100 units.
    bool built;
  } cases[] = {
      {"list over 4095 bytes", JEX_COMMAND_SETVAR, std::string(kMaxCommandListBytes + 1, 'x'), false},
      {"variable name at the limit", JEX_COMMAND_SETVAR, limit + "$v", true},
      {"variable name over", JEX_COMMAND_SETVAR, over + "$v", false},
      {"second value over", JEX_COMMAND_SETVAR, "a:b:c:" + over, false},
      {"value over once decoded", JEX_COMMAND_SETVAR, "a$" + encodedLong, false},
      {"escapes shrink a long value", JEX_COMMAND_SETVAR, "a$" + Repeat("%41", 1000), true},
      {"control value over", JEX_COMMAND_SETCONTROL_ID, "k$" + over, false},
      {"control values count UTF-16 units", JEX_COMMAND_SETCONTROL, "k$" + Repeat("\xC3\xA9", 1100), true},
      {"server command at the limit", JEX_COMMAND_SETSRVCMD, limit, true},
      {"server command over", JEX_COMMAND_SETSRVCMD, over, false},
      {"server command over once decoded", JEX_COMMAND_SETSRVCMD, encodedLong, false},
      {"publish over", JEX_COMMAND_PUBLISH, over, false},
      {"publish shorter once decoded", JEX_COMMAND_PUBLISH, limit.substr(2) + "%41%42", true},
  };
  for (const auto& c : cases) {
    CommandPipeline pipeline;
    CommandArgs args;
    args.text1 = "http://h/p";
    args.text3 = c.text3;
    EXPECT_EQ(MakeCommand(pipeline, 8, c.type, args) != nullptr, c.built) << c.what;
    // The WAIT that follows shows whether a number was used: it gets 2 after a command that was
    // built and 1 after a refusal.
    EXPECT_EQ(MakeCommand(pipeline, 8, JEX_COMMAND_WAIT, args)->sequenceNumber, c.built ? 2 : 1) << c.what;
  }
}

TEST(SubmitTest, QueuesAndRegistersImportsFirst) {
  std::vector<std::string> events;
  CommandPipelineHooks hooks;
  // The hook has to be handed over before the pipeline exists, so it reaches the queue through
  // this pointer, which is set before the first submit.
  CommandPipeline* seen = nullptr;
  hooks.registerPendingImport = [&](uint32_t station, uint32_t window) {
    events.push_back("register " + std::to_string(station) + " " + std::to_string(window) + " queued " +
                     std::to_string(seen->ImportQueue().Size()));
  };
  CommandPipeline pipeline(hooks);
  seen = &pipeline;
  EXPECT_TRUE(SubmitImportCommand(pipeline, 1, "http://h/a.idx", 7, 99, 3));
  // The queue was still empty when the hook ran, so the import is registered before it can be
  // popped.
  EXPECT_EQ(events, (std::vector<std::string>{"register 7 99 queued 0"}));
  EXPECT_TRUE(SubmitLoadCommand(pipeline, 1, 7, 42, ""));
  // Imports and loads share this queue, while the variable and control commands below go to the
  // general one.
  EXPECT_EQ(pipeline.ImportQueue().Size(), 2u);
  std::string url = "u";
  EXPECT_FALSE(SubmitLoadImageCommand(pipeline, 1, &url, nullptr, 7, 99));
  EXPECT_TRUE(SubmitSetVarCommand(pipeline, 1, 7, 2, "a:b", "%41"));
  std::u16string key = u"k";
  // A missing key is refused, but a missing value counts as empty, which is why the accepted
  // command ends up as "k$".
  EXPECT_FALSE(SubmitSetControlIdCommand(pipeline, 1, 5, nullptr, nullptr));
  EXPECT_TRUE(SubmitSetControlIdCommand(pipeline, 1, 5, &key, nullptr));
  EXPECT_EQ(pipeline.GeneralQueue().Size(), 2u);

  auto import = pipeline.ImportQueue().PopNext();
  EXPECT_EQ(import->text1, "http://h/a.idx");
  EXPECT_EQ(import->value, 3u);
  auto load = pipeline.ImportQueue().PopNext();
  // The expected type follows the computed identifier: zero stays a plain LOAD, and anything else
  // makes it LOAD_INSTANCE.
  EXPECT_EQ(load->type, MakeInstanceId("", 7, 42) != 0 ? JEX_COMMAND_LOAD_INSTANCE : JEX_COMMAND_LOAD);
  EXPECT_EQ(load->instance, MakeInstanceId("", 7, 42));
  EXPECT_EQ(load->sequenceNumber, 2);
  auto setVar = pipeline.GeneralQueue().PopNext();
  // The ":" in the name becomes %3A and the "%" of the value becomes %25, so the executor's split
  // and decoding give back "a:b" and "%41".
  EXPECT_EQ(setVar->text3, "a%3Ab$%2541");
  EXPECT_EQ(setVar->sequenceNumber, 3);  // the refused LOADIMAGE left no gap
  EXPECT_EQ(pipeline.GeneralQueue().PopNext()->text3, "k$");
}

}  // namespace
}  // namespace pomly::server
