// Server connections: frames in, calls to the main thread, replies and posts out, closing.
#include "platform/com/server_connection.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/com/class_objects.h"
#include "platform/com/module.h"
#include "platform/com/unix_socket.h"
#include "platform/com/wire.h"
#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/pointer_routing.h"
#include "platform/window.h"
#include "platform/window_handles.h"

namespace platform {

namespace {

std::vector<uint8_t> EncodeFrame(FrameKind kind, uint32_t callId, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kFrameLengthSize + kFrameHeadSize + body.size());
  AppendFrame(bytes, kind, callId, body.data(), body.size());
  return bytes;
}

IUnknown* AsUnknown(void* object) { return reinterpret_cast<IUnknown*>(object); }

// A method whose first argument is a client window acts on that window.
bool NamesWindow(const MethodInfo& method) {
  return method.mark != BindMark::None || (method.paramCount != 0 && method.params[0].dir == ParamDir::In &&
                                           method.params[0].type == WireType::OLE_HANDLE);
}

// A connection whose frame buffer grew past this hands the freed memory back to the system when it ends, so
// that peers that announced large frames leave nothing behind.
constexpr size_t kTrimAfterBytes = 1u << 20;

// A peer that has not sent its Create frame within this time is dropped: connections that never begin would
// hold every slot of the server.
constexpr auto kCreateTimeout = std::chrono::seconds(5);
// How long a connection that ends with an answer waits for its peer to take it.
constexpr auto kEndingSendTime = std::chrono::seconds(1);

// Bytes of frames all connections hold together past their floors (see kMaxBufferedBytes).
std::atomic<size_t> g_bufferedBytes{0};

// How often a connection whose input waits for the main thread looks again whether it may read.
constexpr int kPausedPollMs = 10;
// How often a connection waiting for room looks again without being woken (it is woken when it is the one to be
// served next and room comes free; this only covers what that misses).
constexpr int kRoomPollMs = 250;
// The frame times in force (see SetFrameTimes).
std::atomic<uint32_t> g_frameTimeoutMs{kFrameTimeoutMs};
std::atomic<uint32_t> g_frameTimePerMiBMs{kFrameTimePerMiBMs};
std::atomic<bool> g_loggedStalledFrame{false};
// A connection holding room past its floor for a frame still coming gives it up when less than kStallBytes of the
// frame came in kStallTime while it could read and another connection waits for room; it looks every kStallPollMs.
constexpr auto kStallTime = std::chrono::seconds(1);
constexpr uint64_t kStallBytes = 64 * 1024;
constexpr int kStallPollMs = 250;
std::atomic<bool> g_loggedStallGiveUp{false};
// The most one read takes of the rest of a frame (about what a socket holds).
constexpr size_t kReadIntoParserBytes = 256 * 1024;

// Wakes the connection to be served next, if one waits for room (room has come free).
void RoomGivenBack();
// Whether a connection waits for room.
bool RoomWanted();

// Whole seconds, or seconds with their tenths below 10 s ("0.5").
std::string SecondsText(uint32_t ms) {
  if (ms % 1000 == 0 || ms >= 10000) return std::to_string(ms / 1000);
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}

// The heap a queued frame takes: its block as the allocator rounds it (a head of 8 bytes, steps of 16, 32 at the
// least) and its place in the queue.
size_t OutboundCost(const std::vector<uint8_t>& bytes) {
  return sizeof(std::vector<uint8_t>) + std::max<size_t>(32, (bytes.capacity() + 8 + 15) & ~size_t{15});
}

// What the queues of all connections take past their floors (see kMaxOutboundInEngine), and the connections whose
// queues do. The lock is taken after a connection's m_outMutex and before any connection's m_fdMutex.
struct OutboundHolder {
  ServerConnection* connection;  // taken out of the map before the connection goes (its socket's release)
  size_t counted;
};
std::mutex g_outboundMutex;
std::map<uint64_t, OutboundHolder> g_outboundHolders;
std::atomic<size_t> g_outboundBytes{0};  // written under g_outboundMutex
bool g_outboundBurst = false;            // under g_outboundMutex: connections are given up for the bound

}  // namespace

// What one connection holds of frames: its parser's room and its whole frame until the call has run. What is past
// its floor counts against the bound in all and for its process.
class BufferAccount {
 public:
  explicit BufferAccount(std::shared_ptr<PeerProcessShare> share) : m_share(std::move(share)) {}
  BufferAccount(const BufferAccount&) = delete;
  BufferAccount& operator=(const BufferAccount&) = delete;

  void Add(size_t bytes) {
    const size_t before = m_held.fetch_add(bytes);
    Settle(before, before + bytes);
  }
  void Remove(size_t bytes) {
    const size_t before = m_held.fetch_sub(bytes);
    Settle(before, before - bytes);
  }
  // What `bytes` more would take of the bound (past the floor).
  size_t PastFloorWith(size_t bytes) const {
    const size_t held = m_held.load();
    return PastFloor(held + bytes) - PastFloor(held);
  }
  const std::shared_ptr<PeerProcessShare>& Share() const { return m_share; }

 private:
  static size_t PastFloor(size_t held) { return held > kFreeBufferBytes ? held - kFreeBufferBytes : 0; }
  // Every change of the connection's bytes is settled from the value it changed, so the sums stay exact
  // whichever thread changes them.
  void Settle(size_t before, size_t after) {
    const size_t from = PastFloor(before);
    const size_t to = PastFloor(after);
    if (to > from) {
      g_bufferedBytes.fetch_add(to - from);
      m_share->bufferedBytes.fetch_add(to - from);
    } else if (from > to) {
      g_bufferedBytes.fetch_sub(from - to);
      m_share->bufferedBytes.fetch_sub(from - to);
      RoomGivenBack();
    }
  }

  std::atomic<size_t> m_held{0};
  const std::shared_ptr<PeerProcessShare> m_share;
};

namespace {

// A whole frame's bytes, counted until its call has run and it is let go.
class HeldFrameBytes {
 public:
  HeldFrameBytes(std::shared_ptr<BufferAccount> account, size_t bytes) : m_account(std::move(account)), m_bytes(bytes) {
    m_account->Add(m_bytes);
  }
  ~HeldFrameBytes() { m_account->Remove(m_bytes); }
  HeldFrameBytes(const HeldFrameBytes&) = delete;
  HeldFrameBytes& operator=(const HeldFrameBytes&) = delete;

