// Executors of the import queue: scene imports, loads of scenes and playlists, and fetched images.
#include "core/logger.h"
#include "server/command_executors.h"
#include "server/jex_controller.h"

namespace pomly::server {

void ExecuteImportQueueCommand(JEXController& /*controller*/, CommandRecord& record) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("Command", 303, "No executor for %s", CommandDumpName(record.type).c_str());
  }
}

}  // namespace pomly::server
