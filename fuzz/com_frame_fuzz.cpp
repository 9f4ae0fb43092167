// Fuzz target: bytes from a component peer cut into frames; a create frame's IID is read as the server reads it,
// and each call frame runs its method's stub on a no-op object.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "interfaces/engine_server.h"
#include "platform/com/frame.h"
#include "platform/com/wire.h"

namespace {

using namespace platform;

// What a server object is to the stubs: every method answers S_OK and writes nothing.
class NoOpEngine final : public JEXEngineServerDispatch {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
#define NOOP_METHOD(dispid, name, help, mark, ...) \
  HRESULT name(COM_FOR_EACH(COM_PARAM_TYPE, __VA_ARGS__)) override { return S_OK; }
  JEX_ENGINE_SERVER_METHODS(NOOP_METHOD)
#undef NOOP_METHOD
};

// The body read as a run of strings, as a hostile argument list would be.
void ReadStrings(const Frame& frame) {
  WireReader r(frame.body.data(), frame.body.size());
  BSTR text = nullptr;
  while (r.GetBstr(text)) SysFreeString(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static NoOpEngine engine;
  const InterfaceDesc& desc = EngineServerInterface();
  FrameParser parser;
  // The first byte chooses the pieces the stream arrives in, as a socket may cut it anywhere.
  const size_t piece = size == 0 ? 1 : (data[0] % 16) + 1;
  Frame frame;
  for (size_t at = size == 0 ? 0 : 1; at < size; at += piece) {
    parser.Feed(data + at, std::min(piece, size - at));
    FrameParser::Result result;
    while ((result = parser.Next(frame)) == FrameParser::Result::Frame) {
      WireReader r(frame.body.data(), frame.body.size());
      uint32_t dispid = 0;
      IID iid;
      // The server's reading of the first frame: the IID wanted, nothing after it.
      if (frame.kind == FrameKind::Create && r.GetGuid(iid) && r.AtEnd()) (void)FindInterface(iid);
      if (frame.kind == FrameKind::Call && r.GetU32(dispid)) {
        if (const MethodInfo* method = FindMethod(desc, static_cast<DISPID>(dispid))) {
          WireWriter out;
          method->stub(static_cast<IJEXEngineServer*>(&engine), r, out);
        }
      }
      ReadStrings(frame);
    }
    if (result == FrameParser::Result::Error) break;
  }
  return 0;
}