 private:
  const std::shared_ptr<BufferAccount> m_account;
  const size_t m_bytes;
};

// The connections waiting for room past their floor. Room that comes free goes first to a connection of the
// process that holds the least of the bound, and among the connections of one process in the order they began to
// wait: however many connections one process holds room with or waits with, a call of another process that waits
// is served as soon as room comes. The one to be served is chosen again each time it asks, and kept apart so that
// the others look without the lock; it is woken when it is chosen and when room comes free, the others sleep.
struct RoomWaiter {
  uint64_t serial;
  std::shared_ptr<PeerProcessShare> share;
  int wake;  // the connection's wake event, open while it is in the line
};
std::mutex g_roomMutex;
std::vector<RoomWaiter> g_roomWaiters;  // in the order they began to wait
std::atomic<uint64_t> g_nextRoomWaiter{0};

// Makes `serial` the one to be served next and wakes it when that is news to it (g_roomMutex held).
void SetNextRoomWaiterLocked(uint64_t serial, uint64_t asking) {
  if (g_nextRoomWaiter.exchange(serial) == serial || serial == 0 || serial == asking) return;
  for (const RoomWaiter& waiter : g_roomWaiters) {
    if (waiter.serial == serial) com_socket::SignalWake(waiter.wake);
  }
}

bool RoomWanted() { return g_nextRoomWaiter.load() != 0; }

void RoomGivenBack() {
  if (g_nextRoomWaiter.load() == 0) return;
  std::lock_guard<std::mutex> lock(g_roomMutex);
  for (const RoomWaiter& waiter : g_roomWaiters) {
    if (waiter.serial == g_nextRoomWaiter.load()) com_socket::SignalWake(waiter.wake);
  }
}

// The waiter to be served next (g_roomMutex held; the line is not empty).
uint64_t ChooseRoomWaiter() {
  const RoomWaiter* chosen = &g_roomWaiters.front();
  size_t least = chosen->share->bufferedBytes.load();
  for (const RoomWaiter& waiter : g_roomWaiters) {
    const size_t held = waiter.share->bufferedBytes.load();
    if (held < least) {
      least = held;
      chosen = &waiter;
    }
  }
  return chosen->serial;
}

void LeaveRoomLineLocked(uint64_t serial) {
  std::erase_if(g_roomWaiters, [&](const RoomWaiter& waiter) { return waiter.serial == serial; });
  SetNextRoomWaiterLocked(g_roomWaiters.empty() ? 0 : ChooseRoomWaiter(), serial);
}

// A connection that waits for room (`waiting`, its I/O thread's own flag) leaves the line.
void LeaveRoomLine(uint64_t serial, bool& waiting) {
  if (!waiting) return;
  std::lock_guard<std::mutex> lock(g_roomMutex);
  LeaveRoomLineLocked(serial);
  waiting = false;
}

// Takes `growth` more bytes for a connection; false (nothing taken) when what it takes past the connection's floor
// would pass the bound or another waiting connection is to be served first: the connection then waits in line.
// Within its floor a connection always gets them.
bool ReserveBufferBytes(uint64_t serial, int wake, BufferAccount& account, bool& waiting, size_t growth) {
  const size_t past = account.PastFloorWith(growth);
  if (past == 0) {
    LeaveRoomLine(serial, waiting);
    account.Add(growth);
    return true;
  }
  if (waiting && g_nextRoomWaiter.load() != serial) return false;
  std::lock_guard<std::mutex> lock(g_roomMutex);
  if (!waiting) {
    if (g_roomWaiters.empty() && g_bufferedBytes.load() + past <= kMaxBufferedBytes) {
      account.Add(growth);
      return true;
    }
    g_roomWaiters.push_back({serial, account.Share(), wake});
    waiting = true;
  }
  // What the processes hold has changed since the choice was made.
  const uint64_t next = ChooseRoomWaiter();
  SetNextRoomWaiterLocked(next, serial);
  if (next != serial || g_bufferedBytes.load() + past > kMaxBufferedBytes) return false;
  account.Add(growth);
  LeaveRoomLineLocked(serial);
  waiting = false;
  return true;
}

// The shares of the client processes that have a connection.
std::mutex g_sharesMutex;
std::map<int32_t, std::weak_ptr<PeerProcessShare>> g_shares;
size_t g_sharesPruneAt = 64;  // under g_sharesMutex

// Lines about peers that are dropped: each is written when a burst of drops begins, not once per peer.
std::atomic<bool> g_loggedCreateTimeout{false};
std::atomic<bool> g_loggedBufferBound{false};

struct OffMainMethod {
  IID iid;
  DISPID dispid;
};
std::mutex g_offMainMutex;
std::vector<OffMainMethod> g_offMain;

bool ServedOffMainThread(const InterfaceDesc* desc, DISPID dispid) {
  if (desc == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_offMainMutex);
  return std::any_of(g_offMain.begin(), g_offMain.end(),
                     [&](const OffMainMethod& m) { return m.dispid == dispid && m.iid == desc->iid; });
}

std::atomic<uint64_t> g_nextSerial{1};
// Connections whose descriptors are open, and the binding calls held through connections past each one's first
// (each makes a window of the server's; each connection counts the room of its first from the start).
std::atomic<uint64_t> g_connectionsWithDescriptors{0};
std::atomic<uint64_t> g_windowsPastFirst{0};
std::atomic<uint32_t> g_maxBindings{kDefaultMaxBindings};
uint32_t g_allBindings = 0;  // main thread only: binding calls not yet matched, over all connections

// The most bindings any process other than the one given holds (main thread).
uint32_t MostBindingsOfOthers(const PeerProcessShare& except) {
  std::lock_guard<std::mutex> lock(g_sharesMutex);
  uint32_t most = 0;
  for (const auto& [process, weak] : g_shares) {
    const std::shared_ptr<PeerProcessShare> share = weak.lock();
    if (share && share.get() != &except) most = std::max(most, share->bindings);
  }
  return most;
}
// Input of every connection posted and not yet taken by the main thread, and the button messages among it.
std::atomic<uint32_t> g_waitingPosts{0};
std::atomic<uint32_t> g_waitingButtons{0};
thread_local uint64_t t_currentCaller = 0;
thread_local int32_t t_currentProcess = 0;
thread_local ServerConnection* t_currentConnection = nullptr;
// Button messages refused for the bound of all connections, in the burst going on (main thread's calls).
std::atomic<bool> g_buttonBurst{false};
std::atomic<uint32_t> g_refusedButtons{0};

bool IsButtonMessage(UINT message) { return message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK; }

// Whether no process holds more waiting button messages than the one given (any thread).
bool HoldsMostButtons(const PeerProcessShare& share) {
  const uint32_t mine = share.waitingButtons.load();
  std::lock_guard<std::mutex> lock(g_sharesMutex);
  for (const auto& [process, weak] : g_shares) {
    const std::shared_ptr<PeerProcessShare> other = weak.lock();
    if (other && other.get() != &share && other->waitingButtons.load() > mine) return false;
  }
  return true;
}

}  // namespace

void SetMaxBindings(uint32_t count) { g_maxBindings.store(count); }

void SetFrameTimes(uint32_t timeoutMs, uint32_t perMiBMs) {
  g_frameTimeoutMs.store(timeoutMs);
  g_frameTimePerMiBMs.store(perMiBMs);
}

namespace {

// The soft descriptor limit in force; UINT64_MAX when there is none or it cannot be read.
uint64_t SoftDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

}  // namespace

uint64_t DownloadBound(uint64_t limit) {
  constexpr uint64_t kTakenFirst = kDescriptorsBesideConnections + kConnectionsBeforeDownloads * kDescriptorsPerNewConnection;
  if (limit <= kTakenFirst) return kDownloadsWithinReserve;
  const uint64_t more = (limit - kTakenFirst) / 2 / kDescriptorsPerDownload;
  return std::min(kMostDownloads, kDownloadsWithinReserve + more);
}

