// The console: standard output with four colour classes, replaceable by a recorder in tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Colour classes of console text.
enum class ConsoleColour { White = 0, BrightRed = 1, BrightGreen = 2, BrightYellow = 4 };

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void SetColour(ConsoleColour colour) = 0;
  virtual void Write(std::string_view text) = 0;
};

// Standard output: colours become ANSI sequences when it is a terminal and nothing when it is a pipe or file.
class StandardOutputConsole : public ConsoleSink {
 public:
  StandardOutputConsole();
  // Writes to another descriptor instead of standard output, with colours exactly when terminal is true.
  StandardOutputConsole(int fd, bool terminal);
  void SetColour(ConsoleColour colour) override;
  void Write(std::string_view text) override;
  bool Terminal() const { return m_terminal; }

 private:
  int m_fd = 1;
  bool m_terminal;
};

// True when the descriptor is a terminal, which is when colours are written at all.
bool IsTerminal(int fd);
// The ANSI sequence that selects the colour class on a terminal.
std::string_view AnsiColourSequence(ConsoleColour colour);

// Keeps everything written, for tests: each piece of text with the colour it was written in, and every colour
// change in order.
class RecordingConsole : public ConsoleSink {
 public:
  void SetColour(ConsoleColour colour) override;
  void Write(std::string_view text) override;

  ConsoleColour current = ConsoleColour::White;
  std::vector<std::pair<ConsoleColour, std::string>> writes;
  std::vector<ConsoleColour> colourChanges;
};

// The process's console. Standard output unless a sink was installed.
ConsoleSink& Console();
// Installs a sink (not owned); null goes back to standard output.
void SetConsoleSink(ConsoleSink* sink);

}  // namespace platform
