// Shared set-up of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/data_directory.h"
#include "platform/file.h"

#include <sys/resource.h>

namespace pomly_fuzz {

namespace {

std::string& RootPath() {
  static std::string path;
  return path;
}

void RemoveRoot() {
  std::error_code ignored;
  if (!RootPath().empty()) std::filesystem::remove_all(RootPath(), ignored);
}

// Descriptors held back from the target, so that a run that exhausts its descriptors still has some left for the
// fuzzer to write the input that did it.
constexpr rlim_t kReservedDescriptors = 64;
constexpr int kDeadlySignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previous[sizeof kDeadlySignals / sizeof kDeadlySignals[0]];

// Gives the reserve back, then hands the signal to whoever handled it before (the fuzzer's crash report).
void ReleaseReserve(int signal, siginfo_t* info, void* context) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (size_t i = 0; i < sizeof kDeadlySignals / sizeof kDeadlySignals[0]; ++i) {
    if (kDeadlySignals[i] != signal) continue;
    const struct sigaction& previous = g_previous[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
      previous.sa_handler(signal);
      return;
    }
    sigaction(signal, &previous, nullptr);
    raise(signal);
    return;
  }
}

// Lowers the soft descriptor limit by the reserve and chains ReleaseReserve in front of the crash handlers that
// stand now (the fuzzer installs its own before the first input).
void HoldDescriptorReserve() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur <= 4 * kReservedDescriptors)
    return;
  limit.rlim_cur -= kReservedDescriptors;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  for (size_t i = 0; i < sizeof kDeadlySignals / sizeof kDeadlySignals[0]; ++i) {
    struct sigaction action{};
    action.sa_sigaction = ReleaseReserve;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kDeadlySignals[i], &action, &g_previous[i]);
  }
}

}  // namespace

void FreshMachineRoot() {
  if (!RootPath().empty()) return;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::string pattern = (error ? std::filesystem::path("/tmp") : base).string() + "/pomly-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  RootPath() = pattern;
  std::atexit(RemoveRoot);
  setenv("POMLY_SYSROOT", pattern.c_str(), 1);
  InitDataDirectory();
  HoldDescriptorReserve();
}

std::string DataFile(const std::string& name) { return DataDirectory() + name; }

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::CreateWrite));
  if (!file.IsOpen()) return false;
  if (size != 0 && platform::FileWrite(file.Get(), data, size) != static_cast<int64_t>(size)) return false;
  return platform::FileClose(file.Release());
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return bytes;
  uint8_t block[4096];
  for (int64_t n; (n = platform::FileRead(file.Get(), block, sizeof block)) > 0;) bytes.insert(bytes.end(), block, block + n);
  return bytes;
}

}  // namespace pomly_fuzz