uint64_t DownloadBound() { return DownloadBound(SoftDescriptorLimit()); }

uint64_t DescriptorRoom() {
  const uint64_t limit = SoftDescriptorLimit();
  if (limit == UINT64_MAX) return UINT64_MAX;
  const uint64_t kept = kDescriptorsBesideConnections +
                        (DownloadBound(limit) - kDownloadsWithinReserve) * kDescriptorsPerDownload;
  return limit > kept ? limit - kept : 0;
}

uint64_t DescriptorsTaken() {
  return g_connectionsWithDescriptors.load() * kDescriptorsPerNewConnection +
         g_windowsPastFirst.load() * kDescriptorsPerWindow;
}

namespace {

std::vector<uint8_t> EncodeRefusal(HRESULT refusal) {
  WireWriter body;
  body.PutI32(refusal);
  return EncodeFrame(FrameKind::CreateReply, 0, body.Bytes());
}

}  // namespace

void RefuseConnection(int fd, HRESULT refusal) {
  // The refusal of a full server is made once: a flood of connections is answered at the cost of a send.
  static const std::vector<uint8_t> full = EncodeRefusal(E_OUTOFMEMORY);
  const std::vector<uint8_t> other = refusal == E_OUTOFMEMORY ? std::vector<uint8_t>() : EncodeRefusal(refusal);
  const std::vector<uint8_t>& bytes = refusal == E_OUTOFMEMORY ? full : other;
  // A new socket's buffer is empty: the reply fits without waiting. The peer reads it before it sees the end,
  // whether its Create came before the close or not.
  com_socket::SendSome(fd, bytes.data(), bytes.size());
  com_socket::Close(fd);
}
uint32_t WaitingPostsInEngine() { return g_waitingPosts.load(); }
uint32_t WaitingButtonsInEngine() { return g_waitingButtons.load(); }

bool CallerMayPostInput(UINT message) {
  ServerConnection* const caller = t_currentConnection;
  if (caller == nullptr || message == WM_MOUSEMOVE) return true;
  const std::string reason = caller->InputRefusal(message);
  caller->NoteInputRefusal(reason);
  if (!reason.empty()) return false;
  if (!IsButtonMessage(message)) return true;
  // The bound of all connections' buttons: one line when refusing begins, and one with the count once the
  // engine holds less than half the bound again.
  const std::string buttons = caller->ButtonRefusal();
  if (!buttons.empty()) {
    g_refusedButtons.fetch_add(1);
    if (!g_buttonBurst.exchange(true)) {
      PlatformLog("component server: button messages of clients are refused while " +
                  std::to_string(kMaxWaitingButtonsInEngine) + " or more wait for the main thread, those of the " +
                  "connections and processes holding the most first (" + buttons + ")");
    }
    return false;
  }
  if (g_waitingButtons.load() < kMaxWaitingButtonsInEngine / 2 && g_buttonBurst.exchange(false)) {
    PlatformLog("component server: button messages of clients are taken again; " +
                std::to_string(g_refusedButtons.exchange(0)) + " were refused");
  }
  return true;
}

bool PostCallerInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ServerConnection* const caller = t_currentConnection;
  // What the main thread takes is known by a marker it runs behind the input: only its own windows' input counts.
  if (caller == nullptr || GetWindowThreadId(hwnd) != GetCurrentThreadId()) {
    return PostMessage(hwnd, message, wParam, lParam);
  }
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return caller->PostInput(msg);
}
size_t OutboundBytesInEngine() { return g_outboundBytes.load(); }

uint64_t CurrentCallerConnection() { return t_currentCaller; }
int32_t CurrentCallerProcess() { return t_currentProcess; }

std::shared_ptr<PeerProcessShare> ShareOfProcess(int32_t process) {
  std::lock_guard<std::mutex> lock(g_sharesMutex);
  // Shares of processes that hold no connection any more go once the map has doubled since they last went: a
  // new connection costs the same however many processes hold one.
  if (g_shares.size() >= g_sharesPruneAt) {
    std::erase_if(g_shares, [](const auto& entry) { return entry.second.expired(); });
    g_sharesPruneAt = std::max<size_t>(64, g_shares.size() * 2);
  }
  std::weak_ptr<PeerProcessShare>& slot = g_shares[process];
  std::shared_ptr<PeerProcessShare> share = slot.lock();
  if (!share) {
    share = std::make_shared<PeerProcessShare>(process);
    slot = share;
  }
  return share;
}

void ServeMethodsOffMainThread(const InterfaceDesc& desc, const std::vector<std::string_view>& names) {
  std::lock_guard<std::mutex> lock(g_offMainMutex);
  for (size_t i = 0; i < desc.methodCount; ++i) {
    const MethodInfo& method = desc.methods[i];
    // A method that binds or unbinds a window changes what the main thread keeps: never here.
    if (method.mark != BindMark::None) continue;
    if (std::find(names.begin(), names.end(), method.name) != names.end()) {
      g_offMain.push_back({desc.iid, method.dispid});
    }
  }
}

ServerConnection::ServerConnection(int fd, IClassFactory* factory, ComModule& module)
    : m_fd(fd),
      m_wake(com_socket::MakeWakeEvent()),
      m_factory(factory),
      m_module(module),
      m_serial(g_nextSerial.fetch_add(1)),
      m_peerProcess(com_socket::PeerProcess(fd)),
      m_share(ShareOfProcess(m_peerProcess)),
      m_buffers(std::make_shared<BufferAccount>(m_share)) {
  m_factory->AddRef();
  g_connectionsWithDescriptors.fetch_add(1);
}

ServerConnection::~ServerConnection() {
  Drop();
  Join();
  ReleaseSocket();  // a connection that never started still holds its socket
  m_factory->Release();
}

bool ServerConnection::Start(std::function<void()> onEnded) {
  m_onEnded = std::move(onEnded);
  if (m_wake < 0) return false;
  return m_thread.Start("ComConnection", [self = shared_from_this()] { self->IoLoop(); }, kConnectionStackBytes);
}

void ServerConnection::RefuseUnstarted(HRESULT refusal) {
  std::lock_guard<std::mutex> outLock(m_outMutex);
  std::lock_guard<std::mutex> fdLock(m_fdMutex);
  if (m_fd < 0) return;
  RefuseConnection(m_fd, refusal);
  m_fd = -1;
}

bool ServerConnection::HoldsWindow() {
  std::lock_guard<std::mutex> lock(m_boundMutex);
  return !m_bound.empty();
}

// The I/O thread may hold the last reference and end the connection itself; Thread lets it run out then.
void ServerConnection::Join() { m_thread.Join(); }

void ServerConnection::Drop() {
  {
    std::lock_guard<std::mutex> lock(m_fdMutex);
    if (!m_closed.exchange(true, std::memory_order_acq_rel)) com_socket::Shutdown(m_fd);
    if (m_wake >= 0) com_socket::SignalWake(m_wake);
  }
  NoteLeaving();
}

