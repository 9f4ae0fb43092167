// A process that storms the engine's socket: THREADS threads each connect, ask for the engine's object, read the
// answer and close, again and again, for SECONDS seconds. It writes "storming" to OUT once every thread has begun
// and, at the end, "done <connections answered> <not answered> <connects that timed out>".
// Arguments: THREADS SECONDS OUT.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/engine_server.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/registration.h"
#include "platform/com/unix_socket.h"

namespace {

void Write(const std::string& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int threads = std::atoi(argv[1]);
  const int seconds = std::atoi(argv[2]);
  const std::string out = argv[3];
  if (threads <= 0 || seconds <= 0) return 2;
  platform::CoRegisterInterface(EngineServerInterface());
  const std::string socket = platform::ClassSocketPath(CLSID_JEXEngineServer);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> unanswered{0};
  std::atomic<uint64_t> timedOut{0};
  std::atomic<int> begun{0};
  std::vector<std::thread> storm;
  for (int t = 0; t < threads; ++t) {
    storm.emplace_back([&] {
      begun.fetch_add(1);
      while (std::chrono::steady_clock::now() < until) {
        int fd = -1;
        const auto result = platform::com_socket::Connect(socket, fd, 1000);
        if (result == platform::com_socket::ConnectResult::TimedOut) {
          timedOut.fetch_add(1);
          continue;
        }
        if (result != platform::com_socket::ConnectResult::Connected) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        std::shared_ptr<platform::ComChannel> channel;
        const platform::HRESULT hr = platform::ComChannel::Open(fd, IID_IJEXEngineServer, 5000, channel);
        if (channel) channel->Close();
        (hr == platform::RPC_E_TIMEOUT || hr == platform::RPC_E_DISCONNECTED ? unanswered : answered).fetch_add(1);
      }
    });
  }
  while (begun.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Write(out, "storming");
  for (std::thread& thread : storm) thread.join();
  Write(out, "done " + std::to_string(answered.load()) + " " + std::to_string(unanswered.load()) + " " +
                 std::to_string(timedOut.load()));
  return 0;
}
