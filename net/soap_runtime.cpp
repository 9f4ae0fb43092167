// What every SOAP client context of the engine shares: bounded answers, time-outs and the check of endpoint URLs.
#include "net/soap_runtime.h"

#include <algorithm>
#include <string_view>

#include "core/config.h"
#include "stdsoap2.h"

namespace {

constexpr uint32_t kDefaultTimeoutMs = 10000;
constexpr const char* kCertificateFolder = "/etc/ssl/certs";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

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
