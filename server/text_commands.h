// The text command language: one keyword table from command-line fields to queued records or console actions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/command_pipeline.h"

namespace pomly::server {

// The console actions a text command reaches outside the queues; the controller implements it.
class TextCommandHost {
 public:
  virtual ~TextCommandHost() = default;
  // 0 restores the default (10000, then the registry's value when one is present).
  virtual void SetNetworkTimeout(uint32_t ms) = 0;
  // Whether the client window has a viewport bound to the station (a command server may name only such windows).
  virtual bool WindowShowsStation(uint32_t window, uint32_t station) = 0;
  virtual void SetIncrementalUpdate(bool enable) = 0;
  virtual void SetShowFps(bool show) = 0;
  virtual void SetTestMode(bool enable) = 0;
  // Replay set-up of "run"; the repeat count is absent when its field is empty.
  virtual void StartReplay(uint32_t intervalMs, const std::string& fileName, std::optional<uint32_t> repeat) = 0;
  virtual std::string DumpEngineState() = 0;
  virtual uint32_t CommandsArrived() = 0;
  virtual void Log(const char* module, uint32_t code, const std::string& text) = 0;
};

struct TextCommandSource {
  bool fromServer = false;     // a line from the command server: station fields give way to the server's station
  uint32_t serverStation = 0;  // used when fromServer
  // The station's place for the line (TakeServerLineTicket), held by the command the line queues.
  std::shared_ptr<void> lineTicket;
};

// The range "nettimeout" sets, whoever sends it: below it every service call fails at once, above it one call to a
// service that never answers holds a station worker that long.
inline constexpr uint32_t kMinNetworkTimeoutMs = 100;
inline constexpr uint32_t kMaxNetworkTimeoutMs = 120000;

// Runs one command line split by SplitFields(line, '|'). An unknown keyword does nothing.
//
// A command server's lines act on its own station alone: they go on its station's own pipes ("clear" too), a
// window or station they name must be that station's (a window that shows it), and the console keywords that set
// the engine for everyone ("nettimeout", "incupd", "showfps", "testmode", "run") are refused from it. A refused line
// does nothing; the first of a burst of refusals is logged, and the burst's count when a line is taken again.
void ExecuteTextCommand(const std::vector<std::string>& fields, CommandPipeline& pipeline, TextCommandHost* host,
                        const TextCommandSource& source);

}  // namespace pomly::server
