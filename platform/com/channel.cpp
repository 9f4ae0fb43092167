// Client connections: the create exchange, calls with their replies, and posts handed to local windows.
#include "platform/com/channel.h"

#include <system_error>

#include "platform/com/unix_socket.h"
#include "platform/com/wire.h"
#include "platform/message_queue.h"
#include "platform/pointer_routing.h"
#include "platform/window.h"

namespace platform {

namespace {

// How long a connection whose Create could not be sent is still read for the answer a refusing server left there
// (it is there already, or the server is gone).
constexpr uint32_t kRefusalReadMs = 100;

// A server makes one window inside each of ours; this bounds what a server that says otherwise can make us keep.
constexpr size_t kMaxChildRoutes = 256;

uint32_t FirstU32(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return 0;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The HRESULT at the head of a reply body; E_FAIL when there is none.
HRESULT ReplyResult(const std::vector<uint8_t>& reply) {
  return reply.size() >= 4 ? static_cast<HRESULT>(FirstU32(reply)) : E_FAIL;
}

}  // namespace

ComChannel::ComChannel(int fd) : m_fd(fd) {}

ComChannel::~ComChannel() {
  Close();
  com_socket::Close(m_fd);
}

bool ComChannel::ReadFrame(Frame& frame, Clock::time_point deadline, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  uint8_t buffer[4096];
  for (;;) {
    switch (m_parser.Next(frame)) {
      case FrameParser::Result::Frame: return true;
      case FrameParser::Result::Error: return false;
      case FrameParser::Result::NeedMore: break;
    }
    int waitMs = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        if (timedOut != nullptr) *timedOut = true;
        return false;
      }
      waitMs = static_cast<int>(left);
    }
    bool woke = false;
    if (com_socket::PollSocket(m_fd, false, -1, waitMs, woke) == 0) continue;
    const int64_t got = com_socket::ReceiveNow(m_fd, buffer, sizeof(buffer));
    if (got == com_socket::kNothingYet) continue;
    if (got <= 0) return false;
    m_parser.Feed(buffer, static_cast<size_t>(got));
  }
}

HRESULT ComChannel::Open(int fd, REFIID iid, uint32_t timeoutMs, std::shared_ptr<ComChannel>& channel) {
  std::shared_ptr<ComChannel> opened(new ComChannel(fd));
  WireWriter body;
  body.PutGuid(iid);
  std::vector<uint8_t> bytes;
  AppendFrame(bytes, FrameKind::Create, 0, body.Bytes().data(), body.Bytes().size());
  // A server that refuses the connection answers and closes it at once, maybe before the Create got there: its
  // answer is read all the same.
  const bool sent = com_socket::SendAll(fd, bytes.data(), bytes.size());
  // A server that has stopped accepting leaves the connection in its backlog: the wait for it is bounded.
  Frame reply;
  bool timedOut = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(sent ? timeoutMs : kRefusalReadMs);
  if (!opened->ReadFrame(reply, deadline, &timedOut)) return timedOut && sent ? RPC_E_TIMEOUT : RPC_E_DISCONNECTED;
  WireReader r(reply.body.data(), reply.body.size());
  int32_t hr = 0;
  if (reply.kind != FrameKind::CreateReply || !r.GetI32(hr) || !r.AtEnd()) return RPC_E_INVALID_DATA;
  if (FAILED(hr)) return hr;
  opened->m_self = opened;
  try {
    opened->m_reader = std::thread([raw = opened.get()] { raw->ReaderLoop(); });
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;  // no thread to be had here: the connection is closed, and the server lets its object go
  }
  channel = std::move(opened);
  return S_OK;
}