void ServerConnection::NoteLeaving() {
  if (!m_leaveNoted.exchange(true) && m_hooks.leaving) m_hooks.leaving(m_serial);
}

void ServerConnection::NoteCall() {
  if (!m_callNoted.exchange(true) && m_hooks.callChanged) m_hooks.callChanged(m_serial);
}

bool ServerConnection::TakeCallNote() {
  // Let go of the note before looking: a call that changes after the look finds it let go and notes again.
  m_callNoted.store(false);
  return m_callInFlight.load() || m_callsRunning.load() > 0;
}

void ServerConnection::Wake() {
  std::lock_guard<std::mutex> lock(m_fdMutex);
  if (m_wake >= 0) com_socket::SignalWake(m_wake);
}

void ServerConnection::ReleaseSocket() {
  std::lock_guard<std::mutex> outLock(m_outMutex);
  m_out.clear();
  m_outCost = 0;
  m_outFrontSent = 0;
  SettleOutboundLocked();
  std::lock_guard<std::mutex> fdLock(m_fdMutex);
  com_socket::Close(m_fd);
  com_socket::Close(m_wake);
  m_fd = -1;
  m_wake = -1;
  if (std::exchange(m_countsDescriptors, false)) g_connectionsWithDescriptors.fetch_sub(1);
}

bool ServerConnection::FlushLocked() {
  bool sent = true;
  while (!m_out.empty()) {
    std::vector<uint8_t>& front = m_out.front();
    const int64_t got = com_socket::SendSome(m_fd, front.data() + m_outFrontSent, front.size() - m_outFrontSent);
    if (got < 0) {
      sent = false;
      break;
    }
    m_outFrontSent += static_cast<size_t>(got);
    if (m_outFrontSent < front.size()) break;  // the socket is full; the I/O thread waits for room
    m_outCost -= OutboundCost(front);
    m_out.pop_front();
    m_outFrontSent = 0;
  }
  SettleOutboundLocked();
  return sent;
}

std::string ServerConnection::SettleOutboundLocked() {
  const size_t counted = m_outCost > kOutboundFloorBytes ? m_outCost - kOutboundFloorBytes : 0;
  if (counted == m_outCounted) return {};
  std::lock_guard<std::mutex> lock(g_outboundMutex);
  const size_t before = std::exchange(m_outCounted, counted);
  if (m_outGivenUp.load()) return {};  // its queue no longer counts
  if (counted == 0) {
    g_outboundHolders.erase(m_serial);
  } else {
    g_outboundHolders.insert_or_assign(m_serial, OutboundHolder{this, counted});
  }
  size_t total = g_outboundBytes.load() - before + counted;
  if (total <= kMaxOutboundInEngine / 2) g_outboundBurst = false;
  std::string line;
  // Past the bound the connections holding the most go first, as many as it takes.
  while (total > kMaxOutboundInEngine && !g_outboundHolders.empty()) {
    const auto biggest = std::max_element(g_outboundHolders.begin(), g_outboundHolders.end(),
                                          [](const auto& a, const auto& b) { return a.second.counted < b.second.counted; });
    ServerConnection* const holder = biggest->second.connection;
    if (!std::exchange(g_outboundBurst, true)) {
      line = "component server: the frames waiting to be sent to clients that do not read them take more than " +
             std::to_string(kMaxOutboundInEngine >> 20) + " MiB; the connection holding the most is given up (" +
             std::to_string((biggest->second.counted + kOutboundFloorBytes) >> 10) + " KiB, connection " +
             std::to_string(holder->m_serial) + " of process " + std::to_string(holder->m_peerProcess) +
             "), and the next while they take more";
    }
    total -= biggest->second.counted;
    g_outboundHolders.erase(biggest);
    holder->m_outGivenUp.store(true);
    holder->Wake();
  }
  g_outboundBytes.store(total);
  return line;
}

void ServerConnection::EndForOutboundBound() {
  {
    std::lock_guard<std::mutex> lock(m_callGate);
    m_givenUp = true;  // calls still read are not run
  }
  WireWriter body;
  body.PutI32(E_OUTOFMEMORY);
  std::vector<uint8_t> notice = EncodeFrame(FrameKind::Reply, 0, body.Bytes());
  std::lock_guard<std::mutex> lock(m_outMutex);
  m_ending.store(true, std::memory_order_release);
  NoteLeaving();
  if (m_outSealed) return;  // it ends with another answer already
  // The peer reads frames whole: the rest of one begun goes before the notice.
  const size_t kept = m_outFrontSent != 0 ? 1 : 0;
  while (m_out.size() > kept) {
    m_outCost -= OutboundCost(m_out.back());
    m_out.pop_back();
  }
  m_outCost += OutboundCost(notice);
  m_out.push_back(std::move(notice));
  m_outSealed = true;
  SettleOutboundLocked();
}

bool ServerConnection::Enqueue(std::vector<uint8_t> bytes) { return EnqueueFrame(std::move(bytes), false); }

bool ServerConnection::EnqueueFrame(std::vector<uint8_t> bytes, bool last) {
  bool wake = false;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (Closed() || m_outSealed) return false;
    const size_t cost = OutboundCost(bytes);
    if (m_outCost + cost > kMaxOutboundBytes) {
      m_out.clear();
      m_outCost = 0;
      m_outFrontSent = 0;
      SettleOutboundLocked();
      Drop();
      return false;
    }
    m_outCost += cost;
    m_out.push_back(std::move(bytes));
    m_outSealed = last;
    if (m_out.size() == 1) {
      if (!FlushLocked()) {
        Drop();
        return false;
      }
      // Whatever did not fit now is the I/O thread's to send once the socket has room; a queue that was not
      // empty before has it waiting for that already.
      wake = !m_out.empty();
    }
    line = SettleOutboundLocked();
  }
  if (!line.empty()) PlatformLog(line);
  if (wake) Wake();
  return true;
}

bool ServerConnection::EndAfter(std::vector<uint8_t> bytes) {
  m_ending.store(true, std::memory_order_release);
  NoteLeaving();
  const bool queued = EnqueueFrame(std::move(bytes), true);
  Wake();
  return queued;
}

ServerConnection::GiveUpResult ServerConnection::GiveUp(HRESULT reason) {
  if (m_stage.load() != 2 || Leaving()) return GiveUpResult::NotServing;
  {
    std::lock_guard<std::mutex> lock(m_callGate);
    if (m_givenUp) return GiveUpResult::NotServing;
    if (HoldsWindow()) return GiveUpResult::HoldsWindow;
    if (m_callInFlight.load() || m_callsRunning.load() > 0) return GiveUpResult::InCall;
    m_givenUp = true;
  }
  WireWriter body;
  body.PutI32(reason);
  EndAfter(EncodeFrame(FrameKind::Reply, 0, body.Bytes()));
  return GiveUpResult::GivenUp;
}

bool ServerConnection::GiveUpBeforeCreate(HRESULT refusal) {
  int expected = 0;
  if (Leaving() || !m_stage.compare_exchange_strong(expected, 3)) return false;
  EndAfter(EncodeRefusal(refusal));
  return true;
}

