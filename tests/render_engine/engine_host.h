// EngineHost: the real engine run in-process on the test's thread, one client window showing one scene.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_thread.h"
#include "platform/messages.h"

namespace pomly_test {

struct EngineHostOptions {
  int32_t width = 640;
  int32_t height = 360;
  // The USEDIRECTX setting the engine starts with.
  bool direct3d = false;
};

// Frame times are the host's: every Frame moves the clock by the step given, so a run draws the same pictures
// however fast the machine is.
class HostClock final : public JEX_IEngineClock {
 public:
  double SecondsNow() override { return seconds; }
  uint64_t Milliseconds() override { return static_cast<uint64_t>(seconds * 1000.0); }
  void SleepMs(uint32_t milliseconds) override;
  std::chrono::steady_clock::time_point DrawTime() override { return std::chrono::steady_clock::now(); }
  double seconds = 1.0;
};

// Builds the engine with the program's graphics factory on the calling thread (which becomes the engine thread),
// makes a client window with the child window the engine draws into and one viewport bound to a station channel.
// Every call is made on the thread that made the host.
class EngineHost {
 public:
  explicit EngineHost(const EngineHostOptions& options);
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // False (with the reason in Error()) when the engine or the windows could not be made.
  bool Ready() const { return m_error.empty(); }
  const std::string& Error() const { return m_error; }

  // Imports the scene file into the cache, builds an instance of it, takes it into layer 0 of the viewport and
  // starts its directors. False with the reason in Error().
  bool Play(const std::string& sceneFile);
  // One frame of the engine, `step` seconds after the previous one.
  void Frame(double step);
  // The newest picture of the drawing window, BGRA top row first.
  bool ReadPicture(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) const;

  // What the drawing back-end is: "d3d" or "gl", and the OpenGL renderer behind it.
  std::string BackEnd();
  std::string Renderer() const { return m_renderer; }
  JEX_Engine& Engine() { return *m_control.engine.load(); }

 private:
  EngineHostOptions m_options;
  HostClock m_clock;
  EngineThreadControl m_control;
  platform::HWND m_client = 0;
  platform::HWND m_child = 0;
  std::string m_error;
  std::string m_renderer;
};

}  // namespace pomly_test
