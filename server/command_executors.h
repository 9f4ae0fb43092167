// The executors of the two command queues: what each queued command does when its turn comes.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/command_record.h"

class JEX_Engine;
class JEXController;

namespace pomly::server {

// Runs a command of the general queue (table by type); an unknown type is logged and dropped.
void ExecuteGeneralCommand(JEXController& controller, CommandRecord& record);
// Runs a command of the import queue: IMPORT, LOAD, LOAD_INSTANCE, LOADPLAYLIST, LOADIMAGE.
void ExecuteImportQueueCommand(JEXController& controller, CommandRecord& record);

// A SETVAR list ("name$value$name$value..." with ":" standing for "$") set on (station, channel).
void ExecuteSetVarList(JEX_Engine& engine, uint32_t station, uint32_t channel, std::string_view list);

}  // namespace pomly::server
