// Log lines of the OpenGL back-end: module "RenderEngine", into the main log file.
#pragma once

#include <cstdint>

void LogRender(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
