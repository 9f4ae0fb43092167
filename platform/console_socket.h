// The developer console of a background program: a Unix socket one peer of this user attaches to, console text out, words in.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform {

// "<runtime>/console": where the engine program's console listens while it is open.
std::string ConsoleSocketPath();

// Cuts typed text into white-space separated words of at most maxLength bytes; a longer word comes out in pieces.
// Text that ends inside a word is kept until more arrives or the input ends.
class ConsoleWordSplitter {
 public:
  explicit ConsoleWordSplitter(size_t maxLength) : m_maxLength(maxLength == 0 ? 1 : maxLength) {}
  void Feed(std::string_view text);
  // The input ended: a word in progress counts as complete.
  void EndOfInput() { m_ended = true; }
  // Takes the next complete word; false when none is complete yet. Once an ended input is drained, what is fed
  // next is new input.
  bool Next(std::string& word);
  void Clear();

 private:
  size_t m_maxLength;
  std::string m_pending;
  bool m_ended = false;
};

// The socket behind the console. Writes come from any thread; ReadWord from one reader thread; Shutdown from
// another thread wakes that reader, and Release after the reader is joined frees the descriptors.
class ConsoleEndpoint final : public ConsoleSink {
 public:
  // Words longer than this come out in pieces.
  static constexpr size_t kMaxWord = 511;

  ConsoleEndpoint() = default;
  ~ConsoleEndpoint() override;
  ConsoleEndpoint(const ConsoleEndpoint&) = delete;
  ConsoleEndpoint& operator=(const ConsoleEndpoint&) = delete;

  // Listens at path (its folder made 0700 when missing; the socket 0600). A stale socket left by an ended
  // program is replaced; one another program still listens on is not. The greeting is the first text every
  // peer gets. False when it cannot listen.
  bool Open(const std::string& path, const std::string& greeting);
  // Stops: the reader wakes (ReadWord answers false), the peer is cut off and the socket file goes.
  void Shutdown();
  // Frees the descriptors; only once the reader has returned.
  void Release();
  bool IsOpen() const;

  // Waits for the next typed word, taking in a peer when none is attached. Peers of other users are refused; a
  // peer that connects while another is attached waits for its turn. False once shut down.
  bool ReadWord(std::string& word);

  // ConsoleSink: the text goes to the attached peer; without one it is dropped. A peer that does not read for
  // a while loses the text rather than stalling the program.
  void SetColour(ConsoleColour) override {}
  void Write(std::string_view text) override;

 private:
  void AttachPeer(int fd);
  void DetachPeer();

  mutable std::mutex m_lock;  // leaf: guards m_peer against the writers, m_open
  int m_listen = -1;
  int m_peer = -1;
  int m_wake = -1;
  bool m_open = false;
  std::string m_path;
  std::string m_greeting;
  ConsoleWordSplitter m_words{kMaxWord};  // reader thread only
};

}  // namespace platform
