// What the installation programs ask of the machine: free bytes of a volume, whether it is online, whether a
// path may be written.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Free bytes available to this user on the volume that holds the path (or its nearest existing parent folder).
// False when the volume cannot be queried.
bool VolumeFreeBytes(const std::string& path, uint64_t* freeBytes);

// Online: some network interface other than loopback is up and running, or the server host given is a loopback
// host (a server on this machine is reachable without a network).
bool IsMachineOnline(const std::string& serverHost);
// "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackHost(const std::string& host);

// Whether this user may create or replace the file or folder at path: the path itself when it exists, else its
// nearest existing parent folder, must be writable.
bool MayWritePath(const std::string& path);

}  // namespace platform
