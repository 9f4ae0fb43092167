// EngineThread: the thread that builds the engine, runs its frame loop and shuts it down; and the queue waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/engine.h"
#include "engine/log_window.h"

// What the engine thread shares with the component server that starts it: the engine it made, the flag that
// keeps the loop running (the server clears it), the flag telling that the engine answers calls, and the flag
// the server sets once it no longer needs the engine, after which the thread shuts the engine down.
struct EngineThreadControl {
  std::atomic<JEX_Engine*> engine{nullptr};
  std::atomic<bool> running{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> exit{false};
  // How the engine is built.
  JEX_EngineOptions options;
  // Made by Init after the engine, destroyed by Run after the shut-down; its window is made on the main thread.
  std::unique_ptr<JEX_LogWindow> logWindow;
  // The one-shot update check; joined by Run after the shut-down (it only reads the registry and starts a
  // process). Tests that do not want it clear the flag before Init.
  platform::Thread updateCheck;
  bool checkForUpdates = true;
  // The engine program writes a dump when it crashes; in-process tests leave crashes to their sanitizers.
  bool writeCrashDumps = false;
};

namespace EngineThread {

// Builds the engine (once), starts its graphics and marks the engine ready.
void Init(EngineThreadControl& control);
// The thread body: Init, frames while running, then the wait for exit and the shut-down. The server joins the
// thread and then destroys the engine.
uint32_t Run(EngineThreadControl& control);

}  // namespace EngineThread

// Set while the engine runs; the child windows forward input only then.
bool EngineAlive();
void SetEngineAlive(bool alive);

// Waits while the queue is not empty, looking every millisecond, for at most `seconds` (a negative limit waits
// until it is empty). True when the queue was found empty.
bool WaitForQueueEmpty(const std::function<bool()>& queueEmpty, float seconds, JEX_IEngineClock& clock);
