// The recording fake engine object: journal lines, variant answers and the scripted acts.
#include "tests/com_fake/fake_engine_server.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/com/server_connection.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "tests/com_fake/fake_values.h"

using platform::HRESULT;

namespace {

// Each non-ASCII code unit becomes one question mark, so a surrogate pair gives two and the length
// in units is kept.
std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Collects one call: its arguments as journal text, its integer arguments and first text for the acts, and
// writes its out values.
class Recorder {
 public:
  Recorder(FakeEngineServer& fake, platform::DISPID dispid, const char* name)
      : m_fake(fake), m_name(name), m_line(name), m_k(fake.NextVariant(dispid)) {}

  // Only 32-bit integers go into m_numbers. Its indexes therefore count those arguments alone, not
  // all arguments of the call.
  void In(uint32_t v) {
    Add(fake_values::Text(v));
    m_numbers.push_back(v);
  }
  void In(int32_t v) {
    Add(fake_values::Text(v));
    // The bits are kept, so -1 is stored as 0xFFFFFFFF and Act can cast it back.
    m_numbers.push_back(static_cast<uint32_t>(v));
  }
  void In(uint8_t v) { Add(fake_values::Text(v)); }
  void In(float v) { Add(fake_values::Text(v)); }
  void In(int64_t v) { Add(fake_values::Text(v)); }
  void In(platform::BSTR v) {
    Add(fake_values::Text(v));
    // The first non-null text wins, even an empty one, which is why a flag is used and not a test
    // for emptiness.
    if (!m_hasText && v != nullptr) {
      m_text.assign(v, platform::SysStringLen(v));
      m_hasText = true;
    }
  }
  void In(uint8_t* v) { Add(v == nullptr ? std::string("*null") : std::string("*").append(fake_values::Text(*v))); }

  // The out values depend on the variant number alone, so a test can work them out in advance. The
  // pointers are written without a check and must not be null.
  void Out(uint32_t* v) { *v = fake_values::U32(m_k); }
  void Out(int32_t* v) { *v = fake_values::I32(m_k); }
  void Out(float* v) { *v = fake_values::F32(m_k); }
  void Out(int64_t* v) { *v = fake_values::I64(m_k); }
  void Out(platform::BSTR* v) { *v = fake_values::NewBstr(m_k); }

  // The call is journalled before its act, so a test can see that a call has arrived while sleep
  // or gate still holds it. Variant 0 returns S_OK and variant 1 S_FALSE, so successive calls of
  // one method alternate between two success codes.
  HRESULT Finish() {
    m_fake.Journal(m_line);
    Act();
    return (m_k % 2) ? platform::S_FALSE : platform::S_OK;
  }

 private:
  void Add(const std::string& text) { m_line += " " + text; }

  void Act() {
    const std::string text = Ascii(m_text);
    // A prefix test: "sleep:50" waits 50 milliseconds. The rest must start with a number, or stoul
    // throws.
    if (text.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(text.substr(6))));
    }
    // Holds the call until the test makes the file named (two minutes at most).
    if (text.rfind("gate:", 0) == 0) {
      const std::string path = text.substr(5);
      // 24000 waits of 5 milliseconds make the two minutes. After that the call goes on as if the
      // file had come.
      for (int i = 0; i < 24000 && !platform::FileExists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // m_numbers holds window, message, wParam and lParam in that order. Mouse messages go to the
    // input sink if one is set, not to the window named. Without a sink they are posted like any
    // other message.
    if (m_name == "SubmitMessage" && m_numbers.size() == 4 && m_numbers[1] >= platform::WM_MOUSEMOVE &&
        m_numbers[1] <= platform::WM_MBUTTONDBLCLK && m_fake.InputSink() != 0) {
      const char* result = "refused";
      if (platform::CallerMayPostInput(m_numbers[1])) {
        result = platform::PostCallerInput(m_fake.InputSink(), m_numbers[1], m_numbers[2], 0) ? "posted" : "failed";
      }
      m_fake.Journal("input " + std::to_string(m_numbers[1]) + " " + std::to_string(m_numbers[2]) + " " + result);
    } else if (m_name == "SubmitMessage" && m_numbers.size() == 4) {
      // The cast through int32_t restores the sign before widening, so 0xFFFFFFFF arrives as -1.
      const bool posted = platform::PostMessage(m_numbers[0], m_numbers[1], m_numbers[2],
                                                static_cast<platform::LPARAM>(static_cast<int32_t>(m_numbers[3])));
      m_fake.Journal("post " + std::to_string(m_numbers[0]) + " " + std::to_string(m_numbers[1]) + " " +
                     std::to_string(m_numbers[2]) + " -> " + (posted ? "1" : "0"));
    }
    if (m_name == "ConsoleLog" && text.rfind("flood:", 0) == 0) {
      // The window starts at index 6, after the prefix. "flood:12:100" has its second colon at 8,
      // which gives window 12 and count 100. Each message carries its index as wParam, and the
      // journal gets the number accepted, which may be below the count.
      const size_t colon = text.find(':', 6);
      const uint32_t hwnd = static_cast<uint32_t>(std::stoul(text.substr(6, colon - 6)));
      const uint32_t count = static_cast<uint32_t>(std::stoul(text.substr(colon + 1)));
      uint32_t delivered = 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (platform::PostMessage(hwnd, platform::WM_USER + 1, i, 0)) ++delivered;
      }
      m_fake.Journal("flood " + std::to_string(hwnd) + " " + std::to_string(delivered));
    }
  }