bool ServerConnection::PostToWindow(const MSG& msg) { return Enqueue(EncodePostFrame(FrameKind::Post, msg)); }

void ServerConnection::IoLoop() {
  // A frame's first bytes, until its length has come; the rest of it is received straight into the parser. Small, as
  // it stays resident on the connection's stack once filled, and a read of it fits in the floor.
  uint8_t buffer[4096];
  const auto createDeadline = std::chrono::steady_clock::now() + kCreateTimeout;
  size_t counted = 0;  // what the parser holds of the bound
  bool waitingForRoom = false;
  // While part of a frame is held: when the frame must be whole. While the connection may not read (for the bound
  // or for the main thread): since when; that time is added to the deadline once it may read again.
  std::optional<std::chrono::steady_clock::time_point> frameDeadline;
  bool frameSized = false;  // the deadline has the time for the frame's length
  std::optional<std::chrono::steady_clock::time_point> heldBackSince;
  // The frame still coming gave its room up for not coming on: from then on the time it waits for room again is
  // the peer's, counted against its deadline.
  bool roomGivenUp = false;
  // Bytes received so far, and where the last look at a frame's progress began (while the connection could read).
  uint64_t received = 0;
  std::optional<std::pair<std::chrono::steady_clock::time_point, uint64_t>> progressMark;
  bool couldRead = false;
  // Takes the whole frames the parser holds while the connection's input is within its share (the others wait
  // there for the main thread to catch up), then settles what the parser holds; false when the peer broke the
  // protocol.
  const auto takeFrames = [&] {
    Frame frame;
    bool took = false;
    bool kept = true;
    while (MayReadInput()) {
      const FrameParser::Result result = m_parser.Next(frame);
      if (result == FrameParser::Result::NeedMore) break;
      if (result == FrameParser::Result::Error || !Accept(frame)) {
        kept = false;
        break;
      }
      took = true;
    }
    // A frame that begins has its own time to arrive whole, with more for a large one once its length is known.
    if (!m_parser.Unfinished()) {
      frameDeadline.reset();
      roomGivenUp = false;
    } else {
      if (took || !frameDeadline) {
        frameDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_frameTimeoutMs.load());
        roomGivenUp = false;
        frameSized = false;
        heldBackSince.reset();  // counted from now on if the connection is still held back
      }
      if (!frameSized && m_parser.Remaining() != 0) {
        *frameDeadline += std::chrono::milliseconds(g_frameTimePerMiBMs.load()) *
                          ((m_parser.Pending() + m_parser.Remaining()) >> 20);
        frameSized = true;
      }
    }
    // A large frame taken gave its room back. The room taken for a frame still coming is kept until it is whole.
    if (took || m_parser.Remaining() == 0) {
      if (m_parser.Held() < counted) m_buffers->Remove(counted - m_parser.Held());
      counted = std::min(counted, m_parser.Held());
    }
    if (m_parser.Held() > counted) {
      m_buffers->Add(m_parser.Held() - counted);
      counted = m_parser.Held();
    }
    return kept;
  };
  while (!Leaving()) {
    if (m_outGivenUp.load()) {
      EndForOutboundBound();
      break;
    }
    // Frames left in the parser when the input's share ran out go first.
    if (m_parser.Pending() != 0 && m_parser.Remaining() == 0 && MayReadInput() && !takeFrames()) break;
    bool wantWrite;
    {
      std::lock_guard<std::mutex> lock(m_outMutex);
      wantWrite = !m_out.empty();
    }
    int waitMs = -1;
    if (m_stage.load() == 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(createDeadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (!g_loggedCreateTimeout.exchange(true)) {
          PlatformLog("component server: a connection sent no Create within " +
                      std::to_string(std::chrono::seconds(kCreateTimeout).count()) + " s; such connections are dropped");
        }
        break;
      }
      waitMs = static_cast<int>(left.count());
    }
    if (frameDeadline && !heldBackSince) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*frameDeadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (!g_loggedStalledFrame.exchange(true)) {
          PlatformLog("component server: a connection did not send a frame whole within " +
                      SecondsText(g_frameTimeoutMs.load()) + " s of its first byte (and " +
                      SecondsText(g_frameTimePerMiBMs.load()) + " s more a MiB); such connections are dropped");
        }
        break;
      }
      waitMs = waitMs < 0 ? static_cast<int>(left.count()) : std::min(waitMs, static_cast<int>(left.count()));
    }
    // Room taken for a frame that does not come on is given up while others wait for room: one peer's frame never
    // holds back another's call for the whole of its time.
    const bool holdsRoom = m_parser.Remaining() != 0 && counted > m_parser.Held();
    if (!holdsRoom || !couldRead) {
      progressMark.reset();
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (!progressMark) {
        progressMark.emplace(now, received);
      } else if (now - progressMark->first >= kStallTime) {
        if (received - progressMark->second < std::min<uint64_t>(kStallBytes, m_parser.Remaining()) &&
            RoomWanted()) {
          m_buffers->Remove(counted - m_parser.Held());
          counted = m_parser.Held();
          roomGivenUp = true;
          heldBackSince.reset();
          if (!g_loggedStallGiveUp.exchange(true)) {
            PlatformLog("component server: a connection's frame did not come on while others waited for room; it "
                        "gave its room up and waits for it again within its frame's time");
          }
          progressMark.reset();
        } else {
          progressMark.emplace(now, received);
        }
      }
      if (progressMark) waitMs = waitMs < 0 ? kStallPollMs : std::min(waitMs, kStallPollMs);
    }
    // The room the next bytes may need is taken from the bound before they are read; a connection that finds no
    // room, or whose input waits for the main thread past its share, reads nothing until that changes.
    // Once a frame's length is known the room for all of it is taken at once, so that peers never hold part of
    // the room each and wait for ever for the rest; a read never goes past the frame's end.
    const size_t remaining = m_parser.Remaining();
    // Before a frame's length has arrived a read takes no more than fits in the floor with the bytes held of it.
    const size_t readSize = remaining != 0 ? std::min(kReadIntoParserBytes, remaining)
                                           : sizeof(buffer) - std::min(m_parser.Pending(), kFrameLengthSize);
    bool mayRead = MayReadInput();
    if (mayRead) {
      const size_t needed = m_parser.HeldAfter(std::max(readSize, remaining));
      if (needed > counted) {
        if (ReserveBufferBytes(m_serial, m_wake, *m_buffers, waitingForRoom, needed - counted)) {
          counted = needed;
        } else {
          mayRead = false;
          if (!g_loggedBufferBound.exchange(true)) {
            PlatformLog("component server: the connections' frames would hold more than " +
                        std::to_string(kMaxBufferedBytes >> 20) +
                        " MiB; a connection growing past it waits until calls have run");
          }
        }
      } else {
        LeaveRoomLine(m_serial, waitingForRoom);
      }
    }
    couldRead = mayRead;
    if (!mayRead) {
      if (!heldBackSince && !roomGivenUp) heldBackSince = std::chrono::steady_clock::now();
      const int pollMs = waitingForRoom ? kRoomPollMs : kPausedPollMs;
      waitMs = waitMs < 0 ? pollMs : std::min(waitMs, pollMs);
    } else if (heldBackSince) {
      if (frameDeadline) *frameDeadline += std::chrono::steady_clock::now() - *heldBackSince;  // not the peer's doing
      heldBackSince.reset();
    }
    bool woke = false;
    const uint32_t bits = mayRead ? com_socket::PollSocket(m_fd, wantWrite, m_wake, waitMs, woke)
                                  : com_socket::PollSocketWithoutReading(m_fd, wantWrite, m_wake, waitMs, woke);
    if (woke) com_socket::ClearWake(m_wake);
    if (bits & com_socket::kWritable) {
      std::lock_guard<std::mutex> lock(m_outMutex);
      if (!FlushLocked()) break;
    }
    if (!mayRead) {
      if (bits & com_socket::kHangUp) break;  // the peer is gone: what it sent last is of no use to anyone
      continue;
    }
    if ((bits & (com_socket::kReadable | com_socket::kHangUp)) == 0) continue;
    int64_t got = -1;
    if (remaining != 0) {
      uint8_t* room = m_parser.FeedRoom(readSize);
      if (room != nullptr) got = com_socket::Receive(m_fd, room, readSize);
      m_parser.Fed(got > 0 ? static_cast<size_t>(got) : 0);
    } else {
      got = com_socket::Receive(m_fd, buffer, readSize);
      if (got > 0) m_parser.Feed(buffer, static_cast<size_t>(got));
    }
    if (got <= 0) break;
    received += static_cast<uint64_t>(got);
    if (!takeFrames()) break;
    if (g_bufferedBytes.load() < kMaxBufferedBytes / 2) {
      g_loggedBufferBound.store(false);
      g_loggedStalledFrame.store(false);
      g_loggedStallGiveUp.store(false);
    }
  }
  // A connection that ends with an answer (a failed Create, or given up for a newcomer) sends it before it
  // closes; a peer that does not take it within kEndingSendTime is not waited for.
  if (m_ending.load() && !Closed()) {
    const auto until = std::chrono::steady_clock::now() + kEndingSendTime;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_outMutex);
        if (m_out.empty()) break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      bool woke = false;
      const uint32_t bits =
          com_socket::PollSocketWithoutReading(m_fd, true, m_wake, static_cast<int>(left.count()), woke);
      if (woke) com_socket::ClearWake(m_wake);
      if (bits & com_socket::kHangUp) break;
      if (bits & com_socket::kWritable) {
        std::lock_guard<std::mutex> lock(m_outMutex);
        if (!FlushLocked()) break;
      }
    }
  }
  Drop();
  LeaveRoomLine(m_serial, waitingForRoom);
  // The descriptor and the buffers go back now, not when the last reference does.
  const bool trim = std::max(m_parser.Held(), counted) >= kTrimAfterBytes;
  m_parser = FrameParser();
  m_buffers->Remove(counted);
  ReleaseSocket();
  if (trim) malloc_trim(0);
  // The closing runs after every call already queued, so those still run in order.
  if (!m_module.PostToMainThread([self = shared_from_this()] { self->RunClose(); })) {
    m_finished.store(true, std::memory_order_release);
  }
  if (m_onEnded) std::exchange(m_onEnded, nullptr)();
}

