// Fuzz target: an import record run by the import queue's executor against the engine of the command targets: the
// fetch of an index file from a loopback HTTP server, the partial request it builds against the store, the fetch of
// the scene file with that request and its import. The input's first line holds flags: 'i' turns incremental
// updates on, 't' test mode, 'j' names the scene file itself instead of its index, 'a' an archive. Then come the
// served files, each opened by a line "@@ index" or "@@ scene".
#include <map>
#include <string>
#include <string_view>

#include "fuzz/command_rig.h"
#include "fuzz/answering_http_peer.h"
#include "fuzz/file_http_peer.h"
#include "fuzz/fuzz_support.h"
#include "net/socket_manager.h"
#include "server/command_executors.h"
#include "server/command_record.h"
#include "server/jex_controller.h"

namespace {

constexpr uint32_t kStation = 81;
// Not the rig's own scene, which the command targets run their lines against.
constexpr uint32_t kImportedScene = 0x5150;
constexpr uint32_t kClientWindow = 0x7700;

struct Input {
  std::string flags;
  std::string index;
  std::string scene;
};

Input ReadInput(std::string_view input) {
  Input result;
  std::string* current = &result.flags;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    if (line == "@@ index\n" || line == "@@ scene\n") {
      if (!current->empty() && current->back() == '\n') current->pop_back();
      current = line[3] == 'i' ? &result.index : &result.scene;
      current->clear();
      continue;
    }
    current->append(line);
  }
  if (!current->empty() && current->back() == '\n') current->pop_back();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  pomly_fuzz::KeepSocketManager();
  JEXController& controller = pomly_fuzz::RigController(kStation);
  const Input input = ReadInput(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool archive = input.flags.find('a') != std::string::npos;
  const bool direct = archive || input.flags.find('j') != std::string::npos;
  controller.SetIncrementalUpdate(input.flags.find('i') != std::string::npos);
  controller.SetTestMode(input.flags.find('t') != std::string::npos);

  pomly_fuzz::FileHttpPeer& peer = pomly_fuzz::FileHttpPeer::Instance();
  const std::string scenePath = archive ? "/v/scene.jea" : "/v/scene.jex";
  peer.SetFiles({{scenePath + ".idx", input.index}, {scenePath, input.scene}});

  pomly::server::CommandRecord record;
  record.type = pomly::server::JEX_COMMAND_IMPORT;
  record.station = kStation;
  record.clientWindow = kClientWindow;
  record.text1 = peer.Base() + scenePath + (direct ? "" : ".idx");
  record.value = kImportedScene;
  pomly::server::ExecuteImportQueueCommand(controller, record);
  return 0;
}
