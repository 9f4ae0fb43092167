// The console: standard output with ANSI colours on a terminal, a recorder for tests, and the installed sink.
#include "platform/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

// Writes everything it can. A full non-blocking descriptor is given a short while to drain and the rest is
// dropped after that; a closed pipe loses the text instead of ending the process by SIGPIPE.
void WriteAll(int fd, std::string_view text) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  bool masked = pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) == 0;
  bool pipeBroken = false;

  constexpr int kDrainWaits = 20;
  int waits = 0;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < kDrainWaits) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, 50);
      continue;
    }
    if (wrote < 0 && errno == EPIPE) pipeBroken = true;
    break;
  }

  if (masked) {
    // A SIGPIPE raised while it was blocked is still pending for this thread; take it before unblocking, unless
    // it was already pending before (then it belongs to someone else).
    if (pipeBroken && !sigismember(&previous, SIGPIPE)) {
      timespec noWait{0, 0};
      while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
}

StandardOutputConsole& StandardOutput() {
  static StandardOutputConsole console;
  return console;
}

std::atomic<ConsoleSink*> g_sink{nullptr};

}  // namespace

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

std::string_view AnsiColourSequence(ConsoleColour colour) {
  switch (colour) {
    case ConsoleColour::BrightRed: return "\x1b[91m";
    case ConsoleColour::BrightGreen: return "\x1b[92m";
    case ConsoleColour::BrightYellow: return "\x1b[93m";
    case ConsoleColour::White: break;
  }
  return "\x1b[0m";
}

StandardOutputConsole::StandardOutputConsole() : m_fd(1), m_terminal(IsTerminal(1)) {}

StandardOutputConsole::StandardOutputConsole(int fd, bool terminal) : m_fd(fd), m_terminal(terminal) {}

void StandardOutputConsole::SetColour(ConsoleColour colour) {
  if (m_terminal) Write(AnsiColourSequence(colour));
}

void StandardOutputConsole::Write(std::string_view text) {
  if (text.empty()) return;
  // Text that others put into stdio's buffer must come out first, or lines would appear out of order.
  if (m_fd == 1) std::fflush(stdout);
  WriteAll(m_fd, text);
}

void RecordingConsole::SetColour(ConsoleColour colour) {
  current = colour;
  colourChanges.push_back(colour);
}

void RecordingConsole::Write(std::string_view text) { writes.emplace_back(current, std::string(text)); }

ConsoleSink& Console() {
  ConsoleSink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr ? *sink : StandardOutput();
}

void SetConsoleSink(ConsoleSink* sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace platform
