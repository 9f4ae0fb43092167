// Binding the engine's component class as a page's client does, for the tests that run the engine program.
#pragma once

#include <gtest/gtest.h>

#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"

namespace server_test {

// The engine's interface, started when nobody serves it; nullptr when the class or the engine cannot be had.
inline IJEXEngineServer* TryBindEngine() {
  platform::CLSID clsid;
  if (platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid) != platform::S_OK) return nullptr;
  IJEXEngineServer* engine = nullptr;
  if (platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                                 reinterpret_cast<void**>(&engine)) != platform::S_OK) {
    return nullptr;
  }
  return engine;
}

// The same for a test that needs it: not getting it is a failure of the test.
inline IJEXEngineServer* BindEngine() {
  IJEXEngineServer* engine = TryBindEngine();
  EXPECT_NE(engine, nullptr) << "the engine's class could not be bound";
  return engine;
}

}  // namespace server_test
