// Log lines of the OpenGL back-end.
#include "render/gl/gl_log.h"

#include <cstdarg>
#include <cstdio>

#include "core/logger.h"

// Cuts text past 511 characters to fit the buffer, then passes it through "%s" so percent signs in
// it stay literal.
void LogRender(uint32_t code, const char* format, ...) {
  JEX_Logger* logger = JEX_Logger::Instance();
  if (logger == nullptr) return;
  char detail[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof(detail), format, args);
  va_end(args);
  logger->LogToFile("RenderEngine", code, "%s", detail);
}
