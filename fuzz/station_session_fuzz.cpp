// Fuzz target: the session web service's answers as a station uses them. The input holds, cut at form feeds, the
// HTTP answers to the station's log-in, channel registration, profile update and unregistration (in that order;
// "{port}" in them stands for the loopback command server's port), then what that command server sends after the
// hello (a plain greeting when absent). The station is listed with the engine's controller as the program lists
// it, and its client makes the calls the station's worker makes: the command-server connect the log-in answer
// names, the channel list, each registration result's channel and variable, the group the profile answer names.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "fuzz/command_rig.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_cmd_peer.h"
#include "net/server_interface.h"
#include "net/socket_manager.h"
#include "server/jex_controller.h"
#include "tests/net/soap_test_peer.h"

namespace {

// The station whose rig channel (3) the registration's variables reach.
constexpr uint32_t kStation = 81;
constexpr char kSection = '\f';

// The session service: each request gets the next answer of the input, and the peer closes after it.
class AnswerQueue {
 public:
  void Set(std::deque<std::string> answers) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers = std::move(answers);
  }
  std::string Next() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_answers.empty()) return {};
    std::string answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
  }

 private:
  std::mutex m_lock;
  std::deque<std::string> m_answers;
};

std::vector<std::string> Sections(std::string_view input) {
  std::vector<std::string> sections;
  for (size_t at = 0;;) {
    const size_t end = input.find(kSection, at);
    sections.emplace_back(input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return sections;
    at = end + 1;
  }
}

std::string WithPort(std::string text, const std::string& port) {
  static constexpr std::string_view kMark = "{port}";
  for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + port.size())) {
    text.replace(at, kMark.size(), port);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  JEXController& controller = pomly_fuzz::RigController(kStation);
  static JEX_SocketManager sockets;
  static AnswerQueue answers;
  static pomly_test::LoopbackSoapPeer service([](const std::string&) { return answers.Next(); },
                                              std::chrono::hours(24 * 365), 0);
  // The settings record the engine made, else one of our own. One try, no pause between tries, short waits: a
  // hostile answer costs one round trip.
  static JEX_Config* config = JEX_Config::Instance() != nullptr ? JEX_Config::Instance() : new JEX_Config();
  config->connectRetry = 0;
  config->connectDelay = 0;
  config->networkTimeout = 1000;
  sockets.SetTimeoutMs(1000);

  pomly_fuzz::ScriptedCmdPeer& commandServer = pomly_fuzz::ScriptedCmdPeer::Instance();
  const std::string port = commandServer.PortText();
  std::vector<std::string> sections = Sections(std::string_view(reinterpret_cast<const char*>(data), size));
  std::deque<std::string> queued;
  for (size_t i = 0; i < sections.size() && i < 4; ++i) queued.push_back(WithPort(sections[i], port));
  answers.Set(std::move(queued));
  commandServer.SetScript({sections.size() > 4 ? sections[4] : "[sid]S81[uid]U81[/]"}, false);

  std::shared_ptr<StationEntry> entry =
      controller.AddStation(kStation, std::make_unique<JEXServerInterface>(&controller, service.Url()));
  {
    std::lock_guard<std::mutex> lock(entry->Lock());
    JEX_IServerInterface& client = *entry->Client();
    if (client.Login(kStation, u"", "caps", "1.4.1.9", true) == kLoginOk) {
      client.Register("1;2;;3;x;3");
      client.UpdateProfile(u"<Profile>p</Profile>");
      client.Unregister("3");
    }
  }
  // As the station's removal does.
  if (std::shared_ptr<StationEntry> taken = controller.TakeStation(kStation)) {
    std::lock_guard<std::mutex> lock(taken->Lock());
    taken->Close();
  }
  pomly_fuzz::SettleRig();
  return 0;
}
