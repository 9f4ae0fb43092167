// Fuzz target: what a command server sends after the hello (greeting, then frames), written by a loopback peer in
// pieces (the first byte picks their size) and read by the command-server client as a registered station reads it:
// the greeting, the receive thread's reads and the frame cutting, with its reports going to the engine's controller,
// whose workers run the lines it queues.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/command_rig.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_cmd_peer.h"
#include "net/cmd_client.h"
#include "net/socket_manager.h"
#include "server/jex_controller.h"

namespace {

// The station of the command server the lines come from.
constexpr uint32_t kServerStation = 81;

// Hands every report to the controller and tells the target when the connection has ended.
class ControllerReports final : public ICmdObserver {
 public:
  explicit ControllerReports(JEXController& controller) : m_controller(controller) {}
  void OnServerCommand(const char* station, const char* line) override { m_controller.OnServerCommand(station, line); }
  void OnRegisterChannelResult(const char* station, const char* channel, const char* variable, bool ok) override {
    m_controller.OnRegisterChannelResult(station, channel, variable, ok);
  }
  void OnConnected(const char* station, const char* user, const char* session) override {
    m_controller.OnConnected(station, user, session);
  }
  void OnDisconnected(const char* station) override {
    m_controller.OnDisconnected(station);
    std::lock_guard<std::mutex> lock(m_lock);
    m_ended = true;
    m_changed.notify_all();
  }
  void OnStationId(uint32_t station) override { m_controller.OnStationId(station); }

  void WaitForEnd() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_ended; });
  }

 private:
  JEXController& m_controller;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size == 0) return 0;
  static JEX_SocketManager sockets;
  sockets.SetTimeoutMs(1000);
  const size_t piece = static_cast<size_t>(data[0]) * 16 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < input.size(); at += piece) pieces.emplace_back(input.substr(at, piece));
  pomly_fuzz::ScriptedCmdPeer& peer = pomly_fuzz::ScriptedCmdPeer::Instance();
  peer.SetScript(std::move(pieces), true);

  ControllerReports reports(pomly_fuzz::RigController(kServerStation));
  {
    CmdClient client;
    client.SetObserver(&reports);
    client.SetStationId(kServerStation);
    // No watchdog: an input is read in far less than any keep-alive, and the watchdog's sleep would slow each one.
    client.SetAliveTime(0);
    // As a station's log-in and registration do: connect and greet, then the receive thread reads until the peer
    // closes.
    if (client.Connect("127.0.0.1", peer.PortText(), std::to_string(kServerStation)) && client.StartThreads()) {
      reports.WaitForEnd();
    }
  }
  pomly_fuzz::SettleRig();
  return 0;
}
