// DemoHost: the plug-in's part in the demo — the engine program started as a local server, a window of the host's
// own registered with it, one scene played there and the pictures read back from the shared window surface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

class IJEXEngineServer;

namespace pomly_demo {

struct DemoHostOptions {
  int32_t width = 640;
  int32_t height = 360;
  // The USEDIRECTX setting the engine starts with.
  bool direct3d = false;
  // Also show the pictures in a top-level X11 window (needs DISPLAY).
  bool nativeWindow = false;
  // The engine program (Pomly) registered and started as the local server.
  std::string engineProgram;
};

// One picture of the engine's drawing window: BGRA, top row first, and the number of the frame it was.
struct Picture {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t frame = 0;
};

// Registers the engine's class, binds the engine (which starts the program), registers the host's window and
// gives it one viewport bound to a station channel. Every call is made on the thread that made the host, which
// also receives the engine's messages.
class DemoHost {
 public:
  explicit DemoHost(const DemoHostOptions& options);
  // Unregisters the window, releases the engine and waits (bounded) for the program it started to end.
  ~DemoHost();
  DemoHost(const DemoHost&) = delete;
  DemoHost& operator=(const DemoHost&) = delete;

  // False (with the reason in Error()) when the engine or the window could not be had.
  bool Ready() const { return m_error.empty(); }
  const std::string& Error() const { return m_error; }

  // Import, Load and SceneTakeIn of the scene file's URL, once the engine has drawn the window's first frame; true
  // with the first picture that shows the scene. The scene's directors keep still until Start.
  bool Play(const std::string& sceneFile, Picture* first);
  // Starts the director of the scene taken in.
  bool Start(const std::string& director);
  // True once the director has played to its end time.
  bool RunEnded(const std::string& director);
  // Waits (bounded) for a picture of a frame numbered above `after`; false with the reason in Error(). When the
  // host has an X11 window, the picture is shown there too.
  bool NextPicture(uint64_t after, Picture* picture);

  // What the engine draws with, as its log tells: "d3d" or "gl", and the OpenGL renderer behind it.
  std::string BackEnd() const;
  std::string Renderer() const;

 private:
  static platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                     platform::LPARAM lParam);
  bool RegisterEngineClass();
  bool WaitForDrawingWindow();
  void PumpMessages();
  bool ReadNewest(Picture* picture);
  // The number of the newest frame presented to the drawing window (0 before the first).
  uint64_t NewestFrame();
  // The engine's log line naming the renderer of the given back-end's kind; empty when not logged.
  std::string LoggedRenderer(const char* label) const;

  DemoHostOptions m_options;
  IJEXEngineServer* m_engine = nullptr;
  platform::HWND m_window = 0;
  // The child window the engine made under ours and draws into (told by WM_PARENTNOTIFY).
  platform::HWND m_drawing = 0;
  bool m_registered = false;
  bool m_closed = false;
  uint32_t m_instance = 0;
  std::string m_error;
};

}  // namespace pomly_demo
