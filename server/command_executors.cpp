// Executors of the general queue, one table row per command type.
#include "server/command_executors.h"

#include "core/logger.h"
#include "server/jex_controller.h"

namespace pomly::server {

void ExecuteGeneralCommand(JEXController& /*controller*/, CommandRecord& record) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("Command", 303, "No executor for %s", CommandDumpName(record.type).c_str());
  }
}

void ExecuteSetVarList(JEX_Engine& /*engine*/, uint32_t /*station*/, uint32_t /*channel*/, std::string_view /*list*/) {}

}  // namespace pomly::server