bool ServerConnection::IsBound(uint32_t hwnd) {
  std::lock_guard<std::mutex> lock(m_boundMutex);
  return m_bound.count(hwnd) != 0;
}

void ServerConnection::DeliverClientPost(const Frame& frame) {
  MSG msg;
  if (!DecodePostBody(frame.body, &msg)) return;
  // Only a window of ours whose parent is a window this client registered, and only its input: a client
  // reaches no other client's windows and sends nothing a window would take for the engine's own messages.
  if (!IsInputFromParentProcess(msg.message) || !IsWindow(msg.hwnd) || GetWindowThreadId(msg.hwnd) == 0) return;
  if (!IsBound(GetParent(msg.hwnd))) return;
  // The queue's bound holds for a peer that floods: a post past it fails, with one line in the log.
  PostInput(msg);
}

bool ServerConnection::PostInput(const MSG& msg) {
  if (!PostMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam)) return false;
  if (msg.message == WM_MOUSEMOVE) return true;
  // Counted until the main thread has taken it: a marker task queued behind the input says when. The sums of all
  // connections first, so that a marker never takes more from them than was added.
  if (IsButtonMessage(msg.message)) {
    g_waitingButtons.fetch_add(1);
    m_share->waitingButtons.fetch_add(1);
    m_buttonsSent.fetch_add(1);
  }
  g_waitingPosts.fetch_add(1);
  m_postsSent.fetch_add(1);
  if (!m_markerPending.exchange(true)) QueuePostsMarker();
  return true;
}

void ServerConnection::QueuePostsMarker() {
  const uint64_t upTo = m_postsSent.load();
  const uint64_t buttonsUpTo = m_buttonsSent.load();
  m_module.PostToMainThread(
      [self = shared_from_this(), upTo, buttonsUpTo] { self->PostsTaken(upTo, buttonsUpTo); });
}

void ServerConnection::PostsTaken(uint64_t upTo, uint64_t buttonsUpTo) {
  const uint64_t before = m_postsTaken.exchange(upTo);
  if (upTo > before) g_waitingPosts.fetch_sub(static_cast<uint32_t>(upTo - before));
  const uint64_t buttonsBefore = m_buttonsTaken.exchange(buttonsUpTo);
  if (buttonsUpTo > buttonsBefore) {
    const auto taken = static_cast<uint32_t>(buttonsUpTo - buttonsBefore);
    g_waitingButtons.fetch_sub(taken);
    m_share->waitingButtons.fetch_sub(taken);
  }
  m_markerPending.store(false);
  // Input posted since the marker was queued gets a marker of its own, unless the I/O thread queued one.
  if ((m_postsSent.load() > upTo || m_buttonsSent.load() > buttonsUpTo) && !m_markerPending.exchange(true)) {
    QueuePostsMarker();
  }
  Wake();
}

bool ServerConnection::MayReadInput() const {
  const uint64_t mine = m_postsSent.load() - m_postsTaken.load();
  const bool holdsButton = m_buttonsSent.load() != m_buttonsTaken.load();
  return mine < kMaxWaitingPostsPerConnection &&
         (mine < kWaitingPostsFloor || g_waitingPosts.load() < kMaxWaitingPostsInEngine) &&
         (!holdsButton || g_waitingButtons.load() < kMaxWaitingButtonsInEngine);
}

std::string ServerConnection::InputRefusal(UINT message) const {
  if (message == WM_MOUSEMOVE) return {};
  const uint64_t mine = m_postsSent.load() - m_postsTaken.load();
  if (mine >= kMaxWaitingPostsPerConnection) {
    return std::to_string(mine) + " inputs of it wait, the most one connection may leave waiting";
  }
  if (mine >= kWaitingPostsFloor && g_waitingPosts.load() >= kMaxWaitingPostsInEngine) {
    return std::to_string(mine) + " inputs of it wait and the engine's bound of " +
           std::to_string(kMaxWaitingPostsInEngine) + " is reached";
  }
  return {};
}

