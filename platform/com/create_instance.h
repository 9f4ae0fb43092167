// Creating objects of registered classes, in process or from a local server started on demand.
// In-process servers come through the library loader; a local server is reached over its socket and started
// as "<LocalServer32> -Embedding" when nobody listens.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/class_objects.h"
#include "platform/process.h"

namespace platform {

// Creates an object of the class for the interface. Tried in this order, as context allows: a class object
// this process serves; the in-process server (InprocServer32, an absolute library path, through its
// DllGetClassObject); the local server, started when nobody listens on the class's socket and waited for (the
// wait has a bound, then CO_E_SERVER_EXEC_FAILURE; so have the connect and the wait for its answer together, then
// RPC_E_TIMEOUT; a socket this process cannot make fails with E_TOO_MANY_OPEN_FILES or E_OUTOFMEMORY). A started
// server that ends before anybody serves the class fails the create at once (CO_E_SERVER_EXEC_FAILURE, logged).
// A connection the server drops unanswered because it is ending (killed, or gone by itself) is made again a few
// times, starting the server anew when nobody serves; a server that lives on and drops it gives
// RPC_E_DISCONNECTED, and a server's own refusal (it is full: E_OUTOFMEMORY) is answered as it came.
// E_ACCESSDENIED when the runtime folder is not this user's alone. Aggregation is not supported
// (CLASS_E_NOAGGREGATION). REGDB_E_CLASSNOTREG when no server of an allowed kind is registered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object);

// Whether a live local server of the class answers now. Answers: it took a cheap request (a Create for no
// interface, which makes nothing and is answered by the connection's own thread, so a server whose main thread is
// busy answers too) and answered it within timeoutMs, a refusal counting as an answer. NobodyServes: nobody
// listens on the class's socket. Silent: one listens but took no connection or gave no answer within timeoutMs
// (the connect and the answer share it), or it broke the connection unanswered. CannotAsk: this process could not
// ask (no descriptor or memory for a socket, its runtime folder refused or not to be made), which says nothing
// about the server. listener, when given, is set to the process that took the connection (0 when none did).
enum class ServerAnswer { Answers, NobodyServes, Silent, CannotAsk };
ServerAnswer AskLocalServer(REFCLSID clsid, uint32_t timeoutMs, ProcessId* listener = nullptr);

// The bound of the wait for a started local server, and of the connect and the wait for a server's answer to a
// new connection (30000 ms unless changed).
void SetServerStartTimeoutMs(uint32_t ms);

// Local servers this process started and has not yet waited for; the caller takes over waiting for them
// (their exit codes). Without this the layer waits for those that have ended at its next start.
std::vector<ProcessId> TakeStartedServers();

// The exports of an in-process server library.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace platform
