// What every SOAP client context of the engine shares: bounded answers, time-outs and the check of endpoint URLs.
#pragma once

#include <cstdint>
#include <string>

struct soap;

// Bounds on an answer, so that a hostile or broken service cannot make the client allocate or recurse without end.
inline constexpr uint64_t kSoapMaxAnswerBytes = 1024 * 1024;
inline constexpr unsigned kSoapMaxDepth = 64;
inline constexpr size_t kSoapMaxItems = 10000;
inline constexpr long kSoapMaxTextBytes = 64 * 1024;

// Sets the bounds above and the time-out (milliseconds; 0 counts as 10 s) on a context: a call's connect, its
// request and its whole answer together end within it, however slowly the peer sends, and fail like a silent peer's
// when it runs out. A context is configured before any other thread may abort its calls.
void ConfigureSoapContext(soap* context, uint32_t timeoutMs);

// From any thread: the call in progress on the context fails at once (its connection is shut down), and so does
// every later call of the context.
void AbortSoapCalls(soap* context);

// Accepts only http:// and https:// URLs (https verified against the system's certificate store, set up on first
// use). Answers SOAP_OK, or a non-zero runtime code without touching the network for any other text, the empty
// one included.
int CheckSoapEndpoint(soap* context, const std::string& url);

// Frees what one call left in the context (deserialised objects and temporary data).
void EndSoapCall(soap* context);

// The network settings the clients read: CONNECTRETRY, CONNECTDELAY and NETWORKTIMEOUT of the configuration
// record, or their defaults while there is none.
struct NetSettings {
  uint32_t connectRetry = 5;
  uint32_t connectDelayMs = 2500;
  uint32_t networkTimeoutMs = 10000;
};
NetSettings CurrentNetSettings();
