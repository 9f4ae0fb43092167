// Named threads: std::thread with the name set for debuggers before the body runs.
#include "platform/thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/fatal_signal.h"

namespace platform {

namespace {

// The kernel keeps at most 15 bytes; cut there without splitting a UTF-8 sequence.
std::string KernelThreadName(const std::string& name) {
  constexpr size_t kLimit = 15;
  std::string cut = name.substr(0, name.find('\0'));
  if (cut.size() <= kLimit) return cut;
  size_t end = kLimit;
  while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
  return cut.substr(0, end);
}

std::atomic<ThreadStartGate> g_startGate{nullptr};

}  // namespace

void SetThreadStartGate(ThreadStartGate gate) { g_startGate.store(gate, std::memory_order_release); }

Thread::~Thread() { Join(); }

bool Thread::Start(const std::string& name, std::function<void()> body) {
  if (m_thread.joinable() || !body) return false;
  const ThreadStartGate gate = g_startGate.load(std::memory_order_acquire);
  if (gate != nullptr && !gate(name)) return false;
  std::string kernelName = KernelThreadName(name);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    m_thread = std::thread([kernelName, finished, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), kernelName.c_str());
      // A crash on this thread, even by running out of stack, still gets its dump written.
      ThreadSignalStack signalStack;
      // An exception leaving a thread would end the whole process; report it and end only the thread.
      try {
        body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "thread %s ended by an exception: %s\n", kernelName.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "thread %s ended by an exception\n", kernelName.c_str());
      }
      // What the body captured goes before the owner can see it finished and free what those captures name.
      body = nullptr;
      finished->store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_finished = std::move(finished);
  return true;
}

void Thread::Join() {
  if (!m_thread.joinable()) return;
  // A thread cannot wait for itself; let it run to its end on its own instead.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    return;
  }
  m_thread.join();
}

std::string CurrentThreadName() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace platform
