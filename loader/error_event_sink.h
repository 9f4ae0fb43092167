// Where the loader posts error events for the clients' windows: a sink that the engine installs at start-up.
#pragma once

#include <cstdint>
#include <string>

// The engine implements this and posts each event as its error message (code, the code's text, detail) to every
// render window. The loader sits below the engine and only ever sees this interface.
class JEX_IErrorEventSink {
 public:
  virtual ~JEX_IErrorEventSink() = default;
  virtual void PostErrorEvent(uint32_t code, const std::string& detail) = 0;
};

// Installs the process-wide sink (null removes it). The sink must outlive every loader call made while installed.
void SetErrorEventSink(JEX_IErrorEventSink* sink);

// Posts through the installed sink; does nothing while there is none (tools and tests without an engine).
void PostLoaderErrorEvent(uint32_t code, const std::string& detail);
