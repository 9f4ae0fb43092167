// Log lines of the Direct3D back-end.
#include "render/d3d/d3d_log.h"

#include <cstdarg>
#include <cstdio>

#include "core/logger.h"

// Formats into a 512-byte buffer, cutting longer text, and hands the result on as an argument, so
// percent signs in it are not read again.
void LogD3D(uint32_t code, const char* module, const char* format, ...) {
  JEX_Logger* logger = JEX_Logger::Instance();
  if (logger == nullptr) return;
  char detail[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof(detail), format, args);
  va_end(args);
  logger->LogToFile(module, code, "%s", detail);
}
