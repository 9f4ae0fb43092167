// Fuzz target: what a component client sends the server end of its connection. The input (after its first byte)
// is cut into frames by their length prefixes and written into a socket pair whose other end a server connection
// serves, as the local server serves an accepted client: creates, calls on the created object (run on the serving
// thread, one at a time), window bindings and the client's posts. When the first byte is odd the peer waits for
// the answer to each create and call before it sends on, as a client does; otherwise it sends all at once. Window
// handles the input names: kClientWindow and kHeldWindow (bound by another connection that stays open) are
// windows of the client; kOwnWindowMark in a client post stands for a window of ours inside kClientWindow.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "interfaces/engine_server.h"
#include "platform/com/frame.h"
#include "platform/com/method_table.h"
#include "platform/com/module.h"
#include "platform/com/server_connection.h"
#include "platform/com/wire.h"
#include "platform/window.h"

namespace {

using namespace platform;

constexpr uint32_t kClientWindow = 0x40000010;
constexpr uint32_t kHeldWindow = 0x40000020;
constexpr uint32_t kOwnWindowMark = 0xC11D0001;
// How long the peer waits for an answer before it sends on.
constexpr int kAnswerWaitMs = 5000;

// The created object: every method answers S_OK and writes nothing; it ends with its last reference.
class EngineObject final : public JEXEngineServerDispatch {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return m_refs.Add(); }
  uint32_t Release() override {
    const uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
  }
#define NOOP_METHOD(dispid, name, help, mark, ...) \
  HRESULT name(COM_FOR_EACH(COM_PARAM_TYPE, __VA_ARGS__)) override { return S_OK; }
  JEX_ENGINE_SERVER_METHODS(NOOP_METHOD)
#undef NOOP_METHOD

 private:
  RefCount m_refs;
};

class EngineFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    if (outer != nullptr) return E_INVALIDARG;
    if (iid != EngineServerInterface().iid) return E_NOINTERFACE;
    auto* engine = new EngineObject();  // its count starts at the one reference handed out
    *object = static_cast<IJEXEngineServer*>(engine);
    return S_OK;
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

LRESULT OwnWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

uint32_t ReadU32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Reads until the answer of a create or call arrives; false once the server has closed or stays silent.
bool WaitForAnswer(int fd, FrameParser& parser) {
  for (;;) {
    Frame frame;
    FrameParser::Result result;
    while ((result = parser.Next(frame)) == FrameParser::Result::Frame) {
      if (frame.kind == FrameKind::CreateReply || frame.kind == FrameKind::Reply) return true;
    }
    if (result == FrameParser::Result::Error) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kAnswerWaitMs) != 1) return false;
    uint8_t buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    parser.Feed(buffer, static_cast<size_t>(got));
  }
}

// The client's side: the input's frames in order, then the rest as it stands; then it reads until the server
// closes.
void RunPeer(int fd, std::vector<uint8_t> input, bool paced, HWND ownWindow) {
  FrameParser answers;
  size_t at = 0;
  bool open = true;
  while (open && input.size() - at >= kFrameLengthSize + kFrameHeadSize) {
    const uint32_t length = ReadU32(&input[at]);
    if (length < kFrameHeadSize || length > input.size() - at - kFrameLengthSize) break;
    uint8_t* frame = &input[at];
    const auto kind = static_cast<FrameKind>(frame[kFrameLengthSize]);
    uint8_t* body = frame + kFrameLengthSize + kFrameHeadSize;
    if (kind == FrameKind::ClientPost && length >= kFrameHeadSize + 4 && ReadU32(body) == kOwnWindowMark) {
      const uint32_t own = static_cast<uint32_t>(ownWindow);
      std::memcpy(body, &own, sizeof own);
    }
    at += kFrameLengthSize + length;
    open = SendAll(fd, frame, kFrameLengthSize + length);
    if (open && paced && (kind == FrameKind::Create || kind == FrameKind::Call)) open = WaitForAnswer(fd, answers);
  }
  if (open && at < input.size()) SendAll(fd, input.data() + at, input.size() - at);
  shutdown(fd, SHUT_WR);
  uint8_t sink[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, kAnswerWaitMs) == 1 && recv(fd, sink, sizeof sink, 0) > 0) {
  }
  close(fd);
}

struct Server {
  EngineFactory factory;
  HWND ownWindow = 0;
  int heldPeer = -1;
  std::shared_ptr<ServerConnection> held;
};

// Serves one connection until it has closed, its client driven by a thread of its own; the connection is kept
// when keep is set (its client end is returned in clientEnd, still open).
std::shared_ptr<ServerConnection> Serve(Server& server, std::vector<uint8_t> input, bool paced, bool keep,
                                        int* clientEnd) {
  ComModule& module = ComModule::Instance();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  auto connection = std::make_shared<ServerConnection>(ends[0], &server.factory, module);
  if (!connection->Start([keep, &module] {
        if (!keep) module.Quit();
      })) {
    std::abort();
  }
  if (keep) {
    // The held connection's client makes its calls and stays: served until it has its answers.
    std::thread client([fd = ends[1], input = std::move(input)]() mutable {
      FrameParser answers;
      for (size_t at = 0; at < input.size();) {
        const uint32_t length = ReadU32(&input[at]);
        SendAll(fd, &input[at], kFrameLengthSize + length);
        at += kFrameLengthSize + length;
        WaitForAnswer(fd, answers);
      }
      ComModule::Instance().Quit();
    });
    module.Serve();
    client.join();
    *clientEnd = ends[1];
    return connection;
  }
  std::thread client(RunPeer, ends[1], std::move(input), paced, server.ownWindow);
  module.Serve();
  client.join();
  connection->Join();
  return nullptr;
}

void AppendBody(std::vector<uint8_t>& out, FrameKind kind, uint32_t callId, const WireWriter& body) {
  AppendFrame(out, kind, callId, body.Bytes().data(), body.Bytes().size());
}

Server& TheServer() {
  static Server* server = [] {
    auto* made = new Server();
    CoRegisterInterface(EngineServerInterface());
    ComModule& module = ComModule::Instance();
    if (!module.AdoptMainThread()) std::abort();
    // The serving loop ends when each input's connection has closed, never for want of clients.
    module.SetGraceMs(24u * 3600 * 1000);
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = OwnWindowProcedure;
    windowClass.lpszClassName = "PomlyFuzzView";
    if (RegisterClassEx(windowClass) == 0) std::abort();
    made->ownWindow = CreateWindowEx(0, "PomlyFuzzView", "view", WS_CHILD | WS_VISIBLE, 0, 0, 16, 16, kClientWindow);
    if (made->ownWindow == 0) std::abort();
    // Another client that bound kHeldWindow and stays connected.
    std::vector<uint8_t> calls;
    WireWriter iid;
    iid.PutGuid(EngineServerInterface().iid);
    AppendBody(calls, FrameKind::Create, 0, iid);
    WireWriter bind;  // RegisterWindow(kHeldWindow, 16, 16, mode 0)
    for (uint32_t value : {1001u, kHeldWindow, 16u, 16u}) bind.PutU32(value);
    bind.PutU8(0);
    AppendBody(calls, FrameKind::Call, 1, bind);
    made->held = Serve(*made, std::move(calls), true, true, &made->heldPeer);
    return made;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  Server& server = TheServer();
  if (size == 0) return 0;
  Serve(server, std::vector<uint8_t>(data + 1, data + size), (data[0] & 1) != 0, false, nullptr);
  return 0;
}
