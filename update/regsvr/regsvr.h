// pomly-regsvr: registers or unregisters an in-process component library through its own exports.
#pragma once

#include <string>
#include <vector>

namespace update {

// Exit codes: 0 only when the library's registration function answered S_OK.
enum RegsvrExit : int {
  kRegsvrDone = 0,
  kRegsvrUsage = 1,
  kRegsvrCannotLoad = 2,
  kRegsvrNoExport = 3,
  kRegsvrFailed = 4,
};

// Arguments: PATH [/u] /s. The options are "/u" (unregister) and "/s" (silent: nothing printed), in any case; the
// one other argument is the library's absolute path.
int RegsvrMain(const std::vector<std::string>& arguments);

}  // namespace update
