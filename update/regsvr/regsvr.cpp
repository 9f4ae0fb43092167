// pomly-regsvr: the library opened by absolute path, DllRegisterServer or DllUnregisterServer called once.
#include "update/regsvr/regsvr.h"

#include <cstdio>

#include "platform/com/create_instance.h"
#include "platform/com/hresult.h"
#include "platform/shared_library.h"

namespace update {

namespace {

// Loads one library and calls its register or unregister export, with a separate exit code for
// each stage that can fail. RegsvrMain sorts the arguments with IsOption, then opens the library,
// looks up the export and calls it, stopping at the first failure. Messages go through one lambda
// that the silent option mutes.
bool IsOption(const std::string& argument, char letter) {
  // Setting bit 0x20 turns 'U' (0x55) into 'u' (0x75), so the letter must be passed in lower case.
  return argument.size() == 2 && argument[0] == '/' && (argument[1] | 0x20) == letter;
}

}  // namespace

int RegsvrMain(const std::vector<std::string>& arguments) {
  bool unregister = false;
  bool silent = false;
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    if (IsOption(argument, 'u')) {
      unregister = true;
    } else if (IsOption(argument, 's')) {
      silent = true;
    } else {
      // An unknown option lands here too: "/x" beside a real path makes two paths and ends in the
      // usage message.
      paths.push_back(argument);
    }
  }
  // Captures silent by value, so it has to come after the loop that sets it.
  const auto say = [silent](const std::string& text) {
    if (!silent) std::printf("%s\n", text.c_str());
  };
  // A bare or relative name would let the loader search folders where downloads land.
  if (paths.size() != 1 || paths[0].empty() || paths[0][0] != '/') {
    say("usage: pomly-regsvr PATH [/u] /s  (PATH absolute)");
    return kRegsvrUsage;
  }
  platform::SharedLibrary library;
  if (!library.Open(paths[0])) {
    say("cannot load " + paths[0] + ": " + library.Error());
    return kRegsvrCannotLoad;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // Both exports take no arguments and return an HRESULT, so one function type serves either name.
  const auto function = library.Function<platform::DllRegisterServerFn>(entry);
  if (function == nullptr) {
    say(std::string(entry) + " not found in " + paths[0]);
    return kRegsvrNoExport;
  }
  const platform::HRESULT result = function();
  // Other success codes count as failures too: S_FALSE is printed as 0x00000001 and gives
  // kRegsvrFailed.
  if (result != platform::S_OK) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    say(std::string(entry) + " failed: " + code);
    return kRegsvrFailed;
  }
  say(std::string(entry) + " succeeded.");
  return kRegsvrDone;
}

}  // namespace update
