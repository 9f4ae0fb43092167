// A recording fake of the engine's component object.
// Every method writes one journal line with its arguments and answers out values from fake_values.h; a few
// inputs make it act (sleep, post, flood) for the tests.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "interfaces/engine_server.h"
#include "platform/file.h"

class FakeEngineServer final : public JEXEngineServerDispatch {
 public:
  // Lines go to the file at journalPath (appended, one write each); none when it is empty.
  explicit FakeEngineServer(std::string journalPath);

  platform::HRESULT QueryInterface(platform::REFIID iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

#define FAKE_DECLARE(dispid, name, help, mark, ...) \
  platform::HRESULT name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) override;
  JEX_ENGINE_SERVER_METHODS(FAKE_DECLARE)
#undef FAKE_DECLARE

  // Appends one line: "<pid> <on the serving thread: 1 or 0> <text>".
  void Journal(const std::string& text);
  // The thread the fake counts as its main thread (the serving loop's).
  void SetMainThread(uint32_t threadId) { m_mainThread = threadId; }
  // The variant index of the next answer of a method: how often it ran before.
  uint32_t NextVariant(platform::DISPID dispid);
  // A window of the serving thread that takes the pointer's input SubmitMessage is given (as the engine's child
  // windows do), journaling "took <message> <wParam>" for each message it takes.
  void SetInputSink(uint32_t hwnd) { m_inputSink = hwnd; }
  uint32_t InputSink() const { return m_inputSink.load(); }

 private:
  ~FakeEngineServer() = default;
  // The scripted acts: "sleep:<ms>" in any text argument sleeps; SubmitMessage posts (the pointer's input to the
  // input sink, counted against the caller's share: "input <message> <wParam> posted|refused|failed"); ConsoleLog
  // "flood:<hwnd>:<count>" posts count messages.
  void Act(platform::DISPID dispid, const std::string& name, const std::u16string& firstText,
           const uint32_t* numbers, size_t count);

  platform::RefCount m_refs;
  std::string m_journalPath;
  // Open from the start, so that lines are still written when the process has run out of descriptors.
  platform::UniqueFile m_journal;
  std::atomic<uint32_t> m_mainThread{0};
  std::atomic<uint32_t> m_inputSink{0};
  std::mutex m_mutex;
  std::map<platform::DISPID, uint32_t> m_calls;
};