HRESULT ComChannel::Call(DISPID dispid, BindMark mark, const std::vector<uint8_t>& args,
                         std::vector<uint8_t>& reply) {
  std::lock_guard<std::mutex> callLock(m_callMutex);
  const uint32_t handle = mark == BindMark::None ? 0 : FirstU32(args);
  uint32_t callId = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dropped) return FAILED(m_endedWith) ? m_endedWith : RPC_E_DISCONNECTED;
    callId = m_nextCallId++;
    if (m_nextCallId == 0) m_nextCallId = 1;
    m_pendingCall = callId;
    m_replyReady = false;
    if (mark == BindMark::BindWindow) m_boundWindows.insert(handle);
  }
  WireWriter body;
  body.PutU32(static_cast<uint32_t>(dispid));
  body.PutBytes(args.data(), args.size());
  std::vector<uint8_t> bytes;
  // A call that cannot be framed is not sent. One whose send fails finds the connection ended by the server:
  // what the server sent before, its reason for ending it maybe, is read below up to the end.
  if (AppendFrame(bytes, FrameKind::Call, callId, body.Bytes().data(), body.Bytes().size())) {
    std::lock_guard<std::mutex> sendLock(m_sendMutex);
    com_socket::SendAll(m_fd, bytes.data(), bytes.size());
  } else {
    Drop();
  }
  // This thread reads the reply itself (and any posts before it), so the reply wakes the caller directly. The
  // reader thread may go on waiting on the socket meanwhile; only a read it has begun is waited for.
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_callerReading = true;
    m_changed.wait(lock, [this] { return !m_readerReading || m_dropped; });
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_replyReady || m_dropped) break;
    }
    Frame frame;
    if (!ReadFrame(frame) || !Handle(frame)) Drop();
  }
  bool replied = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    replied = m_replyReady;
    // Decided before the posts below are handled, so that none reaches a window the answer let go.
    const bool letGo = replied ? mark == BindMark::UnbindWindow ||
                                     (mark == BindMark::BindWindow && FAILED(ReplyResult(m_reply)))
                               : mark == BindMark::BindWindow;
    if (letGo) m_boundWindows.erase(handle);
  }
  // The read that brought the reply may have brought posts sent after it. They are handled now: the reader
  // thread waits on the socket, not on bytes already taken from it, and would leave them there until more came.
  if (replied && !HandleBuffered()) Drop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callerReading = false;
  m_pendingCall = 0;
  m_changed.notify_all();
  if (!m_replyReady) return FAILED(m_endedWith) ? m_endedWith : RPC_E_DISCONNECTED;
  reply = std::move(m_reply);
  m_replyReady = false;
  return S_OK;
}

bool ComChannel::Handle(Frame& frame) {
  if (frame.kind == FrameKind::Post) {
    DeliverPost(frame);
    return true;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // A reply to no call: the server ends the connection and says why. It lives and refused this connection (gave
  // it up for another client when full), and every call from now on fails with that reason.
  if (frame.kind == FrameKind::Reply && frame.callId == 0) {
    WireReader r(frame.body.data(), frame.body.size());
    int32_t reason = 0;
    if (r.GetI32(reason) && r.AtEnd() && FAILED(reason)) m_endedWith = reason;
    return false;
  }
  // A reply nobody waits for, or any other kind, means the server does not follow the protocol.
  if (frame.kind != FrameKind::Reply || frame.callId == 0 || frame.callId != m_pendingCall || m_replyReady) {
    return false;
  }
  m_reply = std::move(frame.body);
  m_replyReady = true;
  m_changed.notify_all();
  return true;
}

bool ComChannel::ReadAvailable() {
  uint8_t buffer[4096];
  // A call may have taken what woke the reader; then there is nothing to read, and nothing to wait for here.
  const int64_t got = com_socket::ReceiveNow(m_fd, buffer, sizeof(buffer));
  if (got == com_socket::kNothingYet) return true;
  if (got <= 0) return false;
  m_parser.Feed(buffer, static_cast<size_t>(got));
  return HandleBuffered();
}

bool ComChannel::HandleBuffered() {
  Frame frame;
  for (;;) {
    switch (m_parser.Next(frame)) {
      case FrameParser::Result::NeedMore: return true;
      case FrameParser::Result::Error: return false;
      case FrameParser::Result::Frame:
        if (!Handle(frame)) return false;
        break;
    }
  }
}

void ComChannel::ReaderLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_dropped || !m_callerReading; });
      if (m_dropped) break;
    }
    bool woke = false;
    const uint32_t bits = com_socket::PollSocket(m_fd, false, -1, -1, woke);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_dropped) break;
      if (m_callerReading) continue;  // a call began meanwhile; its thread reads what came
      m_readerReading = true;
    }
    const bool healthy = (bits & (com_socket::kReadable | com_socket::kHangUp)) == 0 || ReadAvailable();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_readerReading = false;
      m_changed.notify_all();
    }
    if (!healthy) break;
  }
  Drop();
  // The server has gone (or was let go): the windows it made inside ours are out of reach from now on.
  RemoveChildRoutes();
}

