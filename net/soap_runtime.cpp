// What every SOAP client context of the engine shares: bounded answers, time-outs and the check of endpoint URLs.
#include "net/soap_runtime.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>

#include "core/config.h"
#include "stdsoap2.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultTimeoutMs = 10000;
constexpr const char* kCertificateFolder = "/etc/ssl/certs";
// The name the bound of a context's calls is kept under among the runtime's plug-ins.
constexpr const char kCallBoundId[] = "pomly-call-bound";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The runtime's own connect, close, send and receive, taken from the first context bound.
struct Transport {
  SOAP_SOCKET (*open)(soap*, const char*, const char*, int) = nullptr;
  int (*closeSocket)(soap*, SOAP_SOCKET) = nullptr;
  int (*send)(soap*, const char*, size_t) = nullptr;
  size_t (*recv)(soap*, char*, size_t) = nullptr;
};

Transport& RuntimeTransport() {
  static Transport transport;
  return transport;
}

// Each call of a context runs over a connection of its own: from the connect to the close, the connect, the
// request and the whole answer together get the network time-out, however the peer paces its bytes. Another thread
// may end the call in progress by shutting its socket down.
struct CallBound {
  std::mutex lock;
  SOAP_SOCKET socket = SOAP_INVALID_SOCKET;  // the connection of the call in progress; under lock
  bool aborted = false;                      // under lock
  // The calling thread's alone.
  uint32_t timeoutMs = kDefaultTimeoutMs;
  bool running = false;
  Clock::time_point deadline;
};

CallBound* BoundOf(soap* context) { return static_cast<CallBound*>(soap_lookup_plugin(context, kCallBoundId)); }

bool Aborted(CallBound& bound) {
  std::lock_guard<std::mutex> hold(bound.lock);
  return bound.aborted;
}

// What is left of the call's time, in the runtime's negative microseconds; 0 once it has run out.
int TimeLeft(const CallBound& bound) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(bound.deadline - Clock::now()).count();
  if (left <= 0) return 0;
  const int64_t own = int64_t{bound.timeoutMs} * 1000;
  return -static_cast<int>(std::min<int64_t>({left, own, 0x7fffffff}));
}

SOAP_SOCKET OpenBounded(soap* context, const char* endpoint, const char* host, int port) {
  CallBound* bound = BoundOf(context);
  if (bound == nullptr) return RuntimeTransport().open(context, endpoint, host, port);
  if (Aborted(*bound)) {
    context->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  bound->running = true;
  bound->deadline = Clock::now() + std::chrono::milliseconds(bound->timeoutMs);
  context->connect_timeout = context->send_timeout = context->recv_timeout = TimeLeft(*bound);
  const SOAP_SOCKET socket = RuntimeTransport().open(context, endpoint, host, port);
  std::lock_guard<std::mutex> hold(bound->lock);
  if (soap_valid_socket(socket)) {
    bound->socket = socket;
    if (bound->aborted) shutdown(socket, SHUT_RDWR);
  }
  return socket;
}

int CloseSocketBounded(soap* context, SOAP_SOCKET socket) {
  if (CallBound* bound = BoundOf(context)) {
    // Forgotten before it is closed, so that an abort never shuts down a number the system has given out again.
    std::lock_guard<std::mutex> hold(bound->lock);
    if (socket == bound->socket) {
      bound->socket = SOAP_INVALID_SOCKET;
      bound->running = false;
    }
  }
  return RuntimeTransport().closeSocket(context, socket);
}

int SendBounded(soap* context, const char* data, size_t size) {
  CallBound* bound = BoundOf(context);
  if (bound != nullptr && bound->running) {
    const int left = Aborted(*bound) ? 0 : TimeLeft(*bound);
    if (left == 0) {
      context->errnum = 0;
      return SOAP_EOF;
    }
    context->send_timeout = left;
  }
  return RuntimeTransport().send(context, data, size);
}

size_t RecvBounded(soap* context, char* data, size_t size) {
  CallBound* bound = BoundOf(context);
  if (bound != nullptr && bound->running) {
    const int left = Aborted(*bound) ? 0 : TimeLeft(*bound);
    if (left == 0) {
      context->errnum = 0;
      return 0;
    }
    context->recv_timeout = left;
  }
  return RuntimeTransport().recv(context, data, size);
}

void DeleteBound(soap*, soap_plugin* plugin) { delete static_cast<CallBound*>(plugin->data); }

int CreateBound(soap* context, soap_plugin* plugin, void*) {
  static std::once_flag taken;
  std::call_once(taken, [context] {
    RuntimeTransport() = {context->fopen, context->fclosesocket, context->fsend, context->frecv};
  });
  plugin->id = kCallBoundId;
  plugin->data = new CallBound;
  plugin->fcopy = nullptr;
  plugin->fdelete = DeleteBound;
  context->fopen = OpenBounded;
  context->fclosesocket = CloseSocketBounded;
  context->fsend = SendBounded;
  context->frecv = RecvBounded;
  return SOAP_OK;
}

}  // namespace

void ConfigureSoapContext(soap* context, uint32_t timeoutMs) {
  if (timeoutMs == 0) timeoutMs = kDefaultTimeoutMs;
  // Negative values are microseconds; whole seconds would turn 500 ms into no time-out at all.
  const int micro = -static_cast<int>(std::min<uint64_t>(uint64_t{timeoutMs} * 1000, 0x7fffffff));
  context->connect_timeout = micro;
  context->send_timeout = micro;
  context->recv_timeout = micro;
  context->transfer_timeout = 0;
  context->recv_maxlength = kSoapMaxAnswerBytes;
  context->maxlevel = kSoapMaxDepth;
  context->maxoccurs = kSoapMaxItems;
  context->maxlength = kSoapMaxTextBytes;
  CallBound* bound = BoundOf(context);
  if (bound == nullptr && soap_register_plugin_arg(context, CreateBound, nullptr) == SOAP_OK) {
    bound = BoundOf(context);
  }
  if (bound != nullptr) bound->timeoutMs = timeoutMs;
}

void AbortSoapCalls(soap* context) {
  CallBound* bound = BoundOf(context);
  if (bound == nullptr) return;
  std::lock_guard<std::mutex> hold(bound->lock);
  bound->aborted = true;
  if (soap_valid_socket(bound->socket)) shutdown(bound->socket, SHUT_RDWR);
}

int CheckSoapEndpoint(soap* context, const std::string& url) {
  if (StartsWith(url, "http://") && url.size() > 7) return SOAP_OK;
  if (StartsWith(url, "https://") && url.size() > 8) {
    if (context->ctx == nullptr &&
        soap_ssl_client_context(context, SOAP_SSL_DEFAULT, nullptr, nullptr, nullptr, kCertificateFolder, nullptr)) {
      return context->error;
    }
    return SOAP_OK;
  }
  context->error = SOAP_TCP_ERROR;
  return SOAP_TCP_ERROR;
}

void EndSoapCall(soap* context) {
  soap_destroy(context);
  soap_end(context);
}

NetSettings CurrentNetSettings() {
  NetSettings settings;
  if (const JEX_Config* config = JEX_Config::Instance()) {
    settings.connectRetry = config->connectRetry;
    settings.connectDelayMs = config->connectDelay;
    settings.networkTimeoutMs = config->NetworkTimeoutNow();
  }
  return settings;
}
