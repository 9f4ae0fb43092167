// A block of window handles reserved, and the owner of a handle looked up, while 20 live processes' ledgers each
// claim a full megabyte of blocks, against one plain read of those claims (every ledger read and each line parsed).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/session_file.h"
#include "platform/window_handles.h"

namespace {

constexpr int kLedgers = 20;
constexpr size_t kLedgerBytes = 1u << 20;

std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0) return text;
  if (fstat(fd, &info) == 0) {
    text.resize(static_cast<size_t>(info.st_size));
    const ssize_t got = read(fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  close(fd);
  return text;
}

uint64_t StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::stoull(field);
}

// Processes that live while the benchmark runs, each named by a ledger full of claims far from this process's.
class ClaimingProcesses {
 public:
  ClaimingProcesses() {
    platform::AllocateWindowHandle();  // makes the ledger folder
    const std::string folder = platform::RuntimeFilePath(platform::kWindowOwnersFolder);
    for (int i = 0; i < kLedgers; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark, however that ends
        if (getppid() == 1) _exit(0);
        pause();
        _exit(0);
      }
      m_children.push_back(pid);
      std::string text;
      for (uint64_t n = 0; text.size() < kLedgerBytes; ++n) {
        text += std::to_string(2 + platform::kWindowHandleBlock * (1'000'000 + i * 200'000 + n)) + "\n";
      }
      const std::string path = folder + "/" + std::to_string(pid) + "." + std::to_string(StartTime(pid));
      std::ofstream(path, std::ios::binary) << text;
      chmod(path.c_str(), 0600);  // whatever the umask: a reader takes no ledger that others could write
      m_paths.push_back(path);
    }
  }
  ~ClaimingProcesses() {
    for (pid_t pid : m_children) kill(pid, SIGKILL);
    for (pid_t pid : m_children) waitpid(pid, nullptr, 0);
  }
  // The anchor: every ledger read whole and each of its lines parsed, once.
  uint64_t ReadClaims() const {
    uint64_t sum = 0;
    for (const std::string& path : m_paths) {
      const std::string text = ReadAll(path);
      const char* at = text.data();
      const char* end = at + text.size();
      while (at < end) {
        uint64_t value = 0;
        at = std::from_chars(at, end, value).ptr + 1;
        sum += value;
      }
    }
    return sum;
  }

 private:
  std::vector<pid_t> m_children;
  std::vector<std::string> m_paths;
};

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HandleBlockAmongLargeLedgers(benchmark::State& state) {
  static ClaimingProcesses processes;
  double reserve = 0;
  double owner = 0;
  double anchor = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(processes.ReadClaims());
    anchor += Seconds(start);
    platform::AbandonHandleBlock();
    start = std::chrono::steady_clock::now();
    const platform::HWND handle = platform::AllocateWindowHandle();
    reserve += Seconds(start);
    // The ledger folder changed with this process's own ledger: the lookup reads the ledgers again.
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(platform::WindowHandleOwner(handle));
    owner += Seconds(start);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["reserve_ms"] = reserve / runs * 1e3;
  state.counters["reserve_ratio"] = reserve / anchor;
  state.counters["owner_ms"] = owner / runs * 1e3;
  state.counters["owner_ratio"] = owner / anchor;
}
BENCHMARK(BM_HandleBlockAmongLargeLedgers)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
