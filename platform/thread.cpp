// Named threads: std::thread with the name set for debuggers before the body runs.
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <exception>
#include <memory>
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

bool Thread::Start(const std::string& name, std::function<void()> body, size_t stackBytes) {
  if (Running() || !body) return false;
  const ThreadStartGate gate = g_startGate.load(std::memory_order_acquire);
  if (gate != nullptr && !gate(name)) return false;
  std::string kernelName = KernelThreadName(name);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto run = [kernelName, finished, body = std::move(body)]() mutable {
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
  };
  if (stackBytes != 0) {
    if (!StartSized(std::move(run), stackBytes)) return false;
  } else {
    try {
      m_thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
      return false;
    }
  }
  m_finished = std::move(finished);
  return true;
}

bool Thread::StartSized(std::function<void()> run, size_t stackBytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = std::max<size_t>(PTHREAD_STACK_MIN, (stackBytes + page - 1) / page * page);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  auto* task = new (std::nothrow) std::function<void()>(std::move(run));
  bool started = false;
  if (task != nullptr && pthread_attr_setstacksize(&attributes, size) == 0) {
    started = pthread_create(&m_sizedThread, &attributes, [](void* arg) -> void* {
      std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
      (*owned)();
      return nullptr;
    }, task) == 0;
  }
  pthread_attr_destroy(&attributes);
  if (!started) {
    delete task;
    return false;
  }
  m_sized = true;
  return true;
}

void Thread::Join() {
  if (m_sized) {
    m_sized = false;
    // A thread cannot wait for itself; let it run to its end on its own instead.
    if (pthread_equal(m_sizedThread, pthread_self())) {
      pthread_detach(m_sizedThread);
    } else {
      pthread_join(m_sizedThread, nullptr);
    }
    return;
  }
  if (!m_thread.joinable()) return;
  // A thread cannot wait for itself; let it run to its end on its own instead.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    return;
  }
  m_thread.join();
}

namespace {

struct DetachedStart {
  std::string kernelName;
  std::function<void()> body;
};

void* RunDetached(void* argument) {
  std::unique_ptr<DetachedStart> start(static_cast<DetachedStart*>(argument));
  pthread_setname_np(pthread_self(), start->kernelName.c_str());
  ThreadSignalStack signalStack;
  try {
    start->body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread %s ended by an exception: %s\n", start->kernelName.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "thread %s ended by an exception\n", start->kernelName.c_str());
  }
  return nullptr;
}

}  // namespace

bool StartDetachedThread(const std::string& name, size_t stackBytes, std::function<void()> body) {
  if (!body) return false;
  const ThreadStartGate gate = g_startGate.load(std::memory_order_acquire);
  if (gate != nullptr && !gate(name)) return false;
  auto start = std::make_unique<DetachedStart>(DetachedStart{KernelThreadName(name), std::move(body)});
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ready = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  if (ready && stackBytes > 0) ready = pthread_attr_setstacksize(&attributes, stackBytes) == 0;
  pthread_t thread;
  if (ready) ready = pthread_create(&thread, &attributes, RunDetached, start.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (!ready) return false;
  start.release();
  return true;
}

std::string CurrentThreadName() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace platform