void ComChannel::DeliverPost(const Frame& frame) {
  MSG msg;
  if (!DecodePostBody(frame.body, &msg)) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_boundWindows.count(msg.hwnd) == 0) return;
  }
  // A window the server made inside ours is reached back through this connection: its route is there before
  // our window hears of it (its place, size and visibility come first, then its creation), and goes when the
  // server says the window is gone or the connection ends.
  const bool created = msg.message == WM_PARENTNOTIFY && LOWORD(msg.wParam) == WM_CREATE;
  const bool placed = msg.message == kChildPlacedMessage || msg.message == kChildSizedMessage ||
                      msg.message == kChildShownMessage;
  const HWND child = static_cast<HWND>(created ? msg.lParam : msg.wParam);
  if ((created || placed) && child > 1 && !IsWindow(child)) {
    bool added = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      added = !m_dropped && m_childRoutes.size() < kMaxChildRoutes && m_childRoutes.insert(child).second;
    }
    if (added) {
      std::weak_ptr<ComChannel> weak = m_self;
      SetWindowRoute(child, [weak](const MSG& input) {
        std::shared_ptr<ComChannel> channel = weak.lock();
        return channel != nullptr && channel->PostToServer(input);
      });
      // The connection may have ended meanwhile and let its routes go before this one was set.
      bool stale = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        stale = m_childRoutes.count(child) == 0;
      }
      if (stale) RemoveWindowRoute(child);
    }
  } else if (msg.message == WM_PARENTNOTIFY && LOWORD(msg.wParam) == WM_DESTROY) {
    bool removed = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      removed = m_childRoutes.erase(static_cast<HWND>(msg.lParam)) != 0;
    }
    if (removed) RemoveWindowRoute(static_cast<HWND>(msg.lParam));
  }
  PostMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool ComChannel::PostToServer(const MSG& msg) {
  if (!IsInputFromParentProcess(msg.message)) return false;
  const std::vector<uint8_t> bytes = EncodePostFrame(FrameKind::ClientPost, msg);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dropped) return false;
  }
  std::lock_guard<std::mutex> sendLock(m_sendMutex);
  return com_socket::SendAll(m_fd, bytes.data(), bytes.size());
}

void ComChannel::RemoveChildRoutes() {
  std::set<uint32_t> routes;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    routes.swap(m_childRoutes);
  }
  for (uint32_t child : routes) RemoveWindowRoute(child);
}

void ComChannel::Drop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_dropped) {
    m_dropped = true;
    com_socket::Shutdown(m_fd);
  }
  m_changed.notify_all();
}

void ComChannel::Close() {
  Drop();
  RemoveChildRoutes();
  if (m_reader.joinable()) {
    if (m_reader.get_id() == std::this_thread::get_id()) {
      m_reader.detach();
    } else {
      m_reader.join();
    }
  }
}

bool ComChannel::Connected() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_dropped;
}

}  // namespace platform