std::string ServerConnection::ButtonRefusal() const {
  const uint32_t buttons = g_waitingButtons.load();
  if (buttons < kMaxWaitingButtonsInEngine) return {};
  const std::string all = std::to_string(buttons) + " wait";
  if (buttons >= 2 * kMaxWaitingButtonsInEngine) return all + ", twice the bound: every client's are refused";
  const uint64_t mine = m_buttonsSent.load() - m_buttonsTaken.load();
  const std::string client = "connection " + std::to_string(m_serial) + " of process " + std::to_string(m_peerProcess);
  if (mine != 0) return all + "; " + client + " holds " + std::to_string(mine);
  if (HoldsMostButtons(*m_share)) return all + "; " + client + " holds none, its process the most";
  return {};
}

void ServerConnection::NoteInputRefusal(const std::string& reason) {
  if (reason.empty() && m_refusedInput == 0) return;
  const std::string client = "component server: the client of connection " + std::to_string(m_serial) +
                             " (process " + std::to_string(m_peerProcess) + ")";
  if (!reason.empty()) {
    if (m_refusedInput++ == 0) {
      PlatformLog(client + " posts input that is refused until the main thread has taken more: " + reason);
    }
  } else {
    PlatformLog(client + " posts input again; " + std::to_string(std::exchange(m_refusedInput, 0)) +
                " of its inputs were refused");
  }
}

bool ServerConnection::Accept(Frame& frame) {
  if (frame.kind == FrameKind::ClientPost) {
    if (m_stage.load() != 2) return false;
    if (m_ending.load()) return true;  // the connection is given up: its input goes nowhere
    DeliverClientPost(frame);
    return true;
  }
  if (frame.kind == FrameKind::Create) {
    WireReader r(frame.body.data(), frame.body.size());
    IID iid;
    int expected = 0;
    if (!r.GetGuid(iid) || !r.AtEnd() || !m_stage.compare_exchange_strong(expected, 1)) return false;
    // A Create for an interface the server does not have makes nothing and is answered here: a client asking
    // whether the server lives gets its answer while the main thread is busy.
    if (FindInterface(iid) == nullptr) {
      WireWriter body;
      body.PutI32(E_NOINTERFACE);
      return EndAfter(EncodeFrame(FrameKind::CreateReply, 0, body.Bytes()));
    }
    return m_module.PostToMainThread([self = shared_from_this(), iid] { self->RunCreate(iid); });
  }
  if (frame.kind == FrameKind::Call) {
    // One call in flight per connection: the client waits for each reply before it sends the next call.
    if (m_stage.load() != 2 || frame.callId == 0) return false;
    {
      std::lock_guard<std::mutex> lock(m_callGate);
      // A call that crossed the notice of a connection given up: that notice is its answer.
      if (m_givenUp) return true;
      if (m_callInFlight.exchange(true)) return false;
      m_callsRunning.fetch_add(1);
    }
    NoteCall();
    // The object and its table were set on the main thread before the stage became 2.
    WireReader peek(frame.body.data(), frame.body.size());
    uint32_t dispid = 0;
    if (peek.GetU32(dispid) && ServedOffMainThread(m_desc, static_cast<DISPID>(dispid))) {
      RunCall(frame, false);
      return true;
    }
    // The frame's bytes stay counted against the buffer bound until the call has run.
    auto held = std::make_shared<HeldFrameBytes>(m_buffers, frame.body.capacity());
    return m_module.PostToMainThread([self = shared_from_this(), call = std::move(frame), held = std::move(held)] {
      self->RunCall(call, true);
    });
  }
  return false;
}

void ServerConnection::RunCreate(IID iid) {
  HRESULT hr = S_OK;
  const InterfaceDesc* desc = FindInterface(iid);
  void* object = nullptr;
  if (desc == nullptr) {
    hr = E_NOINTERFACE;
  } else {
    hr = m_factory->CreateInstance(nullptr, iid, &object);
    if (SUCCEEDED(hr) && object == nullptr) hr = E_UNEXPECTED;
  }
  if (SUCCEEDED(hr)) {
    m_object = object;
    m_desc = desc;
    m_module.Lock();
    m_stage.store(2);
    g_loggedCreateTimeout.store(false);
    if (m_hooks.mayGiveUp) m_hooks.mayGiveUp(m_serial);
  }
  WireWriter body;
  body.PutI32(hr);
  // A connection whose Create failed has nothing more to serve: it ends once the answer is sent.
  if (SUCCEEDED(hr)) {
    Enqueue(EncodeFrame(FrameKind::CreateReply, 0, body.Bytes()));
  } else {
    EndAfter(EncodeFrame(FrameKind::CreateReply, 0, body.Bytes()));
  }
}

void ServerConnection::RunCall(const Frame& frame, bool onMainThread) {
  WireReader args(frame.body.data(), frame.body.size());
  WireWriter reply;
  uint32_t dispid = 0;
  const MethodInfo* method = nullptr;
  if (args.GetU32(dispid)) method = FindMethod(*m_desc, static_cast<DISPID>(dispid));
  uint32_t handle = 0;
  const bool namesWindow = method != nullptr && NamesWindow(*method);
  if (namesWindow) {
    // The handle is the first argument; a body too short for it fails in the stub below.
    WireReader peek(frame.body.data() + 4, frame.body.size() - 4);
    peek.GetU32(handle);
  }
  HRESULT refusal = S_OK;
  if (method == nullptr) {
    refusal = DISP_E_MEMBERNOTFOUND;
  } else if (method->mark == BindMark::BindWindow) {
    refusal = BindingRefusal(handle);
    if (SUCCEEDED(refusal)) refusal = ProcessBindingRefusal(HoldsWindow());
    if (SUCCEEDED(refusal)) refusal = m_module.BindWindow(handle, shared_from_this());
  } else if (namesWindow) {
    // A window another client registered is that client's alone to change or let go.
    refusal = m_module.WindowAccess(handle, this);
  }
  if (SUCCEEDED(refusal)) {
    if (method->mark == BindMark::BindWindow) CountBinding(handle, true);
    if (onMainThread) m_inCall = true;
    // A call made from within another's modal wait is the inner caller's until it returns.
    const uint64_t outerCaller = std::exchange(t_currentCaller, m_serial);
    const int32_t outerProcess = std::exchange(t_currentProcess, m_peerProcess);
    ServerConnection* const outerConnection = std::exchange(t_currentConnection, this);
    const HRESULT hr = method->stub(m_object, args, reply);
    t_currentCaller = outerCaller;
    t_currentProcess = outerProcess;
    t_currentConnection = outerConnection;
    if (onMainThread) m_inCall = false;
    if (reply.Bytes().empty()) {
      refusal = hr;  // the arguments did not decode; nothing ran
      if (method->mark == BindMark::BindWindow) CountBinding(handle, false);
    } else if (method->mark == BindMark::UnbindWindow) {
      CountBinding(handle, false);
    }
  }
  if (FAILED(refusal)) {
    reply.Clear();
    reply.PutI32(refusal);
    reply.PutU8(0);
  }
  // From here the peer may send its next call, which the I/O thread may run at once: only the main thread's own
  // fields are touched after this.
  m_callInFlight.store(false);
  Enqueue(EncodeFrame(FrameKind::Reply, frame.callId, reply.Bytes()));
  m_callsRunning.fetch_sub(1);
  NoteCall();
  if (onMainThread && std::exchange(m_closeWaits, false)) RunClose();
}

