// The console: the recorder, the installed sink, and colours only on a terminal.
#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/thread.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

TEST(Console, RecorderKeepsEachTextWithItsColourAndEveryChange) {
  RecordingConsole rec;
  rec.Write("plain ");
  rec.SetColour(ConsoleColour::BrightRed);
  rec.Write("error");
  rec.SetColour(ConsoleColour::White);
  rec.Write("\n");
  using W = std::pair<ConsoleColour, std::string>;
  // The first text is recorded as White although no colour was set before it, so a recorder has to
  // start out White.
  EXPECT_EQ(rec.writes, (std::vector<W>{{ConsoleColour::White, "plain "},
                                        {ConsoleColour::BrightRed, "error"},
                                        {ConsoleColour::White, "\n"}}));
  // Only the two SetColour calls appear here; the starting White is not a change.
  EXPECT_EQ(rec.colourChanges, (std::vector<ConsoleColour>{ConsoleColour::BrightRed, ConsoleColour::White}));
  EXPECT_EQ(rec.current, ConsoleColour::White);
}

TEST(Console, InstalledSinkReceivesTextAndNullRestoresStandardOutput) {
  RecordingConsole rec;
  SetConsoleSink(&rec);
  Console().SetColour(ConsoleColour::BrightGreen);
  Console().Write("ok");
  SetConsoleSink(nullptr);
  // The pointer form of dynamic_cast gives null for another type, so this shows which sink is
  // active after the reset.
  EXPECT_NE(dynamic_cast<StandardOutputConsole*>(&Console()), nullptr);
  ASSERT_EQ(rec.writes.size(), 1u);
  // The colour set through Console() reached the recorder too, since it is stored with the text.
  EXPECT_EQ(rec.writes[0], std::make_pair(ConsoleColour::BrightGreen, std::string("ok")));
}

TEST(Console, SinkSwitchingFromManyThreadsIsSafe) {
  // Both recorders must outlive the threads that use their addresses; the joins below ensure that.
  RecordingConsole a, b;
  Thread switcher, reader;
  ASSERT_TRUE(switcher.Start("switcher", [&] {
    for (int i = 0; i < 2000; ++i) SetConsoleSink(i % 2 ? &a : &b);
    SetConsoleSink(&a);
  }));
  ASSERT_TRUE(reader.Start("reader", [&] {
    for (int i = 0; i < 2000; ++i) {
      ConsoleSink& sink = Console();
      // Standard output is accepted as well, because the reader may run before the switcher
      // installs its first sink. The reader only looks at the sink and writes nothing to it.
      EXPECT_TRUE(&sink == &a || &sink == &b || dynamic_cast<StandardOutputConsole*>(&sink) != nullptr);
    }
  }));
  switcher.Join();
  reader.Join();
  EXPECT_EQ(&Console(), &a);
  // The installed sink is a local of this test, so leaving it in place would give later callers a
  // dangling pointer.
  SetConsoleSink(nullptr);
}

TEST(Console, AnsiSequencesOfTheFourClasses) {
  EXPECT_EQ(AnsiColourSequence(ConsoleColour::White), "\x1b[0m");
  EXPECT_EQ(AnsiColourSequence(ConsoleColour::BrightRed), "\x1b[91m");
  EXPECT_EQ(AnsiColourSequence(ConsoleColour::BrightGreen), "\x1b[92m");
  EXPECT_EQ(AnsiColourSequence(ConsoleColour::BrightYellow), "\x1b[93m");
}

// Writes one coloured line to a file and returns the bytes that arrived. The terminal flag is
// passed in, not detected, so a regular file can show what a terminal would receive.
std::string WriteColouredLine(const std::string& path, bool terminal) {
  UniqueFile out(FileOpen(path, OpenMode::CreateWrite));
  EXPECT_TRUE(out.IsOpen());
  StandardOutputConsole console(out.Get(), terminal);
  console.SetColour(ConsoleColour::BrightYellow);
  console.Write("warn");
  console.SetColour(ConsoleColour::White);
  console.Write("\n");
  // The file is closed before it is read back by path; the console must not be used after this.
  out.Reset();
  return pomly_test::ReadFileBytes(path);
}

TEST(Console, ColoursAreWrittenOnlyToATerminal) {
  pomly_test::TempDir dir;
  EXPECT_EQ(WriteColouredLine(dir.File("pipe"), false), "warn\n");
  // Going back to White emits the reset sequence, and it comes before the newline because the
  // colour is changed first.
  EXPECT_EQ(WriteColouredLine(dir.File("tty"), true), "\x1b[93mwarn\x1b[0m\n");
}

TEST(Console, TerminalDecisionFollowsTheDescriptor) {
  pomly_test::TempDir dir;
  UniqueFile file(FileOpen(dir.File("out"), OpenMode::CreateWrite));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_FALSE(IsTerminal(file.Get()));
  EXPECT_FALSE(IsTerminal(kNoFile));
  // Opening this device yields the master end of a new pseudo-terminal, so the test needs no
  // terminal of its own.
  UniqueFile master(FileOpen("/dev/ptmx", OpenMode::ReadWrite));
  if (!master.IsOpen()) GTEST_SKIP() << "no pseudo-terminals here";
  EXPECT_TRUE(IsTerminal(master.Get()));
}

}  // namespace
