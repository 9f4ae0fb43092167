// The developer console's command files, read into the words the replay runs.
#include "server/command_file.h"

#include <string_view>

#include "core/logger.h"
#include "platform/console_socket.h"
#include "platform/file.h"

namespace pomly::server {

// Reads the file in pieces through a word splitter and gathers the words aside, so the caller's
// list is touched only once the reading has ended within the size bound.
void AppendFileWords(const std::string& fileName, std::vector<std::string>& list) {
  if (fileName.empty()) return;
  platform::UniqueFile file(platform::FileOpen(fileName, platform::OpenMode::Read));
  if (file.Get() == platform::kNoFile) return;
  platform::ConsoleWordSplitter words(kMaxCommandFileWord);
  std::vector<std::string> read;
  char buffer[4096];
  int64_t total = 0;
  for (;;) {
    const int64_t got = platform::FileRead(file.Get(), buffer, sizeof(buffer));
    if (got <= 0) break;
    total += got;
    // Counted before the piece is split: exactly 1048576 bytes still pass, one more drops every
    // word gathered so far.
    if (total > kMaxCommandFileBytes) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) {
        logger->Log("Console", 300, "Command file %s is larger than %lld bytes: not replayed", fileName.c_str(),
                    static_cast<long long>(kMaxCommandFileBytes));
      }
      return;
    }
    words.Feed(std::string_view(buffer, static_cast<size_t>(got)));
    for (std::string word; words.Next(word);) read.push_back(std::move(word));
  }
  // A last word with no white space after it is complete only once the splitter knows the input is
  // over, hence the second drain.
  words.EndOfInput();
  for (std::string word; words.Next(word);) read.push_back(std::move(word));
  for (std::string& word : read) list.push_back(std::move(word));
}

}  // namespace pomly::server
