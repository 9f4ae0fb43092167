// Fuzz target: a developer-console command file, read into words as "run" reads it (the words must hold all of
// the file's text but its white space, in order, none empty or longer than the bound), then the replay's first
// pass run as the replay runs it: each word a command line from station 1 ("\" words skipped, a "-" word ends the
// pass), queued and executed against a scene instance.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/command_rig.h"
#include "fuzz/fuzz_support.h"
#include "server/command_file.h"

namespace {

// The replay hands its lines to the controller as the command server of this station.
constexpr uint32_t kReplayStation = 1;

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string path = pomly_fuzz::DataFile("commands.txt");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;
  std::vector<std::string> words;
  pomly::server::AppendFileWords(path, words);

  std::string joined;
  for (const std::string& word : words) {
    if (word.empty() || word.size() > pomly::server::kMaxCommandFileWord) std::abort();
    joined += word;
  }
  std::string expected;
  for (size_t i = 0; i < size && size <= static_cast<size_t>(pomly::server::kMaxCommandFileBytes); ++i) {
    if (!IsSpace(data[i])) expected += static_cast<char>(data[i]);
  }
  if (joined != expected) std::abort();

  std::vector<std::string> pass;
  for (const std::string& word : words) {
    if (pass.size() == pomly_fuzz::kMaxCommandLines || word[0] == '-') break;
    if (word[0] != '\\') pass.push_back(word);
  }
  pomly_fuzz::RunCommandLines(kReplayStation, pass);
  return 0;
}
