// Class objects this process serves: CoRegisterClassObject on a socket in the runtime folder, and its revoke.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/unknown.h"

namespace platform {

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr uint32_t REGCLS_SINGLEUSE = 0;
constexpr uint32_t REGCLS_MULTIPLEUSE = 1;

// The name of that folder inside the runtime folder.
inline constexpr char kComFolderName[] = "com";
// "<runtime>/com": the folder of the servers' sockets and lock files (made 0700).
std::string ComRuntimeFolder();
// "<runtime>/com/{CLSID}": where the local server of the class listens.
std::string ClassSocketPath(REFCLSID clsid);

// Serves the class object to clients of this user. For CLSCTX_LOCAL_SERVER the class's lock file
// "{CLSID}.lock" is taken first: when another process holds it, CO_E_OBJISREG (that process serves the class;
// the caller should end). A socket left by a server that died is replaced. The calling thread becomes the
// module's main thread, where every call runs. The class object is also found by CoCreateInstance of this
// process. Sockets and locks are close-on-exec.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, uint32_t context, uint32_t flags,
                              uint32_t* cookie);
// Stops serving: the socket is closed and removed, open connections are dropped and what they held released,
// the lock file is given up. On the main thread.
HRESULT CoRevokeClassObject(uint32_t cookie);

// Connections a served class takes at once, each a thread with a small stack (kConnectionStackBytes) and two
// descriptors; fewer when the process's descriptor limit leaves room for fewer beside the windows bound (see
// kDescriptorsBesideConnections). No process is held to a share of them: when they are all open, the process
// holding the most (more than the newcomer's) gives up its newest connection whose Create was answered and which
// has no call in flight and no window bound, and tells it why (see ServerConnection::GiveUp); a connection whose
// Create waits for its answer is never given up, and one whose Create failed ends once answered. When none can
// be given up, the new connection is refused, and the refusal is the answer to its Create.
constexpr uint32_t kDefaultMaxServerConnections = 8192;
void SetMaxServerConnections(uint32_t count);
// The bound set now (any thread).
uint32_t MaxServerConnections();

// The class object registered by this process for the class, with a reference; null when there is none.
IClassFactory* FindRegisteredClassObject(REFCLSID clsid);

}  // namespace platform