  FakeEngineServer& m_fake;
  std::string m_name;
  std::string m_line;
  uint32_t m_k;
  std::vector<uint32_t> m_numbers;
  std::u16string m_text;
  bool m_hasText = false;
};

}  // namespace

FakeEngineServer::FakeEngineServer(std::string journalPath) : m_journalPath(std::move(journalPath)) {
  if (m_journalPath.empty()) return;
  // A failed open is not reported here. Journal checks IsOpen and then writes nothing.
  m_journal = platform::UniqueFile(platform::FileOpen(m_journalPath, platform::OpenMode::Append, 0600));
}

// All three interfaces share one pointer, and the reference added belongs to the caller. An
// unknown interface sets the result to null.
HRESULT FakeEngineServer::QueryInterface(platform::REFIID iid, void** object) {
  if (object == nullptr) return platform::E_POINTER;
  if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID_IJEXEngineServer) {
    *object = static_cast<IJEXEngineServer*>(this);
    AddRef();
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

uint32_t FakeEngineServer::AddRef() { return m_refs.Add(); }

uint32_t FakeEngineServer::Release() {
  const uint32_t left = m_refs.Drop();
  // Written before the delete because Journal uses members, and left is a local so it can still be
  // returned afterwards.
  Journal("release " + std::to_string(left));
  if (left == 0) delete this;
  return left;
}

void FakeEngineServer::Journal(const std::string& text) {
  if (m_journalPath.empty()) return;
  const bool onMain = platform::GetCurrentThreadId() == m_mainThread.load();
  // A line reads like "4711 1 release 0": process id, 1 if on the main thread, then the text. It
  // is written in one call under the lock, so lines of different threads don't mix.
  const std::string line =
      std::to_string(platform::CurrentProcessId()) + " " + (onMain ? "1 " : "0 ") + text + "\n";
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_journal.IsOpen()) platform::FileWrite(m_journal.Get(), line.data(), line.size());
}

uint32_t FakeEngineServer::NextVariant(platform::DISPID dispid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns the count from before the increment, kept per method. The lock is released on return,
  // so Finish can take the same mutex again in Journal.
  return m_calls[dispid]++;
}

// The direction, In or Out, becomes the name of the Recorder method called, and the argument's own
// type picks the overload.
#define FAKE_RECORD(dir, type, name) recorder.dir(name)
#define FAKE_DEFINE(dispid, name, help, mark, ...)                                 \
  HRESULT FakeEngineServer::name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) {      \
    Recorder recorder(*this, dispid, #name);                                       \
    COM_FOR_EACH(FAKE_RECORD, __VA_ARGS__);                                        \
    return recorder.Finish();                                                      \
  }
// Gives every method in the list the same body: record the arguments in order, then Finish. A
// method added to the list needs no code here unless it has a parameter type without a matching
// overload in Recorder.
JEX_ENGINE_SERVER_METHODS(FAKE_DEFINE)
#undef FAKE_DEFINE
#undef FAKE_RECORD
