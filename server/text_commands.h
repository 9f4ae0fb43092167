// The text command language: one keyword table from command-line fields to queued records or console actions.
#pragma once

#include <cstdint>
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
};

// Runs one command line split by SplitFields(line, '|'). An unknown keyword does nothing.
void ExecuteTextCommand(const std::vector<std::string>& fields, CommandPipeline& pipeline, TextCommandHost* host,
                        const TextCommandSource& source);

}  // namespace pomly::server
