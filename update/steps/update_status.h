// Results of the update steps and their fixed texts.
#pragma once

#include <string>

namespace update {

enum class UpdateStatus {
  Error = 0,
  FoundNewVersion = 1,
  UpToDate = 2,
  Ok = 3,
  NoSession = 4,
  CannotConnect = 5,
  CannotGenerateKey = 6,
  KeyNotMatch = 7,
  CannotOpenFile = 8,
  UpdaterNotOnServer = 9,
  RegisterFailed = 10,
  SelfUpdaterNotOnServer = 11,
  UninstallerNotOnServer = 12,
  NotAdministrator = 13,
};

// The text of a code 0 to 13; an unknown code gives the text of Error.
std::string StatusText(UpdateStatus status);

}  // namespace update
