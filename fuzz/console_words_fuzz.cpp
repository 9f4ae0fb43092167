// Fuzz target: what a peer types into the developer console, arriving in pieces of any size (the first byte sets
// the piece length), cut into words; the words must hold all of the typed text but its white space, in order,
// none longer than the bound.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/console_socket.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0] % 64) + 1;
  const std::string_view typed(reinterpret_cast<const char*>(data + 1), size - 1);
  platform::ConsoleWordSplitter splitter(platform::ConsoleEndpoint::kMaxWord);
  std::string joined;
  std::string word;
  for (size_t at = 0; at < typed.size(); at += piece) {
    splitter.Feed(typed.substr(at, piece));
    while (splitter.Next(word)) {
      if (word.empty() || word.size() > platform::ConsoleEndpoint::kMaxWord) std::abort();
      joined += word;
    }
  }
  splitter.EndOfInput();
  while (splitter.Next(word)) joined += word;
  std::string expected;
  for (char c : typed) {
    if (!IsSpace(c)) expected += c;
  }
  if (joined != expected) std::abort();
  return 0;
}
