// Scoped termination: serving programs register under the runtime folder, and only those registrations are ended.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace platform {

// A serving program's registration: a file named by program and pid in the runtime folder, locked while the
// process lives, so a registration left by a crashed process is recognised as dead.
class ServingRegistration {
 public:
  ServingRegistration() = default;
  ~ServingRegistration();
  ServingRegistration(const ServingRegistration&) = delete;
  ServingRegistration& operator=(const ServingRegistration&) = delete;

  // Registers the calling process as an instance of program (a bare file name such as "Pomly"). False when the
  // name is not a bare file name or the file cannot be made and locked.
  bool Register(const std::string& program);
  // Removes the registration (also done by the destructor and by the process's end).
  void Unregister();
  bool Registered() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
  std::string m_path;
};

// Ends every live registered instance of program under the same runtime folder whose executable file is named
// program and is the one it registered with, and whose user is ours; never the calling process. SIGTERM first,
// SIGKILL to those still alive after graceMs. Registrations of dead processes are removed on the way. Answers the
// number of processes ended.
int TerminateServingPrograms(const std::string& program, uint32_t graceMs);

}  // namespace platform
