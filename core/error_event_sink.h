// Where the loader and the network clients post error and status events for the clients' windows: a sink that the
// engine installs at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The engine implements this and posts each event to every render window (a station's to that station's): an error as (code, the code's text,
// detail), a status as (code, text). The folders below the engine only ever see this interface.
class JEX_IErrorEventSink {
 public:
  virtual ~JEX_IErrorEventSink() = default;
  virtual void PostErrorEvent(uint32_t code, const std::string& detail) = 0;
  virtual void PostStatusEvent(uint32_t code, const std::string& text) = 0;
  // A status for the listed client windows alone; a sink that does not tell windows apart posts it as any other.
  virtual void PostStatusEventTo(const std::vector<uint32_t>& clientWindows, uint32_t code, const std::string& text) {
    (void)clientWindows;
    PostStatusEvent(code, text);
  }
  // An error of one station's client (its log-in, command server or connection), for that station's windows alone;
  // a sink that does not tell windows apart posts it as any other.
  virtual void PostStationErrorEvent(uint32_t station, uint32_t code, const std::string& detail) {
    (void)station;
    PostErrorEvent(code, detail);
  }
  // Puts the normal tray icon back when it shows the alert state.
  virtual void RestoreTrayIcon() = 0;
};

// Whose command the calling thread runs: the error events raised meanwhile are that asker's, posted to its client
// window, else to its station's windows, else to no window (the log has them). Scopes nest; each thread has its own.
struct ErrorAsker {
  uint32_t clientWindow = 0;
  uint32_t station = 0;
};
class ScopedErrorAsker {
 public:
  explicit ScopedErrorAsker(ErrorAsker asker);
  ~ScopedErrorAsker();
  ScopedErrorAsker(const ScopedErrorAsker&) = delete;
  ScopedErrorAsker& operator=(const ScopedErrorAsker&) = delete;

 private:
  ErrorAsker m_asker;
  const ErrorAsker* m_previous;
};
// The calling thread's innermost asker; null outside every scope.
const ErrorAsker* CurrentErrorAsker();

// Installs the process-wide sink (null removes it). The sink must outlive every call made while installed.
void SetErrorEventSink(JEX_IErrorEventSink* sink);

// Each posts through the installed sink and does nothing while there is none (tools and tests without an engine).
void PostSinkErrorEvent(uint32_t code, const std::string& detail);
void PostSinkStatusEvent(uint32_t code, const std::string& text);
void PostSinkStationErrorEvent(uint32_t station, uint32_t code, const std::string& detail);
void PostSinkStatusEventTo(const std::vector<uint32_t>& clientWindows, uint32_t code, const std::string& text);
void RestoreSinkTrayIcon();
