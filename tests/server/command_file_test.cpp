// Command files of the console's replay: the words a file gives, the long word cut, and the files that give none.
#include "server/command_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using pomly::server::AppendFileWords;

TEST(CommandFile, WordsOfTheFileAreAppendedAndALongWordComesInPieces) {
  pomly_test::TempDir folder;
  const std::string path = folder.File("commands.txt");
  // Ten characters over the bound, so the cut gives one piece of exactly kMaxCommandFileWord and a
  // second of ten.
  const std::string longWord(pomly::server::kMaxCommandFileWord + 10, 'w');
  // Space, CR, LF, tab, vertical tab and form feed all separate words, and a run such as "\r\n\t"
  // yields no empty word between its neighbours. The lone "-" still counts as a word.
  ASSERT_TRUE(pomly_test::WriteFileBytes(path, " start|1|1|3|0|Main\r\n\tsetvar|1|1|3|a:1\v-\f" + longWord));
  // An entry already in the vector must stay in front of the file's words.
  std::vector<std::string> words{"kept"};
  AppendFileWords(path, words);
  EXPECT_EQ(words, (std::vector<std::string>{"kept", "start|1|1|3|0|Main", "setvar|1|1|3|a:1", "-",
                                             longWord.substr(0, pomly::server::kMaxCommandFileWord),
                                             std::string(10, 'w')}));
}

TEST(CommandFile, MissingEmptyAndOversizedFilesGiveNoWord) {
  pomly_test::TempDir folder;
  ASSERT_TRUE(pomly_test::WriteFileBytes(folder.File("empty"), " \n\t "));
  // One byte past the bound: not replayed in part.
  std::string oversized(static_cast<size_t>(pomly::server::kMaxCommandFileBytes) + 1, 'x');
  // Breaks at 100, 200 and so on leave runs of 100, then 99 characters, so the file has plenty of
  // words and its size alone must give the empty result.
  for (size_t at = 100; at < oversized.size(); at += 100) oversized[at] = '\n';
  ASSERT_TRUE(pomly_test::WriteFileBytes(folder.File("oversized"), oversized));
  // The last name is the folder itself, a path that exists but is no regular file.
  for (const std::string& name : {std::string(), folder.File("missing"), folder.File("empty"), folder.File("oversized"),
                                  folder.Path()}) {
    std::vector<std::string> words;
    AppendFileWords(name, words);
    EXPECT_TRUE(words.empty()) << name;
  }
}

}  // namespace
