// Classes only the component tests use.
#pragma once

#include "platform/com/guid.h"

// Served in process by the test library.
constexpr platform::CLSID kTestInprocClsid{0x5D0C2E61, 0x8A47, 0x4F3B, {0x9E, 0x21, 0x6C, 0x3A, 0x70, 0x14, 0xB2, 0x9D}};
