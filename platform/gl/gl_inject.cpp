// Failure injection of the OpenGL device layer.
#include "platform/gl/gl_inject.h"

#include <array>
#include <mutex>

namespace platform::gl {

namespace {

// Keeps one mutex-guarded record of faked results: the Inject functions write it, the Injected
// ones read it and ResetInjections clears it. Failures are used up as they are read, while sample
// counts and adapter memory stay until replaced or reset.
struct Injections {
  std::mutex lock;
  std::array<int, static_cast<size_t>(Call::Count)> failures{};
  std::optional<std::vector<int>> sampleCounts;
  std::optional<std::vector<uint64_t>> adapterMemory;
};

Injections& State() {
  static Injections state;
  return state;
}

}  // namespace

void InjectFailure(Call call, int count) {
  if (call >= Call::Count) return;
  std::lock_guard hold(State().lock);
  // Replaces the pending count rather than adding to it; zero or a negative count cancels what was
  // left.
  State().failures[static_cast<size_t>(call)] = count < 0 ? 0 : count;
}

void InjectSampleCounts(std::optional<std::vector<int>> counts) {
  std::lock_guard hold(State().lock);
  State().sampleCounts = std::move(counts);
}

void InjectAdapterMemory(std::optional<std::vector<uint64_t>> bytes) {
  std::lock_guard hold(State().lock);
  State().adapterMemory = std::move(bytes);
}

void ResetInjections() {
  std::lock_guard hold(State().lock);
  State().failures.fill(0);
  State().sampleCounts.reset();
  State().adapterMemory.reset();
}

bool InjectedFailure(Call call) {
  if (call >= Call::Count) return false;
  std::lock_guard hold(State().lock);
  // With 2 pending, the next two queries return true and the third false.
  int& count = State().failures[static_cast<size_t>(call)];
  if (count == 0) return false;
  --count;
  return true;
}

std::optional<std::vector<int>> InjectedSampleCounts() {
  std::lock_guard hold(State().lock);
  return State().sampleCounts;
}

std::optional<std::vector<uint64_t>> InjectedAdapterMemory() {
  std::lock_guard hold(State().lock);
  return State().adapterMemory;
}

}  // namespace platform::gl
