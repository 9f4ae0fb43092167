// The engine that the command targets run their lines against: one render window whose viewport is bound to the
// station and channel of the lines, a composed scene instance in its layer 0, and the controller around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JEXController;

namespace pomly_fuzz {

// The ids the seeds name: the bound channel, the layer and the scene instance (also reached by id).
inline constexpr uint32_t kCommandChannel = 3;
inline constexpr uint32_t kCommandLayer = 0;
inline constexpr uint32_t kCommandInstance = 0x900;
// Lines beyond this many per input are not run.
inline constexpr size_t kMaxCommandLines = 256;

// Where the lines come from: all from the command server of the rig's station, or every other one (the first,
// the third ...) typed at the console, whose station fields stand as they are.
enum class CommandSource { Server, ConsoleAndServer };

// Runs each line as the controller does (split into fields, turned into queued records by the text commands), then
// runs every record of the general queue through its executor; the import queue's records are dropped (their
// fetches have targets of their own). The rig is made once per process, for one
// station; the channel's variables the lines set are cleared afterwards, so inputs do not pile them up.
void RunCommandLines(uint32_t station, const std::vector<std::string>& lines,
                     CommandSource source = CommandSource::Server);

// The rig's controller, for targets that hand it what a command server reported: the lines it queues run on its
// own workers with the general queue's executor (its import queue's records are dropped). The instance is put
// back into its layer first.
JEXController& RigController(uint32_t station);

// Ends what an input left with the rig's controller: waits a little for its queues to empty, cancels what still
// waits (a pipe held by a WAIT) and clears the channel's variables.
void SettleRig();

// The lines of the input, cut at '\n', at most kMaxCommandLines.
std::vector<std::string> InputLines(std::string_view input);

}  // namespace pomly_fuzz
