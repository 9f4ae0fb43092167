// Fuzz target: what a component client sends the server end of its connection. The input (after its first byte)
// is cut into frames by their length prefixes and written into a socket pair whose other end a server connection
// serves, as the local server serves an accepted client: creates, calls on the created object (run on the serving
// thread, one at a time), window bindings and the client's posts. When the first byte is odd the peer waits for
// the answer to each create and call before it sends on, as a client does; otherwise it sends all at once.
// The client is a second process (a child made once) that reserves two window handles as a client does and makes
// each connection's socket pair, so the server sees it as the peer and its handles as the peer's own. Marks in
// the input stand for them, in a call's window argument and in a client post's window: kClientWindow and
// kHeldWindow (bound by another connection of the client that stays open); kOwnWindowMark stands for a window of
// ours inside the client window.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
#include "platform/window_handles.h"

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

// A call made again while a signal (the harness's timer) interrupts it.
template <typename Call>
ssize_t Uninterrupted(Call call) {
  for (;;) {
    const ssize_t result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The client's process: reserves the client's two windows as a client does, then makes a connected socket pair
// for every byte the fuzzing process sends and hands both ends over; it ends with the fuzzing process.
class ClientProcess {
 public:
  void Start() {
    int control[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) std::abort();
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      close(control[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      RunChild(control[1]);  // never returns
    }
    close(control[1]);
    m_control = control[0];
    uint32_t handles[2];
    if (Uninterrupted([&] { return recv(m_control, handles, sizeof handles, 0); }) !=
            static_cast<ssize_t>(sizeof handles) ||
        handles[0] == 0 ||
        handles[1] == 0) {
      std::abort();
    }
    clientWindow = handles[0];
    heldWindow = handles[1];
  }

  // A connected pair made by the client's process: ends[0] for the server, ends[1] for the client's side.
  void MakePair(int ends[2]) const {
    const char ask = 1;
    if (Uninterrupted([&] { return send(m_control, &ask, 1, MSG_NOSIGNAL); }) != 1) std::abort();
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    if (Uninterrupted([&] { return recvmsg(m_control, &message, MSG_CMSG_CLOEXEC); }) != 1) std::abort();
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(2 * sizeof(int))) {
      std::abort();
    }
    std::memcpy(ends, CMSG_DATA(header), 2 * sizeof(int));
  }

  uint32_t clientWindow = 0;
  uint32_t heldWindow = 0;

 private:
  [[noreturn]] static void RunChild(int control) {
    const uint32_t handles[2] = {AllocateWindowHandle(), AllocateWindowHandle()};
    if (Uninterrupted([&] { return send(control, handles, sizeof handles, MSG_NOSIGNAL); }) !=
        static_cast<ssize_t>(sizeof handles)) {
      _exit(1);
    }
    for (;;) {
      char ask = 0;
      if (Uninterrupted([&] { return recv(control, &ask, 1, 0); }) != 1) _exit(0);
      int ends[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) _exit(1);
      iovec part{&ask, 1};
      alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = space;
      message.msg_controllen = sizeof space;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(2 * sizeof(int));
      std::memcpy(CMSG_DATA(header), ends, sizeof ends);
      const bool sent = Uninterrupted([&] { return sendmsg(control, &message, MSG_NOSIGNAL); }) == 1;
      close(ends[0]);
      close(ends[1]);
      if (!sent) _exit(1);
    }
  }

  int m_control = -1;
};

ClientProcess& Client() {
  static ClientProcess client;
  return client;
}

// The window a mark in the input stands for; any other value as it is.
uint32_t Unmark(uint32_t value, HWND ownWindow) {
  if (value == kClientWindow) return Client().clientWindow;
  if (value == kHeldWindow) return Client().heldWindow;
  if (value == kOwnWindowMark) return static_cast<uint32_t>(ownWindow);
  return value;
}

void UnmarkAt(uint8_t* at, HWND ownWindow) {
  const uint32_t value = Unmark(ReadU32(at), ownWindow);
  std::memcpy(at, &value, sizeof value);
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
    if (kind == FrameKind::ClientPost && length >= kFrameHeadSize + 4) UnmarkAt(body, ownWindow);
    if (kind == FrameKind::Call && length >= kFrameHeadSize + 8) UnmarkAt(body + 4, ownWindow);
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
  Client().MakePair(ends);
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
    // Before any thread of ours is made: the child runs nothing that another thread could hold a lock of.
    Client().Start();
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
    made->ownWindow =
        CreateWindowEx(0, "PomlyFuzzView", "view", WS_CHILD | WS_VISIBLE, 0, 0, 16, 16, Client().clientWindow);
    if (made->ownWindow == 0) std::abort();
    // Another client that bound kHeldWindow and stays connected.
    std::vector<uint8_t> calls;
    WireWriter iid;
    iid.PutGuid(EngineServerInterface().iid);
    AppendBody(calls, FrameKind::Create, 0, iid);
    WireWriter bind;  // RegisterWindow(kHeldWindow, 16, 16, mode 0)
    for (uint32_t value : {1001u, Client().heldWindow, 16u, 16u}) bind.PutU32(value);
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
