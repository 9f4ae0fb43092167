// CPlugin: one embed of the Netscape-API plug-in: its log, its window and window procedure, the cached page
// handlers and the engine client it owns.
#pragma once

#include <array>
#include <string>

#include "platform/messages.h"
#include "plugins/common/engine_client.h"
#include "plugins/npapi/np_types.h"
#include "plugins/npapi/plugin_log.h"

namespace npapi {

// The page functions in cache order.
inline constexpr size_t kHandlerCount = 24;
extern const std::array<plugins::PageEventId, kHandlerCount> kHandlerEvents;

constexpr platform::UINT WM_PLUGIN_CREATE = platform::WM_USER + 100;
constexpr platform::UINT WM_PLUGIN_RELEASE = platform::WM_USER + 101;

struct EmbedParameters {
  std::u16string file;
  std::u16string server;
  uint32_t channel = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
// Matched by exact name; a later parameter of a name replaces an earlier one; numbers are unsigned decimals.
EmbedParameters ReadEmbedParameters(int16_t argc, char* const* argn, char* const* argv);

class CPlugin final : public plugins::EngineClientHost {
 public:
  CPlugin(NPP instance, const EmbedParameters& parameters, plugins::EngineBinding binding);
  ~CPlugin();
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  // The first window record with a window: subclassing, handler cache, the deferred creation posted. False
  // (the log closed) when the record has no usable window.
  bool Init(NPWindow* window);
  bool Initialised() const { return m_initialised; }

  // NPP_Destroy's work: shut-down, the window given back, the browser objects released. The object itself is
  // deleted by DeleteWhenIdle.
  void Shutdown();
  // Deletes the plug-in now, or, while a window message or page call is being handled, when the outermost one
  // returns: a page handler may end the plug-in from inside an event.
  void DeleteWhenIdle();

  // The scriptable object, made on first use; the reference stays the plug-in's.
  NPObject* ScriptableObject();
  plugins::EngineClient& Client() { return m_client; }
  PluginLog& Log() { return m_log; }
  platform::HWND Window() const { return m_hwnd; }

  // Entered around page calls into the plug-in (Invoke), so deletion waits for them too.
  void Enter() { ++m_busy; }
  void Leave();

  // EngineClientHost
  void RaiseEvent(const plugins::PageEvent& event) override;
  void AttachLog(std::string_view line, bool endLine) override;

 private:
  static platform::LRESULT WindowProcedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                           platform::LPARAM lParam);
  platform::LRESULT HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
  void OnCreate();
  NPObject* Handler(size_t slot);
  void ReleaseBrowserObjects();

  NPP m_instance;
  PluginLog m_log;
  plugins::EngineClient m_client;
  NPWindow* m_window = nullptr;
  platform::HWND m_hwnd = 0;
  // Made by the plug-in for an X11 window of the browser; the display shows the engine's drawing window inside it.
  bool m_ownsWindow = false;
  NPObject* m_windowObject = nullptr;
  NPObject* m_scriptable = nullptr;
  platform::WNDPROC m_previousProcedure = nullptr;
  bool m_initialised = false;
  std::array<NPVariant, kHandlerCount> m_handlers{};
  uint32_t m_busy = 0;
  bool m_deletePending = false;
};

}  // namespace npapi