HRESULT ServerConnection::ProcessBindingRefusal(bool pastFirst) {
  PeerProcessShare& share = *m_share;
  const uint32_t most = g_maxBindings.load();
  std::string reason;
  const uint64_t room = DescriptorRoom();
  // The connections the server can take, each with its first window; from three quarters of these or of the bound
  // of bindings, whichever is fewer, the biggest holder is refused first (a lone client's first window never is),
  // and any process holding its allowance.
  const uint64_t connections = std::min<uint64_t>(MaxServerConnections(), room / kDescriptorsPerNewConnection);
  const uint32_t shareOf = static_cast<uint32_t>(std::min<uint64_t>(most, connections));
  const uint32_t shareFrom = std::max<uint32_t>(BindingsShareFrom(shareOf), 1);
  if (g_allBindings >= most) {
    reason = std::to_string(g_allBindings) + " windows are bound in all, the most the server holds";
  } else if (pastFirst && DescriptorsTaken() + kDescriptorsPerWindow > room) {
    // The room of each connection's first window is kept from its start; more windows take what is left.
    reason = "the connections and their windows take " + std::to_string(DescriptorsTaken()) + " of the " +
             std::to_string(room) + " descriptors the server has for them";
  } else if (g_allBindings >= shareFrom && share.bindings >= MostBindingsOfOthers(share)) {
    // Near the bound the biggest holder is refused first: what is left goes to the others.
    reason = std::to_string(share.bindings) + " windows are bound through its connections, the most of any process, "
             "and " + std::to_string(g_allBindings) + " of the " +
             (shareOf < most ? std::to_string(shareOf) + " connections its descriptors leave room for show one"
                             : std::to_string(most) + " the server holds are taken");
  } else if (g_allBindings >= shareFrom && share.bindings >= BindingsAllowance(shareOf, shareFrom)) {
    // What is left past the mark is kept for processes holding few windows, whoever holds the most.
    reason = std::to_string(share.bindings) + " windows are bound through its connections, the most a process may "
             "hold once " + std::to_string(g_allBindings) + " of the " +
             (shareOf < most ? std::to_string(shareOf) + " connections its descriptors leave room for show one"
                             : std::to_string(most) + " the server holds are taken");
  }
  const std::string client = "component server: the client process " + std::to_string(share.process);
  if (!reason.empty()) {
    if (share.refusedBindings++ == 0) PlatformLog(client + " asked to bind a window that is refused: " + reason);
    return E_OUTOFMEMORY;
  }
  if (share.refusedBindings != 0) {
    PlatformLog(client + " binds again; " + std::to_string(std::exchange(share.refusedBindings, 0)) +
                " binding calls were refused for the bound of all bindings");
  }
  return S_OK;
}

HRESULT ServerConnection::BindingRefusal(uint32_t hwnd) {
  HRESULT refusal = S_OK;
  std::string reason;
  // A handle that is not the peer's own names no window of its: one that does not exist, or another client's
  // that it would squat on.
  if (m_peerProcess == 0 || WindowHandleOwner(hwnd) != m_peerProcess) {
    refusal = E_ACCESSDENIED;
    reason = "window " + std::to_string(hwnd) + " is not one of its own";
  } else {
    uint32_t held = 0;
    {
      std::lock_guard<std::mutex> lock(m_boundMutex);
      for (const auto& [bound, count] : m_bound) held += count;
    }
    if (held >= kMaxBindingsPerConnection) {
      refusal = E_OUTOFMEMORY;
      reason = std::to_string(held) + " windows are bound through it, the most one connection may hold";
    }
  }
  const std::string client = "component server: the client of connection " + std::to_string(m_serial) +
                             " (process " + std::to_string(m_peerProcess) + ")";
  if (FAILED(refusal)) {
    if (m_refusedBindings++ == 0) PlatformLog(client + " asked to bind a window that is refused: " + reason);
  } else if (m_refusedBindings != 0) {
    PlatformLog(client + " binds again; " + std::to_string(std::exchange(m_refusedBindings, 0)) +
                " binding calls were refused");
  }
  return refusal;
}

void ServerConnection::CountBinding(uint32_t hwnd, bool added) {
  {
    std::lock_guard<std::mutex> lock(m_boundMutex);
    if (added) {
      if (!m_bound.empty()) g_windowsPastFirst.fetch_add(1);
      if (m_bound.empty() && m_hooks.holdsWindow) m_hooks.holdsWindow(m_serial);
      ++m_bound[hwnd];
      ++m_share->bindings;
      ++g_allBindings;
      return;
    }
    const auto found = m_bound.find(hwnd);
    if (found != m_bound.end()) {
      --m_share->bindings;
      --g_allBindings;
      if (m_bound.size() > 1 || found->second > 1) g_windowsPastFirst.fetch_sub(1);
      if (--found->second != 0) return;
      m_bound.erase(found);
      if (m_bound.empty() && m_hooks.mayGiveUp) m_hooks.mayGiveUp(m_serial);
    }
  }
  m_module.UnbindWindow(hwnd, this);
}

void ServerConnection::RunClose() {
  if (m_inCall) {
    m_closeWaits = true;
    return;
  }
  std::vector<uint32_t> handles;
  {
    std::lock_guard<std::mutex> lock(m_boundMutex);
    for (const auto& [hwnd, count] : m_bound) handles.insert(handles.end(), count, hwnd);
    m_bound.clear();
    if (handles.size() > 1) g_windowsPastFirst.fetch_sub(handles.size() - 1);
    m_share->bindings -= static_cast<uint32_t>(handles.size());
    g_allBindings -= static_cast<uint32_t>(handles.size());
  }
  for (size_t i = 0; i < handles.size(); ++i) {
    if (i == 0 || handles[i] != handles[i - 1]) m_module.UnbindWindow(handles[i], this);
  }
  if (m_object != nullptr) {
    // The server learns whose closing it is as it learns whose call runs.
    const uint64_t outerCaller = std::exchange(t_currentCaller, m_serial);
    const int32_t outerProcess = std::exchange(t_currentProcess, m_peerProcess);
    m_module.RunClosingCallback(handles);
    t_currentCaller = outerCaller;
    t_currentProcess = outerProcess;
  }
  ReleaseHeld();
  m_finished.store(true, std::memory_order_release);
}

void ServerConnection::ReleaseHeld() {
  if (m_object == nullptr) return;
  AsUnknown(std::exchange(m_object, nullptr))->Release();
  m_module.Unlock();
}

}  // namespace platform
