// Where the loader and the network clients post error and status events for the clients' windows.
#include "core/error_event_sink.h"

#include <atomic>

namespace {

// Holds one process-wide sink pointer, through which the Post functions forward their events, and
// a separate per-thread pointer to the innermost asker. The two do not meet here: a sink that
// wants the asker calls CurrentErrorAsker on the posting thread.
std::atomic<JEX_IErrorEventSink*> g_sink{nullptr};
thread_local const ErrorAsker* t_asker = nullptr;

}  // namespace

// m_previous takes the outer asker before t_asker is overwritten; the destructor puts it back, so
// scopes must end in reverse order on the thread that opened them.
ScopedErrorAsker::ScopedErrorAsker(ErrorAsker asker) : m_asker(asker), m_previous(t_asker) { t_asker = &m_asker; }

ScopedErrorAsker::~ScopedErrorAsker() { t_asker = m_previous; }

const ErrorAsker* CurrentErrorAsker() { return t_asker; }

void SetErrorEventSink(JEX_IErrorEventSink* sink) { g_sink.store(sink); }

void PostSinkErrorEvent(uint32_t code, const std::string& detail) {
  if (JEX_IErrorEventSink* sink = g_sink.load()) sink->PostErrorEvent(code, detail);
}

void PostSinkStationErrorEvent(uint32_t station, uint32_t code, const std::string& detail) {
  if (JEX_IErrorEventSink* sink = g_sink.load()) sink->PostStationErrorEvent(station, code, detail);
}

void PostSinkStatusEvent(uint32_t code, const std::string& text) {
  if (JEX_IErrorEventSink* sink = g_sink.load()) sink->PostStatusEvent(code, text);
}

void PostSinkStatusEventTo(const std::vector<uint32_t>& clientWindows, uint32_t code, const std::string& text) {
  if (JEX_IErrorEventSink* sink = g_sink.load()) sink->PostStatusEventTo(clientWindows, code, text);
}

void RestoreSinkTrayIcon() {
  if (JEX_IErrorEventSink* sink = g_sink.load()) sink->RestoreTrayIcon();
}
