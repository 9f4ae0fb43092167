// Log lines of the Direct3D back-end.
#pragma once

#include <cstdint>

// One line to the log file under the module's name.
void LogD3D(uint32_t code, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));
