// Where the loader posts error events for the clients' windows.
#include "loader/error_event_sink.h"

#include <atomic>

namespace {

std::atomic<JEX_IErrorEventSink*> g_sink{nullptr};

}  // namespace

void SetErrorEventSink(JEX_IErrorEventSink* sink) { g_sink.store(sink); }

void PostLoaderErrorEvent(uint32_t code, const std::string& detail) {
  if (JEX_IErrorEventSink* sink = g_sink.load()) sink->PostErrorEvent(code, detail);
}
