// Process checks over the platform's list of this user's processes.
#include "update/common/process_check.h"

#include "platform/process.h"
#include "platform/process_image.h"

namespace update {

bool IsProcessRunning(const std::string& imageName, ImageMatch match) {
  if (imageName.empty()) return false;
  for (const platform::ProcessEntry& p : platform::ListUserProcesses()) {
    const std::string image = platform::ProcessImageName(p.pid);
    const bool hit = match == ImageMatch::Exact ? image == imageName : image.starts_with(imageName);
    if (hit && platform::ProcessOnThisMachine(p.pid)) return true;
  }
  return false;
}

}  // namespace update
