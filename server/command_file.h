// The developer console's command files: the words the replay of "run" takes from a file, one command line each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pomly::server {

// A word of a command file holds at most this many bytes; a longer one is cut into pieces.
inline constexpr size_t kMaxCommandFileWord = 4095;
// A command file is a short list of command lines; a longer one is not replayed.
inline constexpr int64_t kMaxCommandFileBytes = int64_t{1} << 20;

// Appends the file's white-space separated words; a file that does not open adds nothing. A file that holds more
// than kMaxCommandFileBytes (a device that never ends included) adds nothing and is logged, rather than being
// replayed in part or filling the memory.
void AppendFileWords(const std::string& fileName, std::vector<std::string>& list);

}  // namespace pomly::server
